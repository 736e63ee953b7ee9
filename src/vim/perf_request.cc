#include "vim/perf_request.h"

#include <fmt/format.h>

#include <iterator>
#include <string_view>

#include "vim/xml/escape.h"
#include "vim/xml/namespaces.h"

namespace vcharvest::vim {
namespace {

constexpr std::int64_t kNanosPerSecond = 1000000000;

void AppendDateTimeElement(std::string& out, std::string_view element, std::int64_t unix_nanos) {
  fmt::format_to(std::back_inserter(out), "<{0}>{1}</{0}>", element, FormatDateTime(unix_nanos));
}

// A refused text is named by where it is (the spec's number, for an instance also its counter), never by
// the text itself.
Status AppendQuerySpec(std::string& out, const PerfQuerySpec& spec, std::size_t number) {
  out.append("<querySpec>");
  if (Status status = xml::AppendReferenceElement(out, "entity", spec.entity); !status.ok()) {
    return status.error().WithContext(fmt::format("QueryPerf request: querySpec[{}]: ", number));
  }
  AppendDateTimeElement(out, "startTime", spec.startTime);
  AppendDateTimeElement(out, "endTime", spec.endTime);
  for (const PerfMetricId& id : spec.metricId) {
    fmt::format_to(std::back_inserter(out), "<metricId><counterId>{}</counterId><instance>", id.counterId);
    if (Status status = xml::AppendEscaped(out, id.instance, "the instance"); !status.ok()) {
      return status.error().WithContext(
          fmt::format("QueryPerf request: querySpec[{}]: counter {}: ", number, id.counterId));
    }
    out.append("</instance></metricId>");
  }
  fmt::format_to(std::back_inserter(out), "<intervalId>{}</intervalId></querySpec>", spec.intervalId);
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

// Days since 1970-01-01 to the proleptic Gregorian calendar date (Howard Hinnant's civil_from_days).
struct CivilDate {
  std::int64_t year;
  unsigned month;
  unsigned day;
};

CivilDate CivilFromDays(std::int64_t days) {
  days += 719468;
  const std::int64_t era = (days >= 0 ? days : days - 146096) / 146097;
  const auto day_of_era = static_cast<unsigned>(days - era * 146097);
  const unsigned year_of_era = (day_of_era - day_of_era / 1460 + day_of_era / 36524 - day_of_era / 146096) / 365;
  const unsigned day_of_year = day_of_era - (365 * year_of_era + year_of_era / 4 - year_of_era / 100);
  const unsigned shifted_month = (5 * day_of_year + 2) / 153;
  const unsigned day = day_of_year - (153 * shifted_month + 2) / 5 + 1;
  const unsigned month = shifted_month < 10 ? shifted_month + 3 : shifted_month - 9;
  const std::int64_t year = static_cast<std::int64_t>(year_of_era) + era * 400 + (month <= 2 ? 1 : 0);
  return {year, month, day};
}

std::int64_t FloorDiv(std::int64_t a, std::int64_t b) {
  std::int64_t q = a / b;
  return (a % b != 0 && (a < 0) != (b < 0)) ? q - 1 : q;
}

}  // namespace

std::size_t QuerySpecElements(const PerfQuerySpec& spec) {
  // querySpec, entity, startTime, endTime and intervalId; metricId with its counterId and instance each.
  return 5 + 3 * spec.metricId.size();
}

std::string FormatDateTime(std::int64_t unix_nanos) {
  // Remainder first: seconds times 10^9 would overflow at the low end of the range.
  std::int64_t fraction = unix_nanos % kNanosPerSecond;
  std::int64_t seconds = unix_nanos / kNanosPerSecond;
  if (fraction < 0) {
    fraction += kNanosPerSecond;
    --seconds;
  }
  const std::int64_t days = FloorDiv(seconds, 86400);
  const std::int64_t second_of_day = seconds - days * 86400;
  const CivilDate date = CivilFromDays(days);
  return fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}.{:09}Z", date.year, date.month, date.day,
                     second_of_day / 3600, second_of_day / 60 % 60, second_of_day % 60, fraction);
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
