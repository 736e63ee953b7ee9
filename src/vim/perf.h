// The QueryPerf operation of the performance manager: the request element and the decoding of its answer.
// Both work on one flat buffer; the answer of a large inventory runs to tens of megabytes, so no document
// tree is built for either.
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

struct PerfMetricId {
  std::int32_t counterId = 0;
  std::string instance;  // "" asks for the aggregate, "*" for every instance
};

// One entity's part of the query. maxSample and format are never sent: every sample of the window comes
// back, in the normal (not CSV) form.
struct PerfQuerySpec {
  MoRef entity;
  std::int64_t startTime = 0;  // nanoseconds since the Unix epoch
  std::int64_t endTime = 0;    // nanoseconds since the Unix epoch
  // A view of the caller's list, which must outlive the request's building; left out when empty.
  std::span<const PerfMetricId> metricId;
  std::int32_t intervalId = 20;
};

// The QueryPerf element in namespace "urn:vim25", ready for Client::Call. Fails (kInvalid) when a text
// holds a control character that XML 1.0 cannot carry, naming the text.
Result<std::string> BuildQueryPerf(const MoRef& perfManager, std::span<const PerfQuerySpec> querySpec);

// xsd:dateTime in UTC with a nine-digit fraction, e.g. "2026-12-20T11:59:59.400000000Z".
std::string FormatDateTime(std::int64_t unix_nanos);

// A PerfMetricIntSeries of the answer; its samples are a range of PerfAnswer::samples.
struct PerfSeries {
  std::int32_t counterId = 0;
  std::string instance;
  std::size_t first_sample = 0;
  std::size_t sample_count = 0;
};

// A PerfEntityMetric of the answer; its series are a range of PerfAnswer::series.
struct PerfEntityMetric {
  MoRef entity;
  std::size_t first_series = 0;
  std::size_t series_count = 0;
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
  std::vector<SkippedForm> skipped;

  std::span<const PerfSeries> SeriesOf(const PerfEntityMetric& entity) const {
    return std::span<const PerfSeries>(series).subspan(entity.first_series, entity.series_count);
  }
  std::span<const std::int64_t> SamplesOf(const PerfSeries& one) const {
    return std::span<const std::int64_t>(samples).subspan(one.first_sample, one.sample_count);
  }
};

// Decodes the whole answer envelope of a successful QueryPerf. Namespaces are resolved as declared, so any
// prefix works for the envelope and for xsi:type; an absent xsi:type is read as the normal form. Fails
// (kDecode) on input that is not well-formed, cut short, not a QueryPerfResponse, or holds a number that
// does not parse, naming what was wrong and the byte offset where.
Result<PerfAnswer> DecodeQueryPerf(std::string_view envelope);

}  // namespace vcharvest::vim
