/*
 * Reports the figures of one vCenter's pass to InfluxDB as a single point in a batch of its own.
 * WriteSelfMetrics has SelfMetricsPoint build the point from the finished counts, then sends it. A
 * failure of either step goes to the reporter and is not returned, so the caller gets no status
 * from here.
 */
#include "collect/self_metrics.h"

#include <algorithm>
#include <limits>
#include <string>
#include <utility>

#include "base/text.h"
#include "collect/internal/assemble.h"
#include "vcenter/object_types.h"

namespace vcharvest::collect {
namespace {

// Counts above the int64 maximum are held at that maximum; a plain cast would turn them negative.
std::int64_t Integer(std::uint64_t count) {
  return static_cast<std::int64_t>(std::min<std::uint64_t>(count, std::numeric_limits<std::int64_t>::max()));
}

// The cast truncates toward zero: 1,999,999 ns gives 1 ms.
std::int64_t Milliseconds(std::chrono::nanoseconds duration) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(duration).count();
}

Result<influx::Point> SelfMetricsPoint(std::string_view host, const Resolution& resolution, const QueryCounts& counts,
                                       std::string_view failed, std::int64_t unix_nanos) {
  influx::Fields fields = {
      {"series", Integer(counts.perf.series)},
      {"points", Integer(counts.points)},
      {"queryperf_calls", Integer(counts.perf.calls)},
      {"request_bytes", Integer(counts.perf.request_bytes)},
      {"answer_bytes", Integer(counts.perf.answer_bytes)},
      {"resolution_ms", Milliseconds(resolution.duration)},
      {"discovery_ms", Milliseconds(counts.inventory)},
      {"query_ms", Milliseconds(counts.perf_query)},
      {"write_ms", Milliseconds(counts.write)},
      {"ok", failed.empty() ? 1 : 0},
  };
  // The row number indexes both tables: `counts.objects` is sized from kObjectTypes, so the two
  // stay in step when a type is added. A row with an empty count_field gives no field.
  for (std::size_t row = 0; row < vcenter::kObjectTypes.size(); ++row) {
    const std::string_view field = vcenter::kObjectTypes[row].count_field;
    if (!field.empty()) fields.emplace(field, Integer(counts.objects[row]));
  }
  influx::TypedFields texts;
  // The text field exists only on a failed pass, together with `ok` at 0; a successful pass has
  // `ok` at 1 and no `failed` field.
  if (!failed.empty()) texts.emplace("failed", std::string(failed));
  return influx::Point::Create(kSelfMetricsMeasurement, {{"host", std::string(host)}}, fields, texts, unix_nanos);
}

}  // namespace

void WriteSelfMetrics(influx::Client& client, const config::VCenter& vcenter, const config::Configuration& config,
                      const Resolution& resolution, const QueryCounts& counts, std::string_view failed,
                      vcenter::Reporter& reporter) {
  Result<influx::Point> point =
      SelfMetricsPoint(RemoveAll(vcenter.Hostname, config.Domain), resolution, counts, failed, NowNanos());
  if (!point.ok()) {
    reporter.Report(point.error().AtStep(step::kSelfMetrics));
    // Without a point there is nothing to send, so no request is made.
    return;
  }
  influx::Batch batch(config.InfluxDB.Database, std::string(influx::kSecondPrecision));
  batch.Add(*point);
  Status written = client.Write(batch);
  if (!written.ok()) reporter.Report(written.error().AtStep(step::kSelfMetrics));
}

}  // namespace vcharvest::collect
