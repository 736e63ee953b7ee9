// The QueryPerf answer decoder. The input is one answer envelope. Properties:
// - a failure is of kind kDecode, or kSoapFault for a fault;
// - in a decoded answer the entities' series and the series' samples are consecutive ranges that cover
//   the lists exactly, in order;
// - where pugixml reads the envelope (and finds no repeated attribute), the reading of its tree by the
//   decoders' rules (vim_reference.h) decides: a decoded answer holds the same entities, sample times,
//   series, samples and skipped forms as the tree, a fault is the one the Body starts with, and the decoder refuses an
//   answer only where the tree breaks a rule too or the document is not well-formed (an error naming a
//   byte);
// - the answer decoded while it arrives, in pieces and runs as small as the input's own bytes make them, is
//   the whole answer's decoding: the same answer, or the same error.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <regex>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/moref.h"
#include "fuzz/check.h"
#include "fuzz/vim_reference.h"
#include "vim/perf_answer.h"
#include "vim/perf_answer_stream.h"
#include "vim/xml/values.h"

namespace vcharvest::fuzz {
namespace {

namespace ref = reference;
using ref::ChildrenOf;
using ref::First;
using ref::kVim;

struct Series {
  std::int32_t counterId = 0;
  std::string instance;
  std::vector<std::int64_t> samples;
  bool operator==(const Series&) const = default;
};

struct Entity {
  MoRef entity;
  std::vector<std::int64_t> times;
  std::vector<Series> series;
  bool operator==(const Entity&) const = default;
};

struct Skipped {
  std::string form;
  MoRef entity;
  bool operator==(const Skipped&) const = default;
};

struct Answer {
  std::vector<Entity> entities;
  std::vector<Skipped> skipped;
  bool operator==(const Answer&) const = default;
};

// The form named by the node's xsi:type: nullopt for the normal one (or none), else the type's name; false
// in `ok` when the type cannot be read.
std::optional<std::string> OtherForm(pugi::xml_node node, std::string_view normal, bool& ok) {
  std::optional<std::optional<ref::Name>> type = ref::XsiType(node);
  ok = type.has_value();
  if (!ok || !*type || (*type)->Is(kVim, normal)) return std::nullopt;
  return std::string((*type)->local);
}

bool ReadSeries(pugi::xml_node value, Answer& answer, Entity& entity) {
  bool ok = true;
  if (std::optional<std::string> form = OtherForm(value, "PerfMetricIntSeries", ok)) {
    answer.skipped.push_back({*form, {}});
    return true;
  }
  auto children = ChildrenOf(value);
  if (!ok || !children) return false;
  Series series;
  pugi::xml_node id = First(*children, kVim, "id");
  auto parts = id ? ChildrenOf(id) : std::nullopt;
  if (!parts) return false;
  pugi::xml_node counter = First(*parts, kVim, "counterId");
  std::optional<std::int32_t> counter_id = counter ? ref::Integer<std::int32_t>(counter) : std::nullopt;
  if (!counter_id) return false;
  series.counterId = *counter_id;
  if (pugi::xml_node instance = First(*parts, kVim, "instance")) {
    std::optional<std::string> text = ref::Text(instance);
    if (!text) return false;
    series.instance = *text;
  }
  for (pugi::xml_node sample : ref::All(*children, kVim, "value")) {
    std::optional<std::int64_t> number = ref::Integer<std::int64_t>(sample);
    if (!number) return false;
    series.samples.push_back(*number);
  }
  entity.series.push_back(std::move(series));
  return true;
}

std::optional<Answer> ReadTree(pugi::xml_node response) {
  Answer answer;
  auto results = ChildrenOf(response);
  if (!results) return std::nullopt;
  for (pugi::xml_node result : ref::All(*results, kVim, "returnval")) {
    auto children = ChildrenOf(result);
    bool ok = true;
    std::optional<std::string> form = OtherForm(result, "PerfEntityMetric", ok);
    if (!ok || !children) return std::nullopt;
    Entity entity;
    pugi::xml_node reference = First(*children, kVim, "entity");
    if (reference) {
      std::optional<MoRef> ref = ref::Reference(reference);
      if (!ref) return std::nullopt;
      entity.entity = *ref;
    }
    if (form) {
      answer.skipped.push_back({*form, entity.entity});
      continue;
    }
    if (!reference) return std::nullopt;
    for (pugi::xml_node info : ref::All(*children, kVim, "sampleInfo")) {
      auto parts = ChildrenOf(info);
      pugi::xml_node stamp = parts ? First(*parts, kVim, "timestamp") : pugi::xml_node();
      std::optional<std::string> text = stamp ? ref::Text(stamp) : std::nullopt;
      if (!text || !vim::xml::ParseDateTime(*text, entity.times.emplace_back())) return std::nullopt;
    }
    const std::size_t first_skipped = answer.skipped.size();
    for (pugi::xml_node value : ref::All(*children, kVim, "value")) {
      if (!ReadSeries(value, answer, entity)) return std::nullopt;
    }
    for (std::size_t i = first_skipped; i < answer.skipped.size(); ++i) answer.skipped[i].entity = entity.entity;
    answer.entities.push_back(std::move(entity));
  }
  return answer;
}

// The decoded answer in the same shape, after checking that its ranges tile the lists.
Answer Reshape(const vim::PerfAnswer& decoded, std::string_view body) {
  Answer answer;
  std::size_t next_series = 0;
  std::size_t next_sample = 0;
  for (const vim::PerfEntityMetric& entity : decoded.entities) {
    Check(entity.first_series == next_series && entity.series_count <= decoded.series.size() - next_series,
          "an entity's series follow those of the entity before", {{"body", body}});
    next_series += entity.series_count;
    std::span<const std::int64_t> times = decoded.TimesOf(entity);
    Entity shaped{entity.entity, {times.begin(), times.end()}, {}};
    for (const vim::PerfSeries& series : decoded.SeriesOf(entity)) {
      Check(series.first_sample == next_sample && series.sample_count <= decoded.samples.size() - next_sample,
            "a series' samples follow those of the series before", {{"body", body}});
      next_sample += series.sample_count;
      std::span<const std::int64_t> samples = decoded.SamplesOf(series);
      shaped.series.push_back({series.counterId, series.instance, {samples.begin(), samples.end()}});
    }
    answer.entities.push_back(std::move(shaped));
  }
  Check(next_series == decoded.series.size() && next_sample == decoded.samples.size(),
        "the entities' ranges cover every series and sample", {{"body", body}});
  for (const vim::SkippedForm& skipped : decoded.skipped) answer.skipped.push_back({skipped.form, skipped.entity});
  return answer;
}

std::string Describe(const Answer& answer) {
  std::string out;
  for (const Entity& entity : answer.entities) {
    out += entity.entity.ToString() + " {";
    for (std::int64_t time : entity.times) out += " @" + std::to_string(time);
    for (const Series& series : entity.series) {
      out += " " + std::to_string(series.counterId) + "/" + series.instance + ":";
      for (std::int64_t sample : series.samples) out += " " + std::to_string(sample);
    }
    out += " } ";
  }
  for (const Skipped& skipped : answer.skipped) out += "skipped " + skipped.form + " of " + skipped.entity.ToString() + " ";
  return out;
}

// The body handed to the stream in pieces of 1 to 16 bytes, each size taken from the byte where the piece
// starts, and decoded in runs of `run_bytes`.
Status Streamed(std::string_view body, std::size_t run_bytes, vim::PerfAnswer& answer) {
  vim::PerfAnswerStream stream(answer, run_bytes);
  stream.Announced(body.size());
  for (std::size_t at = 0; at < body.size();) {
    const std::size_t piece = 1 + static_cast<unsigned char>(body[at]) % 16;
    Check(stream.Consume(body.substr(at, piece)), "the stream takes every piece", {{"body", body}});
    at += piece;
  }
  return stream.Finish();
}

void CheckStreamedAsWhole(std::string_view body, const Result<vim::PerfAnswer>& whole,
                          const std::optional<Answer>& answer) {
  for (std::size_t run_bytes : {std::size_t{1}, std::size_t{200}}) {
    vim::PerfAnswer streamed_answer;
    const Status streamed = Streamed(body, run_bytes, streamed_answer);
    if (whole.ok()) {
      Check(streamed.ok(), "the stream decodes what the whole answer decodes",
            {{"body", body}, {"error", streamed.ok() ? "" : streamed.error().message()}});
      const Answer shaped = Reshape(streamed_answer, body);
      Check(shaped == *answer, "the streamed answer is the whole answer's",
            {{"body", body}, {"streamed", Describe(shaped)}, {"whole", Describe(*answer)}});
    } else {
      Check(!streamed.ok() && streamed.error().kind() == whole.error().kind() &&
                streamed.error().message() == whole.error().message(),
            "the stream fails as the whole answer fails",
            {{"body", body}, {"whole", whole.error().message()},
             {"streamed", streamed.ok() ? "(decoded)" : streamed.error().message()}});
    }
  }
}

bool NamesAByte(const std::string& message) {
  static const std::regex kAtByte(" at byte [0-9]+$");
  return std::regex_search(message, kAtByte);
}

}  // namespace
}  // namespace vcharvest::fuzz

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace vcharvest;
  using namespace vcharvest::fuzz;
  const std::string_view body = AsText(data, size);
  auto decoded = vim::DecodeQueryPerf(body);
  if (!decoded.ok()) {
    Check(decoded.error().kind() == ErrorKind::kDecode || decoded.error().kind() == ErrorKind::kSoapFault,
          "a QueryPerf answer fails only to decode or with a fault",
          {{"body", body}, {"error", decoded.error().message()}});
  }
  std::optional<Answer> answer;
  if (decoded.ok()) answer = Reshape(*decoded, body);
  CheckStreamedAsWhole(body, decoded, answer);

  pugi::xml_document doc;
  if (!reference::Parse(body, doc) || reference::HasMalformedAttribute(doc.document_element())) return 0;
  std::optional<reference::Opened> opened = reference::Open(doc, "QueryPerfResponse");
  std::optional<Answer> tree;
  if (opened && !opened->fault) tree = ReadTree(opened->response);
  if (decoded.ok()) {
    Check(tree.has_value(), "the decoder accepts only what the rules accept",
          {{"body", body}, {"decoded", Describe(*answer)}});
    Check(*answer == *tree, "the decoded answer is what the document tree holds",
          {{"body", body}, {"decoded", Describe(*answer)}, {"tree", Describe(*tree)}});
  } else if (decoded.error().kind() == ErrorKind::kSoapFault) {
    Check(opened && opened->fault == decoded.error().message(), "a fault is the one the Body starts with",
          {{"body", body}, {"error", decoded.error().message()}});
  } else if (!NamesAByte(decoded.error().message())) {
    Check(!tree && !(opened && opened->fault), "the decoder refuses only what the rules refuse",
          {{"body", body}, {"error", decoded.error().message()}});
  }
  return 0;
}
