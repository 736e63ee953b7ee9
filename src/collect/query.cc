#include "collect/query.h"

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "base/log.h"
#include "base/memory.h"
#include "collect/assemble.h"
#include "collect/calls.h"
#include "collect/perf_query.h"
#include "influx/pieces.h"
#include "net/http.h"
#include "vcenter/query_inventory.h"
#include "vim/perf_answer.h"
#include "vim/perf_request.h"
#include "vim/soap.h"

namespace vcharvest::collect {
namespace {

class Stopwatch {
 public:
  std::chrono::nanoseconds Elapsed() const { return std::chrono::steady_clock::now() - start_; }

 private:
  std::chrono::steady_clock::time_point start_ = std::chrono::steady_clock::now();
};

// The answer of a call and its decoded form. The calls of one thread read into the same buffers, which keep
// their pages from one call to the next instead of taking fresh ones from the system for every answer; the
// worker threads' go with them, the calling thread's are freed once the query ends.
struct CallBuffers {
  std::string envelope;
  vim::PerfAnswer answer;

  static CallBuffers& OfThisThread() {
    thread_local CallBuffers buffers;
    return buffers;
  }
};

// One call of the query: its request built and sent, its answer decoded and turned into points, each
// dropped as soon as the next step has what it needs.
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
    Result<std::string> request = vim::BuildQueryPerf(session_.content().perfManager, specs);
    if (!request.ok()) return request.error();
    counts.request_bytes = EnvelopeBytes() + request->size();
    CallBuffers& buffers = CallBuffers::OfThisThread();
    Status sent = session_.client().CallInto(std::move(*request), buffers.envelope, &abandoned_);
    counts.answer_bytes = buffers.envelope.size();  // a refusal's too
    if (!sent.ok()) return sent.error();
    if (Status decoded = vim::DecodeQueryPerf(buffers.envelope, buffers.answer); !decoded.ok()) {
      return decoded.error();
    }
    counts.series = buffers.answer.series.size();
    // An assembler of its own: its caches are not shared between the calls in flight.
    Assembler assembler(metricToName_, inventory_, config_.Domain, vcenter_.Hostname);
    return AssembleCall(assembler, buffers.answer, specs, renderer_);
  }

 private:
  // The SOAP envelope's bytes around the operation element.
  static std::size_t EnvelopeBytes() {
    static const std::size_t bytes = vim::Envelope("").size();
    return bytes;
  }

  vcenter::Session& session_;
  const vcenter::Inventory& inventory_;
  const config::VCenter& vcenter_;
  const config::Configuration& config_;
  const MetricToName& metricToName_;
  const net::AbortSignal& abandoned_;
  const influx::LineRenderer renderer_{influx::kSecondPrecision};
};

// The points of every call in the order of the query specs, up to QueryConcurrency calls in flight on the
// session at once. The window is read once: every call asks for the same samples.
Result<std::vector<CallPoints>> SendCalls(vcenter::Session& session, const vcenter::Inventory& inventory,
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
  CallBuffers::OfThisThread() = CallBuffers();
  return calls;
}

// The points of every call, or nothing when the query failed (logged here).
std::optional<std::vector<CallPoints>> RequestPoints(vcenter::Session& session, const vcenter::Inventory& inventory,
                                                     const config::VCenter& vcenter,
                                                     const config::Configuration& config, CallCounts& counts,
                                                     Log& log) {
  Result<std::vector<CallPoints>> calls = SendCalls(session, inventory, vcenter, config, counts);
  if (!calls.ok()) {
    log.err.Println("Could not request perfs from vcenter: " + vcenter.Hostname);
    log.err.Println("Error: ", calls.error());
    return std::nullopt;
  }
  return std::move(*calls);
}

// The calls' failure lines, in the order of the calls.
void LogFailures(const std::vector<CallPoints>& calls, QueryCounts& counts, Log& log) {
  for (const CallPoints& call : calls) {
    for (const std::string& failure : call.failures) log.err.Println(failure);
    counts.points += call.size();
  }
}

// The calls' lines in consecutive write requests within the limits, each call's text freed once it is in
// a request. Every request is sent, also after a refused one; the pass counts as written only when all
// were taken.
void WriteCalls(influx::Client& InfluxDBClient, std::vector<CallPoints> calls, const config::Configuration& config,
                QueryCounts& counts, Log& log) {
  const Stopwatch watch;
  influx::BatchPieces pieces(config.InfluxDB.Database, std::string(influx::kSecondPrecision),
                             {static_cast<std::size_t>(config.InfluxDB.BatchSize), influx::kMaxWriteBytes});
  bool all_written = true;
  const auto write = [&](const influx::Batch& batch) {
    Status written = InfluxDBClient.Write(batch);
    ++counts.write_requests;
    if (!written.ok()) {
      log.err.Println(written.error());
      all_written = false;
    }
  };
  for (CallPoints& call : calls) {
    for (std::size_t i = 0; i < call.size(); ++i) {
      const std::string_view line = call.Line(i);
      if (!pieces.Fits(line.size())) write(pieces.Take());
      pieces.Add(line);
    }
    call = CallPoints();
  }
  write(pieces.Take());  // the last, or the one empty request of a pass without points
  counts.write = watch.Elapsed();
  counts.written = all_written;
  if (all_written) log.out.Println("sent data to Influxdb");
}

void CountObjects(const std::vector<MoRef>& mors, QueryCounts& counts) {
  for (const MoRef& ref : mors) {
    if (ref.type == "VirtualMachine") ++counts.vms;
    if (ref.type == "HostSystem") ++counts.hosts;
  }
}

}  // namespace

QueryCounts Query(const config::VCenter& vcenter, const config::Configuration& config,
                  influx::Client* InfluxDBClient, const vcenter::SessionControl& control, Log& log) {
  QueryCounts counts;
  Stopwatch inventory_watch;
  // Destroying the session logs out, so every return below ends it.
  std::optional<vcenter::Session> session = vcenter::OpenQuerySession(vcenter, control, log);
  if (!session) return counts;
  std::optional<vcenter::Inventory> inventory = vcenter::QueryInventory(*session, vcenter, log);
  counts.inventory = inventory_watch.Elapsed();
  if (!inventory) return counts;
  CountObjects(inventory->mors, counts);
  ReturnFreedMemory();
  const Stopwatch query_watch;
  std::optional<std::vector<CallPoints>> calls = RequestPoints(*session, *inventory, vcenter, config, counts.perf, log);
  counts.perf_query = query_watch.Elapsed();
  if (!calls) return counts;
  inventory.reset();  // the points carry everything the write needs
  ReturnFreedMemory();
  LogFailures(*calls, counts, log);
  if (InfluxDBClient == nullptr) {
    log.err.Println("No InfluxDB client, nothing written for vcenter: " + vcenter.Hostname);
    return counts;
  }
  WriteCalls(*InfluxDBClient, std::move(*calls), config, counts, log);
  return counts;
}

}  // namespace vcharvest::collect
