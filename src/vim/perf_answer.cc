#include "vim/perf_answer.h"

#include <fmt/format.h>

#include <charconv>
#include <optional>
#include <utility>

#include "vim/internal/xml_reader.h"

namespace vcharvest::vim {
namespace {

using internal::Is;
using internal::Quote;
using internal::Trim;
using internal::XmlElement;
using internal::XmlName;
using internal::XmlSpace;

template <typename Int>
bool ParseInteger(std::string_view text, Int& value) {
  text = Trim(text);
  if (text.starts_with('+')) {
    text.remove_prefix(1);
    if (text.starts_with('-')) return false;
  }
  if (text.empty() || text.front() == '+') return false;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  return ec == std::errc() && end == text.data() + text.size();
}

class Decoder {
 public:
  // Decodes into `answer`, emptied first; its capacity is kept.
  Decoder(std::string_view doc, PerfAnswer& answer) : reader_(doc, "QueryPerf answer"), answer_(answer) {
    answer_.entities.clear();
    answer_.series.clear();
    answer_.samples.clear();
    answer_.skipped.clear();
    // Reserved address space costs little until touched; a sample takes at least 16 bytes of the answer.
    answer_.samples.reserve(doc.size() / 16);
    answer_.series.reserve(doc.size() / 128);
    answer_.entities.reserve(doc.size() / 2048);
  }

  Status Run() {
    if (!Envelope()) return reader_.error();
    return {};
  }

 private:
  bool Envelope() {
    XmlElement envelope;
    if (!reader_.Root(envelope)) return false;
    if (!Is(envelope, XmlSpace::kSoap, "Envelope")) {
      return reader_.Fail(envelope.offset, fmt::format("root element <{}> is not a SOAP Envelope", envelope.qname));
    }
    bool have_body = false;
    XmlElement child;
    while (reader_.NextChild(envelope, child)) {
      if (!have_body && Is(child, XmlSpace::kSoap, "Header")) {
        if (!reader_.Skip(child)) return false;
      } else if (!have_body && Is(child, XmlSpace::kSoap, "Body")) {
        if (!Body(child)) return false;
        have_body = true;
      } else {
        return reader_.Fail(child.offset, fmt::format("unexpected <{}> in the SOAP Envelope", child.qname));
      }
    }
    if (reader_.failed()) return false;
    if (!have_body) return reader_.Fail(envelope.offset, "SOAP Envelope without Body");
    return reader_.End();
  }

  bool Body(const XmlElement& body) {
    bool have_response = false;
    XmlElement child;
    while (reader_.NextChild(body, child)) {
      if (have_response || !Is(child, XmlSpace::kVim, "QueryPerfResponse")) {
        return reader_.Fail(child.offset, fmt::format("unexpected <{}> in the SOAP Body", child.qname));
      }
      if (!Response(child)) return false;
      have_response = true;
    }
    if (reader_.failed()) return false;
    return have_response || reader_.Fail(body.offset, "SOAP Body without QueryPerfResponse");
  }

  bool Response(const XmlElement& response) {
    XmlElement child;
    while (reader_.NextChild(response, child)) {
      bool ok = Is(child, XmlSpace::kVim, "returnval") ? EntityResult(child) : reader_.Skip(child);
      if (!ok) return false;
    }
    return !reader_.failed();
  }

  // Whether `element`'s xsi:type is `normal` (or absent); otherwise `form` names the type found.
  bool NormalForm(std::string_view normal, std::string& form) {
    std::optional<XmlName> type = reader_.TypeAttribute();
    if (reader_.failed()) return false;
    if (!type || (type->space == XmlSpace::kVim && type->local == normal)) return true;
    form = type->local;
    return false;
  }

  bool EntityResult(const XmlElement& result) {
    std::string form;
    bool normal = NormalForm("PerfEntityMetric", form);
    if (reader_.failed()) return false;
    PerfEntityMetric entity;
    entity.first_series = answer_.series.size();
    const std::size_t first_skipped = answer_.skipped.size();
    bool have_entity = false;
    XmlElement child;
    while (reader_.NextChild(result, child)) {
      bool ok = true;
      if (Is(child, XmlSpace::kVim, "entity")) {
        ok = ReadMoRef(child, entity.entity);
        have_entity = true;
      } else if (normal && Is(child, XmlSpace::kVim, "value")) {
        ok = Series(child);
      } else {
        ok = reader_.Skip(child);
      }
      if (!ok) return false;
    }
    if (reader_.failed()) return false;
    if (!normal) {
      answer_.skipped.push_back({std::move(form), std::move(entity.entity)});
      return true;
    }
    if (!have_entity) return reader_.Fail(result.offset, fmt::format("<{}> without entity", result.qname));
    for (std::size_t i = first_skipped; i < answer_.skipped.size(); ++i) answer_.skipped[i].entity = entity.entity;
    entity.series_count = answer_.series.size() - entity.first_series;
    answer_.entities.push_back(std::move(entity));
    return true;
  }

  bool ReadMoRef(const XmlElement& element, MoRef& ref) {
    std::optional<std::string_view> type = reader_.PlainAttribute("type");
    if (reader_.failed()) return false;
    if (!type) return reader_.Fail(element.offset, fmt::format("<{}> without type attribute", element.qname));
    ref.type.assign(*type);
    std::string_view value;
    if (!reader_.Text(element, value)) return false;
    ref.value.assign(value);
    return true;
  }

  bool Series(const XmlElement& element) {
    std::string form;
    if (!NormalForm("PerfMetricIntSeries", form)) {
      if (reader_.failed()) return false;
      answer_.skipped.push_back({std::move(form), {}});
      return reader_.Skip(element);
    }
    PerfSeries series;
    series.first_sample = answer_.samples.size();
    bool have_id = false;
    XmlElement child;
    while (true) {
      std::int64_t sample = 0;
      if (!element.empty && reader_.PlainIntegerLeaf("value", XmlSpace::kVim, sample)) {
        answer_.samples.push_back(sample);
        continue;
      }
      if (!reader_.NextChild(element, child)) break;
      bool ok = true;
      if (Is(child, XmlSpace::kVim, "value")) {
        ok = Sample(child);
      } else if (Is(child, XmlSpace::kVim, "id")) {
        ok = MetricId(child, series);
        have_id = true;
      } else {
        ok = reader_.Skip(child);
      }
      if (!ok) return false;
    }
    if (reader_.failed()) return false;
    if (!have_id) return reader_.Fail(element.offset, fmt::format("<{}> series without id", element.qname));
    series.sample_count = answer_.samples.size() - series.first_sample;
    answer_.series.push_back(std::move(series));
    return true;
  }

  bool Sample(const XmlElement& element) {
    std::string_view text;
    if (!reader_.Text(element, text)) return false;
    std::int64_t sample = 0;
    if (!ParseInteger(text, sample)) {
      return reader_.Fail(element.offset, fmt::format("not a 64-bit integer: <{}> {}", element.qname, Quote(text)));
    }
    answer_.samples.push_back(sample);
    return true;
  }

  bool MetricId(const XmlElement& element, PerfSeries& series) {
    bool have_counter = false;
    series.instance.clear();
    XmlElement child;
    while (reader_.NextChild(element, child)) {
      std::string_view text;
      if (Is(child, XmlSpace::kVim, "counterId")) {
        if (!reader_.Text(child, text)) return false;
        if (!ParseInteger(text, series.counterId)) {
          return reader_.Fail(child.offset, fmt::format("not a 32-bit integer: <{}> {}", child.qname, Quote(text)));
        }
        have_counter = true;
      } else if (Is(child, XmlSpace::kVim, "instance")) {
        if (!reader_.Text(child, text)) return false;
        series.instance.assign(text);
      } else if (!reader_.Skip(child)) {
        return false;
      }
    }
    if (reader_.failed()) return false;
    return have_counter || reader_.Fail(element.offset, fmt::format("<{}> without counterId", element.qname));
  }

  internal::XmlReader reader_;
  PerfAnswer& answer_;
};

}  // namespace

Result<PerfAnswer> DecodeQueryPerf(std::string_view envelope) {
  PerfAnswer answer;
  if (Status decoded = Decoder(envelope, answer).Run(); !decoded.ok()) return decoded.error();
  return answer;
}

Status DecodeQueryPerf(std::string_view envelope, PerfAnswer& answer) { return Decoder(envelope, answer).Run(); }

}  // namespace vcharvest::vim
