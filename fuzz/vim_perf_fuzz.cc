// The QueryPerf answer decoder. The input is one answer envelope. Properties:
// - a failure is of kind kDecode;
// - in a decoded answer the entities' series and the series' samples are consecutive ranges that cover
//   the lists exactly, in order;
// - a decoded answer that pugixml also reads gives the same entities, series, samples and skipped forms
//   as a reading of that document tree with namespaces resolved here (SOAP envelope, "urn:vim25",
//   xsi:type through whatever prefix is bound to the XML Schema instance namespace).
#include <charconv>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <pugixml.hpp>

#include "base/moref.h"
#include "fuzz/check.h"
#include "vim/perf_answer.h"

namespace vcharvest::fuzz {
namespace {

constexpr std::string_view kSoapNs = "http://schemas.xmlsoap.org/soap/envelope/";
constexpr std::string_view kVimNs = "urn:vim25";
constexpr std::string_view kXsiNs = "http://www.w3.org/2001/XMLSchema-instance";

struct Series {
  std::int32_t counterId = 0;
  std::string instance;
  std::vector<std::int64_t> samples;
  bool operator==(const Series&) const = default;
};

struct Entity {
  MoRef entity;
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

std::pair<std::string_view, std::string_view> Split(std::string_view qname) {
  std::size_t colon = qname.find(':');
  if (colon == std::string_view::npos) return {{}, qname};
  return {qname.substr(0, colon), qname.substr(colon + 1)};
}

// The namespace that `prefix` is bound to at `node`; "" for none.
std::string_view NamespaceOf(pugi::xml_node node, std::string_view prefix) {
  std::string attribute = prefix.empty() ? "xmlns" : "xmlns:" + std::string(prefix);
  for (; node; node = node.parent()) {
    if (pugi::xml_attribute declared = node.attribute(attribute.c_str())) return declared.value();
  }
  return prefix == "xml" ? "http://www.w3.org/XML/1998/namespace" : "";
}

bool Is(pugi::xml_node node, std::string_view space, std::string_view local) {
  auto [prefix, name] = Split(node.name());
  return name == local && NamespaceOf(node, prefix) == space;
}

struct TypeName {
  std::string_view space;
  std::string_view local;
};

std::string_view Trim(std::string_view text) {
  constexpr std::string_view kSpace = " \t\r\n";
  std::size_t first = text.find_first_not_of(kSpace);
  if (first == std::string_view::npos) return {};
  return text.substr(first, text.find_last_not_of(kSpace) - first + 1);
}

std::optional<TypeName> XsiType(pugi::xml_node node) {
  for (pugi::xml_attribute attribute : node.attributes()) {
    auto [prefix, local] = Split(attribute.name());
    if (prefix.empty() || prefix == "xmlns" || local != "type" || NamespaceOf(node, prefix) != kXsiNs) continue;
    auto [value_prefix, value_local] = Split(Trim(attribute.value()));
    return TypeName{NamespaceOf(node, value_prefix), value_local};
  }
  return std::nullopt;
}

std::string OwnText(pugi::xml_node node) {
  std::string out;
  for (pugi::xml_node child : node.children()) {
    if (child.type() == pugi::node_pcdata || child.type() == pugi::node_cdata) out += child.value();
  }
  return out;
}

// XML Schema integers: surrounding white space and one leading "+" allowed.
template <typename Int>
Int Integer(std::string_view text) {
  text = Trim(text);
  if (text.starts_with('+')) text.remove_prefix(1);
  Int value = 0;
  std::from_chars(text.data(), text.data() + text.size(), value);
  return value;
}

std::vector<pugi::xml_node> Elements(pugi::xml_node node) {
  std::vector<pugi::xml_node> out;
  for (pugi::xml_node child : node.children()) {
    if (child.type() == pugi::node_element) out.push_back(child);
  }
  return out;
}

void ReadSeries(pugi::xml_node value, Answer& answer, Entity& entity) {
  if (std::optional<TypeName> type = XsiType(value);
      type && !(type->space == kVimNs && type->local == "PerfMetricIntSeries")) {
    answer.skipped.push_back({std::string(type->local), {}});
    return;
  }
  Series series;
  for (pugi::xml_node child : Elements(value)) {
    if (Is(child, kVimNs, "value")) series.samples.push_back(Integer<std::int64_t>(OwnText(child)));
    if (!Is(child, kVimNs, "id")) continue;
    series.instance.clear();
    for (pugi::xml_node part : Elements(child)) {
      if (Is(part, kVimNs, "counterId")) series.counterId = Integer<std::int32_t>(OwnText(part));
      if (Is(part, kVimNs, "instance")) series.instance = OwnText(part);
    }
  }
  entity.series.push_back(std::move(series));
}

Answer ReadTree(const pugi::xml_document& doc) {
  Answer answer;
  pugi::xml_node body;
  for (pugi::xml_node child : Elements(doc.document_element())) {
    if (Is(child, kSoapNs, "Body")) body = child;
  }
  std::vector<pugi::xml_node> in_body = Elements(body);
  if (in_body.empty()) return answer;
  for (pugi::xml_node result : Elements(in_body.front())) {
    if (!Is(result, kVimNs, "returnval")) continue;
    std::optional<TypeName> type = XsiType(result);
    bool normal = !type || (type->space == kVimNs && type->local == "PerfEntityMetric");
    Entity entity;
    std::size_t first_skipped = answer.skipped.size();
    for (pugi::xml_node child : Elements(result)) {
      if (Is(child, kVimNs, "entity")) entity.entity = MoRef{child.attribute("type").value(), OwnText(child)};
      if (normal && Is(child, kVimNs, "value")) ReadSeries(child, answer, entity);
    }
    if (!normal) {
      answer.skipped.push_back({std::string(type->local), entity.entity});
      continue;
    }
    for (std::size_t i = first_skipped; i < answer.skipped.size(); ++i) answer.skipped[i].entity = entity.entity;
    answer.entities.push_back(std::move(entity));
  }
  return answer;
}

// A repeated attribute or a declaration "xmlns:" without a prefix: not well-formed, yet read by both
// parsers, which then bind namespaces differently (see fuzz/findings/README).
bool HasMalformedAttribute(pugi::xml_node node) {
  for (pugi::xml_attribute attribute : node.attributes()) {
    if (std::string_view(attribute.name()) == "xmlns:") return true;
    for (pugi::xml_attribute later = attribute.next_attribute(); later; later = later.next_attribute()) {
      if (std::string_view(attribute.name()) == later.name()) return true;
    }
  }
  for (pugi::xml_node child : Elements(node)) {
    if (HasMalformedAttribute(child)) return true;
  }
  return false;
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
    Entity shaped{entity.entity, {}};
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
    for (const Series& series : entity.series) {
      out += " " + std::to_string(series.counterId) + "/" + series.instance + ":";
      for (std::int64_t sample : series.samples) out += " " + std::to_string(sample);
    }
    out += " } ";
  }
  for (const Skipped& skipped : answer.skipped) out += "skipped " + skipped.form + " of " + skipped.entity.ToString() + " ";
  return out;
}

}  // namespace
}  // namespace vcharvest::fuzz

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace vcharvest;
  using namespace vcharvest::fuzz;
  std::string_view body = AsText(data, size);
  auto decoded = vim::DecodeQueryPerf(body);
  if (!decoded.ok()) {
    Check(decoded.error().kind() == ErrorKind::kDecode, "a QueryPerf answer fails only to decode",
          {{"body", body}, {"error", decoded.error().message()}});
    return 0;
  }
  Answer answer = Reshape(*decoded, body);
  pugi::xml_document doc;
  if (!doc.load_buffer(body.data(), body.size(), pugi::parse_default | pugi::parse_ws_pcdata, pugi::encoding_utf8)) {
    return 0;  // pugixml is stricter about names; the decoder need not be
  }
  if (HasMalformedAttribute(doc.document_element())) return 0;
  Answer tree = ReadTree(doc);
  Check(answer == tree, "the decoded answer is what the document tree holds",
        {{"body", body}, {"decoded", Describe(answer)}, {"tree", Describe(tree)}});
  return 0;
}
