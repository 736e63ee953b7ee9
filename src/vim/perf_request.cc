#include "vim/perf_request.h"

#include <fmt/format.h>

#include <chrono>
#include <iterator>
#include <string_view>

#include "vim/xml/escape.h"
#include "vim/xml/namespaces.h"

namespace vcharvest::vim {
namespace {

constexpr std::int64_t kNanosPerSecond = 1000000000;

void AppendInteger(std::string& out, std::int32_t value) {
  const fmt::format_int text(value);
  out.append(text.data(), text.size());
}

void AppendDateTimeElement(std::string& out, std::string_view element, std::int64_t unix_nanos) {
  fmt::format_to(std::back_inserter(out), "<{0}>{1}</{0}>", element, FormatDateTime(unix_nanos));
}

// A refused text is named by where it is (the query spec's number, for an instance also its counter), never by
// the text itself.
Status AppendQuerySpec(std::string& out, const PerfQuerySpec& spec, std::size_t number) {
  out.append("<querySpec>");
  if (Status status = xml::AppendReferenceElement(out, "entity", spec.entity); !status.ok()) {
    return status.error().WithContext(fmt::format("QueryPerf request: querySpec[{}]: ", number));
  }
  AppendDateTimeElement(out, "startTime", spec.startTime);
  AppendDateTimeElement(out, "endTime", spec.endTime);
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

std::size_t EstimatedSize(std::span<const PerfQuerySpec> specs) {
  std::size_t size = 128;
  for (const PerfQuerySpec& spec : specs) {
    size += 160 + spec.entity.type.size() + spec.entity.value.size();
    for (const PerfMetricId& id : spec.metricId) size += 64 + id.instance.size();
  }
  return size;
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
  out.append("<QueryPerf xmlns=\"").append(xml::UriOf(xml::Space::kVim)).append("\">");
  if (Status status = xml::AppendReferenceElement(out, "_this", perfManager); !status.ok()) {
    return status.error().WithContext("QueryPerf request: ");
  }
  for (std::size_t i = 0; i < querySpec.size(); ++i) {
    if (Status status = AppendQuerySpec(out, querySpec[i], i + 1); !status.ok()) return status.error();
  }
  out.append("</QueryPerf>");
  return out;
}

}  // namespace vcharvest::vim
