#include "collect/query.h"

#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "base/log.h"
#include "base/memory.h"
#include "collect/internal/assemble.h"
#include "collect/internal/calls.h"
#include "collect/internal/perf_query.h"
#include "influx/pieces.h"
#include "net/http.h"
#include "vcenter/perf.h"
#include "vcenter/query_inventory.h"
#include "vcenter/vsphere_tags.h"
#include "vim/perf_answer.h"
#include "vim/perf_request.h"

namespace vcharvest::collect {
namespace {

class Stopwatch {
 public:
  std::chrono::nanoseconds Elapsed() const { return std::chrono::steady_clock::now() - start_; }

 private:
  std::chrono::steady_clock::time_point start_ = std::chrono::steady_clock::now();
};

// One call of the query: its answer turned into points, dropped as soon as the next step has what it needs.
class PerfCall {
 public:
  // `abandoned` ends the calls in flight once the query has failed.
  PerfCall(vcenter::Session& session, const vcenter::Inventory& inventory, const config::VCenter& vcenter,
           const config::Configuration& config, const MetricToName& metricToName, const net::AbortSignal& abandoned)
      : session_(session),
        inventory_(inventory),
        vcenter_(vcenter),
        config_(config),
        metricToName_(metricToName),
        abandoned_(abandoned) {}

  Result<CallPoints> operator()(std::span<const vim::PerfQuerySpec> specs, CallCounts& counts) const {
    vim::CallBytes bytes;
    Result<const vim::PerfAnswer*> answer = vcenter::QueryPerf(session_, specs, bytes, &abandoned_);
    counts.request_bytes = bytes.request;
    counts.answer_bytes = bytes.answer;
    if (!answer.ok()) return answer.error();
    counts.series = (*answer)->series.size();
    // An assembler of its own: its caches are not shared between the calls in flight.
    Assembler assembler(metricToName_, inventory_, config_.Domain, vcenter_.Hostname);
    return AssembleCall(assembler, **answer, specs, renderer_);
  }

 private:
  vcenter::Session& session_;
  const vcenter::Inventory& inventory_;
  const config::VCenter& vcenter_;
  const config::Configuration& config_;
  const MetricToName& metricToName_;
  const net::AbortSignal& abandoned_;
  const influx::LineRenderer renderer_{influx::kSecondPrecision};
};

// The points of every call in the order of the query specs, up to QueryConcurrency calls in flight on the
// session at once. The window is read once: every call asks for the same samples. The inventory goes once
// the calls are done: the points carry everything the write needs.
Result<std::vector<CallPoints>> SendCalls(vcenter::Session& session, const vcenter::Inventory inventory,
                                          const config::VCenter& vcenter, const config::Configuration& config,
                                          CallCounts& counts) {
  const MetricToName metricToName = BuildMetricToName(vcenter.MetricGroups);
  Result<Window> window = SamplingWindow(NowNanos(), config.Interval);
  if (!window.ok()) return window.error();
  // Each call builds the specs of its own objects: a large inventory's would run to megabytes.
  const std::span<const MoRef> mors(inventory.mors);
  net::AbortSignal abandoned;
  const PerfCall call(session, inventory, vcenter, config, metricToName, abandoned);
  const SendCall send = [&](SpecRange range, CallCounts& call_counts) {
    const Queries queries = BuildQueries(mors.subspan(range.first, range.count), vcenter.MetricGroups, *window);
    return call(queries.specs, call_counts);
  };
  const CallLimits limits{static_cast<std::size_t>(config.QueryObjects), kMaxCallElements};
  Result<std::vector<CallPoints>> calls =
      RunCalls(PlanCalls(SpecElements(mors, vcenter.MetricGroups), limits),
               static_cast<std::size_t>(config.QueryConcurrency), send, counts, [&abandoned] { abandoned.Abort(); });
  vcenter::ReleasePerfBuffers();
  return calls;
}

// The calls' failure lines, in the order of the calls; then, once per object type, the property paths whose
// values gave no field in any call.
void ReportFailures(const std::vector<CallPoints>& calls, QueryCounts& counts, vcenter::Reporter& reporter, Log& log) {
  std::map<std::string, UnusableProperties, std::less<>> unusable;
  for (const CallPoints& call : calls) {
    for (const std::string& failure : call.failures) reporter.Report(Error(ErrorKind::kDecode, failure).AtStep(step::kPoints));
    counts.points += call.size();
    for (const auto& [type, paths] : call.unusable) unusable[type].Merge(paths);
  }
  for (const auto& [type, paths] : unusable) {
    if (std::optional<std::string> line = paths.Line(type)) log.err.Println(*line);
  }
}

// The calls' lines in consecutive write requests within the limits, each call's lines freed once they are
// in a request. Every request is sent, also after a refused one; the pass counts as written only when all
// were taken.
void WriteCalls(influx::Client& InfluxDBClient, std::vector<CallPoints> calls, const config::Configuration& config,
                QueryCounts& counts, vcenter::Reporter& reporter, Log& log) {
  const Stopwatch watch;
  influx::BatchPieces pieces(config.InfluxDB.Database, std::string(influx::kSecondPrecision),
                             {static_cast<std::size_t>(config.InfluxDB.BatchSize), influx::kMaxWriteBytes});
  bool all_written = true;
  const auto write = [&] {
    Status written = InfluxDBClient.Write(pieces.current());
    ++counts.write_requests;
    if (!written.ok()) {
      reporter.Report(written.error().AtStep(step::kWrite));
      all_written = false;
    }
    pieces.Next();
  };
  for (CallPoints& call : calls) {
    Status replayed = call.lines.ForEach([&](std::string_view line) {
      if (!pieces.Fits(line.size())) write();
      pieces.Add(line);
    });
    if (!replayed.ok()) {
      reporter.Report(replayed.error().AtStep(step::kWrite));
      all_written = false;
    }
    call = CallPoints();
  }
  write();  // the last, or the one empty request of a pass without points
  counts.write = watch.Elapsed();
  counts.written = all_written;
  if (all_written) log.out.Println("sent data to Influxdb");
}

void CountObjects(const std::vector<MoRef>& mors, QueryCounts& counts) {
  for (const MoRef& ref : mors) {
    if (const std::optional<std::size_t> row = vcenter::FindObjectType(ref.type)) ++counts.objects[*row];
  }
}

}  // namespace

Status Query(const config::VCenter& vcenter, const config::Configuration& config, influx::Client* InfluxDBClient,
             const vcenter::SessionControl& control, vcenter::Reporter& reporter, Log& log, QueryCounts& counts) {
  Stopwatch inventory_watch;
  // Destroying the session logs out, so every return below ends it.
  Result<vcenter::Session> session = vcenter::OpenQuerySession(vcenter, control, log);
  if (!session.ok()) return session.error();
  const vcenter::TagPlan plan = vcenter::TagPlan::Of(config.Tags);
  Result<vcenter::Inventory> inventory =
      vcenter::QueryInventory(*session, vcenter, plan, config.Properties, reporter, log);
  if (inventory.ok() && !plan.categories.empty()) {
    vcenter::AddVsphereTags(vcenter, control, plan.categories, *inventory, reporter);
  }
  counts.inventory = inventory_watch.Elapsed();
  if (!inventory.ok()) return inventory.error();
  vcenter::ReportLeftOutNames(*inventory, vcenter, reporter);
  CountObjects(inventory->mors, counts);
  ReturnFreedMemory();
  const Stopwatch query_watch;
  Result<std::vector<CallPoints>> calls = SendCalls(*session, std::move(*inventory), vcenter, config, counts.perf);
  counts.perf_query = query_watch.Elapsed();
  if (!calls.ok()) return calls.error().AtStep(vcenter::step::kQueryPerf);
  ReturnFreedMemory();
  ReportFailures(*calls, counts, reporter, log);
  if (InfluxDBClient == nullptr) {
    return Error(ErrorKind::kInvalid, "no InfluxDB client").AtStep(step::kNoClient);
  }
  WriteCalls(*InfluxDBClient, std::move(*calls), config, counts, reporter, log);
  return {};
}

}  // namespace vcharvest::collect
