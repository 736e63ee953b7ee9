/*
 * Decodes a QueryPerf answer in one forward pass, appending entities, series, samples and time
 * stamps to the flat vectors of one PerfAnswer. The field tables drive internal::ReadFields; a
 * series or sampleInfo is first tried by a plain reader, which returns false to leave the element
 * to the general one. A parent refers to its children by start index and count, taken from the
 * vector sizes before and after they are read, so nothing unrelated may be appended in between.
 * StartQueryPerf must empty the answer before the first DecodeQueryPerfPart, which only appends.
 */
#include "vim/perf_answer.h"

#include <array>
#include <cstdint>
#include <limits>
#include <optional>
#include <utility>

#include "base/text.h"
#include "vim/internal/decoding.h"

namespace vcharvest::vim {
namespace {

using internal::Decoding;
using internal::Field;
using internal::Occurs;

// Carries one series through kSeriesFields: its id fills `series`, while its samples go straight
// to the borrowed answer.
struct SeriesReading {
  PerfAnswer* answer;
  PerfSeries series;
};

struct EntityReading {
  PerfAnswer* answer;
  PerfEntityMetric entity;
};

// Whether the element just read has the vim25 type `normal` or none; otherwise `form` is the type's name.
bool NormalForm(Decoding& decoding, std::string_view normal, std::string& form) {
  std::optional<xml::Name> type = decoding.Type();
  // The namespace counts as well as the local name, so a type of the same name from another
  // namespace is another form. `form` is written only when the result is false.
  if (!type || (type->space == xml::Space::kVim && type->local == normal)) return true;
  form.assign(type->local);
  return false;
}

// A metric id, most of them written plainly.
constexpr std::array<Field<PerfSeries>, 2> kMetricIdFields{{
    {.name = "counterId",
     .read = &internal::ReadMember<&PerfSeries::counterId>,
     .occurs = Occurs::kRequired,
     .plain_text = [](PerfSeries& series, std::string_view text) { return xml::ParseInteger(text, series.counterId); }},
    {.name = "instance",
     .read = &internal::ReadMember<&PerfSeries::instance>,
     .plain_text =
         [](PerfSeries& series, std::string_view text) {
           // Most series are of no instance: their empty text costs no copy.
           if (!text.empty()) series.instance.assign(text);
           return true;
         }},
}};

// The samples, most of them read by the reader's fast path.
constexpr std::array<Field<SeriesReading>, 2> kSeriesFields{{
    {"id",
     [](Decoding& decoding, const xml::Element& element, SeriesReading& reading) {
       return internal::ReadFields<kMetricIdFields>(decoding, element, reading.series);
     },
     Occurs::kRequired},
    {"value",
     [](Decoding& decoding, const xml::Element& element, SeriesReading& reading) {
       // The sample is parsed into the new element in place; the reference is used up before
       // another append can move the vector.
       return decoding.Value(element, reading.answer->samples.emplace_back());
     },
     Occurs::kEach, [](SeriesReading& reading, std::int64_t sample) { reading.answer->samples.push_back(sample); }},
}};

// A PerfMetricIntSeries; another form is left out and reported.
bool ReadSeries(Decoding& decoding, const xml::Element& element, EntityReading& entity) {
  PerfAnswer& answer = *entity.answer;
  std::string form;
  if (!NormalForm(decoding, "PerfMetricIntSeries", form)) {
    // A type that could not be read must end the decoding, not be listed as a skipped form.
    if (decoding.failed()) return false;
    // The entity stays empty here, as it may not have been read yet; ReadEntityResult fills it in.
    answer.skipped.push_back({std::move(form), {}});
    return decoding.reader().Skip(element);
  }
  SeriesReading reading{&answer, {}};
  reading.series.first_sample = answer.samples.size();
  if (!internal::ReadFields<kSeriesFields>(decoding, element, reading)) return false;
  reading.series.sample_count = answer.samples.size() - reading.series.first_sample;
  answer.series.push_back(std::move(reading.series));
  return true;
}

// A PerfMetricIntSeries written plainly, as nearly every series of an answer is: its id (counterId, then
// an optional instance) and its samples, read in one pass without the general steps.
bool ReadPlainSeries(xml::Reader& reader, EntityReading& entity) {
  PerfAnswer& answer = *entity.answer;
  xml::PlainScan scan(reader, xml::Space::kVim);
  if (!scan.TypedStartTag("value", "PerfMetricIntSeries") || !scan.StartTag("id")) return false;
  PerfSeries series;
  std::int64_t counter = 0;
  // The scan yields 64 bits but counterId holds 32: 2147483648 is turned down here, before the
  // cast could change its value and before any sample is stored.
  if (!scan.IntegerLeaf("counterId", counter) || counter < std::numeric_limits<std::int32_t>::min() ||
      counter > std::numeric_limits<std::int32_t>::max()) {
    return false;
  }
  series.counterId = static_cast<std::int32_t>(counter);
  const std::optional<std::string_view> instance = scan.Leaf("instance");
  if (!scan.EndTag("id")) return false;
  series.first_sample = answer.samples.size();
  // The series and its samples are both elements named "value": the loop takes the inner ones and
  // stops at the first that is not a plain integer, or at the series' own end tag.
  std::int64_t sample = 0;
  while (scan.IntegerLeaf("value", sample)) answer.samples.push_back(sample);
  if (!scan.EndTag("value")) {
    // Samples already taken must go, or ReadSeries would add them a second time: after 5 and 7 and
    // then a value not written plainly, both are dropped and the whole series is read again.
    answer.samples.resize(series.first_sample);
    return false;
  }
  // Every return of false comes before this point, so that ReadSeries can still take over the same
  // element.
  scan.Commit();
  // Most series are of no instance: their empty text costs no copy.
  if (instance && !instance->empty()) series.instance.assign(*instance);
  // With 10 samples stored before and 3 read here, first_sample is 10 and the count 13 - 10 = 3.
  series.sample_count = answer.samples.size() - series.first_sample;
  answer.series.push_back(std::move(series));
  return true;
}

// A sampleInfo written plainly: its timestamp, then its interval, which is not read.
bool ReadPlainSampleInfo(xml::Reader& reader, EntityReading& entity) {
  xml::PlainScan scan(reader, xml::Space::kVim);
  if (!scan.StartTag("sampleInfo")) return false;
  const std::optional<std::string_view> timestamp = scan.Leaf("timestamp");
  std::int64_t time = 0;
  if (!timestamp || !xml::ParseDateTime(*timestamp, time)) return false;
  // The interval must be present for the plain form even though its text is dropped.
  if (!scan.Leaf("interval") || !scan.EndTag("sampleInfo")) return false;
  scan.Commit();
  entity.answer->sample_times.push_back(time);
  return true;
}

bool ReadEntity(Decoding& decoding, const xml::Element& element, EntityReading& reading) {
  return decoding.Value(element, reading.entity.entity);
}

constexpr std::array<Field<PerfAnswer>, 1> kSampleInfoFields{{
    {.name = "timestamp",
     .read =
         [](Decoding& decoding, const xml::Element& element, PerfAnswer& answer) {
           std::string_view text;
           if (!decoding.reader().Text(element, text)) return false;
           if (xml::ParseDateTime(text, answer.sample_times.emplace_back())) return true;
           return decoding.Fail(QuotePeerText(text) + " is not a date and time");
         },
     .occurs = Occurs::kRequired,
     .plain_text =
         [](PerfAnswer& answer, std::string_view text) {
           // Parsed into a local first, so that a text that fails leaves no extra entry, which
           // would shift the later times against their samples.
           std::int64_t time = 0;
           if (!xml::ParseDateTime(text, time)) return false;
           answer.sample_times.push_back(time);
           return true;
         }},
}};

bool ReadSampleInfo(Decoding& decoding, const xml::Element& element, EntityReading& reading) {
  return internal::ReadFields<kSampleInfoFields>(decoding, element, *reading.answer);
}

constexpr std::array<Field<EntityReading>, 3> kEntityMetricFields{{
    {.name = "entity", .read = &ReadEntity, .occurs = Occurs::kRequired},
    // The series first: their plain form is tried first at every child.
    {.name = "value", .read = &ReadSeries, .occurs = Occurs::kEach, .plain_element = &ReadPlainSeries},
    {.name = "sampleInfo", .read = &ReadSampleInfo, .occurs = Occurs::kEach, .plain_element = &ReadPlainSampleInfo},
}};

// The entity is not marked as required here, so a skipped result that names none is reported with
// an empty one.
constexpr std::array<Field<EntityReading>, 1> kOtherFormFields{{
    {"entity", &ReadEntity},
}};

// A PerfEntityMetric; another form is left out and reported with its entity.
bool ReadEntityResult(Decoding& decoding, const xml::Element& element, PerfAnswer& answer) {
  std::string form;
  const bool normal = NormalForm(decoding, "PerfEntityMetric", form);
  if (decoding.failed()) return false;
  EntityReading reading{&answer, {}};
  if (!normal) {
    if (!internal::ReadFields<kOtherFormFields>(decoding, element, reading)) return false;
    answer.skipped.push_back({std::move(form), std::move(reading.entity.entity)});
    return true;
  }
  reading.entity.first_series = answer.series.size();
  reading.entity.first_time = answer.sample_times.size();
  // Marks where this entity's skipped series begin: with 2 entries from earlier results and one
  // added below, only index 2 gets this entity.
  const std::size_t first_skipped = answer.skipped.size();
  if (!internal::ReadFields<kEntityMetricFields>(decoding, element, reading)) return false;
  for (std::size_t i = first_skipped; i < answer.skipped.size(); ++i) answer.skipped[i].entity = reading.entity.entity;
  reading.entity.series_count = answer.series.size() - reading.entity.first_series;
  reading.entity.time_count = answer.sample_times.size() - reading.entity.first_time;
  // Added last, so a failure above can leave series and samples behind but no entity with an
  // unfinished range.
  answer.entities.push_back(std::move(reading.entity));
  return true;
}

// The response's entity results, counted as they are read.
struct ResponseReading {
  PerfAnswer* answer;
  std::size_t results = 0;
};

constexpr std::array<Field<ResponseReading>, 1> kQueryPerfResponse{{
    {"returnval",
     [](Decoding& decoding, const xml::Element& element, ResponseReading& reading) {
       // Counted before it is read, so a failing result counts too, as does a skipped one: two
       // normal results and one CSV result give 3, with two entities.
       ++reading.results;
       return ReadEntityResult(decoding, element, *reading.answer);
     },
     Occurs::kEach},
}};

}  // namespace

void StartQueryPerf(std::size_t envelope_bytes, PerfAnswer& answer) {
  answer.entities.clear();
  answer.series.clear();
  answer.samples.clear();
  answer.sample_times.clear();
  answer.skipped.clear();
  // Reserved address space costs little until touched; a sample takes at least 16 bytes of the answer.
  answer.samples.reserve(envelope_bytes / 16);
  // These are estimates, not limits, and the vectors grow past them if needed. An envelope of
  // 1048576 bytes reserves 65536 samples, 8192 series and 512 entities.
  answer.series.reserve(envelope_bytes / 128);
  answer.entities.reserve(envelope_bytes / 2048);
}

Status DecodeQueryPerfPart(std::string_view document, PerfAnswer& answer, std::size_t& results) {
  Decoding decoding(document);
  // The count starts at zero for each part, while the answer keeps what earlier parts added.
  ResponseReading reading{&answer};
  const bool read = internal::ReadAnswer(decoding, "QueryPerfResponse", [&](const xml::Element& response) {
    return internal::ReadFields<kQueryPerfResponse>(decoding, response, reading);
  });
  // Set before the check, so the caller gets the count on failure as well.
  results = reading.results;
  if (!read) return decoding.error();
  return {};
}

Status DecodeQueryPerf(std::string_view envelope, PerfAnswer& answer) {
  StartQueryPerf(envelope.size(), answer);
  std::size_t results = 0;
  return DecodeQueryPerfPart(envelope, answer, results);
}

Result<PerfAnswer> DecodeQueryPerf(std::string_view envelope) {
  PerfAnswer answer;
  if (Status decoded = DecodeQueryPerf(envelope, answer); !decoded.ok()) return decoded.error();
  return answer;
}

}  // namespace vcharvest::vim
