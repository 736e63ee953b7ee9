#include "vim/perf_request.h"

#include <fmt/format.h>

#include <array>
#include <chrono>
#include <string_view>

#include "vim/internal/soap.h"
#include "vim/xml/escape.h"
#include "vim/xml/namespaces.h"

namespace vcharvest::vim {
namespace {

constexpr std::int64_t kNanosPerSecond = 1000000000;
constexpr std::size_t kEnvelopeMarkup = 512;  // the envelope around the QueryPerf element, with room to spare

void AppendInteger(std::string& out, std::int32_t value) {
  const fmt::format_int text(value);
  out.append(text.data(), text.size());
}

// The specs of one call share their time range, and formatting an instant costs thousands of instructions:
// each distinct instant is formatted once.
class DateTimeTexts {
 public:
  std::string_view Of(std::int64_t unix_nanos) {
    for (const Entry& entry : entries_) {
      if (!entry.text.empty() && entry.unix_nanos == unix_nanos) return entry.text;
    }
    Entry& entry = entries_[next_];
    next_ = (next_ + 1) % entries_.size();
    entry.unix_nanos = unix_nanos;
    entry.text = FormatDateTime(unix_nanos);
    return entry.text;
  }

 private:
  struct Entry {
    std::int64_t unix_nanos = 0;
    std::string text{};  // empty until filled: no formatted instant is empty
  };
  std::array<Entry, 2> entries_{};
  std::size_t next_ = 0;
};

void AppendDateTimeElement(std::string& out, std::string_view element, std::string_view text) {
  out.append("<").append(element).append(">").append(text).append("</").append(element).append(">");
}

// A refused text is named by where it is (the query spec's number, for an instance also its counter), never by
// the text itself.
Status AppendQuerySpec(std::string& out, const PerfQuerySpec& spec, std::size_t number, DateTimeTexts& times) {
  out.append("<querySpec>");
  if (Status status = xml::AppendReferenceElement(out, "entity", spec.entity); !status.ok()) {
    return status.error().WithContext(fmt::format("QueryPerf request: querySpec[{}]: ", number));
  }
  AppendDateTimeElement(out, "startTime", times.Of(spec.startTime));
  AppendDateTimeElement(out, "endTime", times.Of(spec.endTime));
  for (const PerfMetricId& id : spec.metricId) {
    out.append("<metricId><counterId>");
    AppendInteger(out, id.counterId);
    out.append("</counterId><instance>");
    if (Status status = xml::AppendEscaped(out, id.instance, "the instance"); !status.ok()) {
      return status.error().WithContext(
          fmt::format("QueryPerf request: querySpec[{}]: counter {}: ", number, id.counterId));
    }
    out.append("</instance></metricId>");
  }
  out.append("<intervalId>");
  AppendInteger(out, spec.intervalId);
  out.append("</intervalId></querySpec>");
  return {};
}

// The size of the request with every text written plainly: the size itself unless a text needs escaping.
std::size_t EstimatedSize(std::span<const PerfQuerySpec> specs) {
  constexpr std::size_t kSpecMarkup = 240;    // querySpec, entity, both instants and intervalId
  constexpr std::size_t kMetricMarkup = 76;   // metricId, counterId with the longest integer, instance
  std::size_t size = 128;
  for (const PerfQuerySpec& spec : specs) {
    size += kSpecMarkup + spec.entity.type.size() + spec.entity.value.size();
    for (const PerfMetricId& id : spec.metricId) size += kMetricMarkup + id.instance.size();
  }
  return size;
}

Status AppendQueryPerf(std::string& out, const MoRef& perfManager, std::span<const PerfQuerySpec> querySpec) {
  out.append("<QueryPerf xmlns=\"").append(xml::UriOf(xml::Space::kVim)).append("\">");
  if (Status status = xml::AppendReferenceElement(out, "_this", perfManager); !status.ok()) {
    return status.error().WithContext("QueryPerf request: ");
  }
  DateTimeTexts times;
  for (std::size_t i = 0; i < querySpec.size(); ++i) {
    if (Status status = AppendQuerySpec(out, querySpec[i], i + 1, times); !status.ok()) return status;
  }
  out.append("</QueryPerf>");
  return {};
}

}  // namespace

std::size_t QuerySpecElements(const PerfQuerySpec& spec) {
  // querySpec, entity, startTime, endTime and intervalId; metricId with its counterId and instance each.
  return 5 + 3 * spec.metricId.size();
}

std::string FormatDateTime(std::int64_t unix_nanos) {
  // Seconds and fraction apart: the start of the day of the range's first instant lies below what
  // nanoseconds since the epoch can count.
  std::int64_t fraction = unix_nanos % kNanosPerSecond;
  std::int64_t seconds = unix_nanos / kNanosPerSecond;
  if (fraction < 0) {
    fraction += kNanosPerSecond;
    --seconds;
  }
  const std::chrono::sys_seconds time{std::chrono::seconds(seconds)};
  const auto day = std::chrono::floor<std::chrono::days>(time);
  const std::chrono::year_month_day date(day);
  const std::chrono::hh_mm_ss clock(time - day);
  return fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}.{:09}Z", static_cast<int>(date.year()),
                     static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()), clock.hours().count(),
                     clock.minutes().count(), clock.seconds().count(), fraction);
}

Result<std::string> BuildQueryPerf(const MoRef& perfManager, std::span<const PerfQuerySpec> querySpec) {
  std::string out;
  out.reserve(EstimatedSize(querySpec));
  if (Status status = AppendQueryPerf(out, perfManager, querySpec); !status.ok()) return status.error();
  return out;
}

Status WriteQueryPerfDocument(const MoRef& perfManager, std::span<const PerfQuerySpec> querySpec,
                              std::string& document) {
  document.clear();
  document.reserve(EstimatedSize(querySpec) + kEnvelopeMarkup);
  AppendEnvelopeHead(document);
  if (Status status = AppendQueryPerf(document, perfManager, querySpec); !status.ok()) {
    document.clear();
    return status;
  }
  AppendEnvelopeTail(document);
  return {};
}

}  // namespace vcharvest::vim
