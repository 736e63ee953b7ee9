// The answer of the QueryPerf operation, decoded in one forward pass over the answer envelope into flat
// lists; the answer of a large inventory runs to tens of megabytes, so no document tree is built.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/moref.h"

namespace vcharvest::vim {

// A PerfMetricIntSeries of the answer; its samples are a range of PerfAnswer::samples.
struct PerfSeries {
  std::int32_t counterId = 0;
  std::string instance;
  std::size_t first_sample = 0;
  std::size_t sample_count = 0;
};

// A PerfEntityMetric of the answer; its series are a range of PerfAnswer::series, the time stamps of its
// sampleInfo a range of PerfAnswer::sample_times (sample i of each series was taken at time i).
struct PerfEntityMetric {
  MoRef entity;
  std::size_t first_series = 0;
  std::size_t series_count = 0;
  std::size_t first_time = 0;
  std::size_t time_count = 0;
};

// An entity result or series of another form than PerfEntityMetric and PerfMetricIntSeries (the CSV
// forms), left out of the answer.
struct SkippedForm {
  std::string form;  // the xsi:type's local name, e.g. "PerfEntityMetricCSV"
  MoRef entity;      // the entity it belongs to; empty when the result named none
};

struct PerfAnswer {
  std::vector<PerfEntityMetric> entities;  // in the order of the answer
  std::vector<PerfSeries> series;
  std::vector<std::int64_t> samples;
  std::vector<std::int64_t> sample_times;  // seconds since the Unix epoch
  std::vector<SkippedForm> skipped;

  std::span<const PerfSeries> SeriesOf(const PerfEntityMetric& entity) const {
    return std::span<const PerfSeries>(series).subspan(entity.first_series, entity.series_count);
  }
  std::span<const std::int64_t> SamplesOf(const PerfSeries& one) const {
    return std::span<const std::int64_t>(samples).subspan(one.first_sample, one.sample_count);
  }
  std::span<const std::int64_t> TimesOf(const PerfEntityMetric& entity) const {
    return std::span<const std::int64_t>(sample_times).subspan(entity.first_time, entity.time_count);
  }
};

// Decodes the whole answer envelope of a QueryPerf by the rules of internal/decoding.h; an absent xsi:type
// is read as the normal form; a sampleInfo's timestamp must be an xsd:dateTime. A fault in the answer is its error (kSoapFault); input that is not
// well-formed, cut short, not a QueryPerfResponse, or holds a number that does not parse fails (kDecode),
// naming what was wrong and the element path where.
Result<PerfAnswer> DecodeQueryPerf(std::string_view envelope);
// The same into `answer`, emptied first, whose vectors keep their capacity from one answer to the next: for
// a run of calls on one thread. On failure `answer` holds what was read before it.
Status DecodeQueryPerf(std::string_view envelope, PerfAnswer& answer);

// For an answer decoded in parts (perf_answer_stream.h): StartQueryPerf empties `answer`, keeping its
// capacity and taking room for an envelope of `envelope_bytes`; DecodeQueryPerfPart decodes one document of
// the answer's form, appending its entity results to those of `answer`; `results` gets the number of
// entity results (returnval) it read, of every form.
void StartQueryPerf(std::size_t envelope_bytes, PerfAnswer& answer);
Status DecodeQueryPerfPart(std::string_view document, PerfAnswer& answer, std::size_t& results);

}  // namespace vcharvest::vim
