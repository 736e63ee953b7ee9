#include "collect/query.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "base/log.h"
#include "base/memory.h"
#include "collect/internal/assemble.h"
#include "collect/internal/calls.h"
#include "collect/internal/missing_series.h"
#include "collect/internal/perf_query.h"
#include "collect/internal/sampling.h"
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
  // `abandoned` ends the calls in flight once the query has failed; with `note_series`, each call notes
  // the counters of its series by object type (CallPoints::seen).
  PerfCall(vcenter::Session& session, const vcenter::Inventory& inventory, const config::VCenter& vcenter,
           const config::Configuration& config, const MetricToName& metricToName, const net::AbortSignal& abandoned,
           bool note_series)
      : session_(session),
        inventory_(inventory),
        vcenter_(vcenter),
        config_(config),
        metricToName_(metricToName),
        abandoned_(abandoned),
        note_series_(note_series) {}

  Result<CallPoints> operator()(std::span<const vim::PerfQuerySpec> specs, Sampling sampling,
                                CallCounts& counts) const {
    vim::CallBytes bytes;
    Result<const vim::PerfAnswer*> answer = vcenter::QueryPerf(session_, specs, bytes, &abandoned_);
    counts.request_bytes = bytes.request;
    counts.answer_bytes = bytes.answer;
    if (!answer.ok()) return answer.error();
    counts.series = (*answer)->series.size();
    // An assembler of its own: its caches are not shared between the calls in flight.
    Assembler assembler = NewAssembler();
    CallPoints call = AssembleCall(assembler, **answer, specs, renderer_, sampling);
    if (note_series_) {
      for (const vim::PerfEntityMetric& entity : (*answer)->entities) {
        call.seen[entity.entity.type].Add(**answer, entity);
      }
    }
    return call;
  }

  // The property points of the objects of `mors` whose property values go on no point of a call: those of
  // the types `sampling` does not query or queries at a historical interval.
  CallPoints PropertyPoints(std::span<const MoRef> mors, const SamplingByType& sampling) const {
    CallPoints call;
    Assembler assembler = NewAssembler();
    const PointSink add = RenderInto(call, renderer_);
    for (const MoRef& ref : mors) {
      const auto chosen = sampling.find(ref.type);
      if (chosen == sampling.end() || chosen->second.sampling == Sampling::kHistorical) {
        assembler.PropertyPoint(ref, add);
      }
    }
    call.unusable = std::move(assembler.unusable());
    return call;
  }

 private:
  Assembler NewAssembler() const { return Assembler(metricToName_, inventory_, config_.Domain, vcenter_.Hostname); }

  vcenter::Session& session_;
  const vcenter::Inventory& inventory_;
  const config::VCenter& vcenter_;
  const config::Configuration& config_;
  const MetricToName& metricToName_;
  const net::AbortSignal& abandoned_;
  const bool note_series_;
  const influx::LineRenderer renderer_{influx::kSecondPrecision};
};

// The realtime window and, when some type needs it, the historical one. Each is read once: every call of a
// class asks for the same samples.
struct Windows {
  Window realtime;
  Window historical;
};

Result<Windows> SamplingWindows(const config::Configuration& config, bool historical) {
  const std::int64_t now = NowNanos();
  Windows windows;
  Result<Window> realtime = SamplingWindow(now, config.Interval);
  if (!realtime.ok()) return realtime.error();
  windows.realtime = *realtime;
  if (historical) {
    Result<Window> lookback = SamplingWindow(now, config.HistoricalLookback);
    if (!lookback.ok()) return lookback.error();
    windows.historical = *lookback;
  }
  return windows;
}

// How many objects of each class lead `mors` once OrderForCalls has run: the realtime ones, then the
// historical ones.
struct CallOrder {
  std::size_t realtime = 0;
  std::size_t historical = 0;
};

// Puts the objects queried at the realtime interval first and those at a historical one after them, each
// in discovery order, and drops the objects of the types that are not queried.
CallOrder OrderForCalls(std::vector<MoRef>& mors, const SamplingByType& sampling) {
  const auto sampled_as = [&sampling](Sampling wanted) {
    return [&sampling, wanted](const MoRef& ref) {
      const auto chosen = sampling.find(ref.type);
      return chosen != sampling.end() && chosen->second.sampling == wanted;
    };
  };
  // A pass of machines and hosts alone is in order already: no buffer for the partition.
  const auto part = [](auto first, auto last, auto predicate) {
    return std::is_partitioned(first, last, predicate) ? std::partition_point(first, last, predicate)
                                                       : std::stable_partition(first, last, predicate);
  };
  const auto realtime_end = part(mors.begin(), mors.end(), sampled_as(Sampling::kRealtime));
  const auto historical_end = part(realtime_end, mors.end(), sampled_as(Sampling::kHistorical));
  CallOrder order{static_cast<std::size_t>(realtime_end - mors.begin()),
                  static_cast<std::size_t>(historical_end - realtime_end)};
  mors.erase(historical_end, mors.end());
  return order;
}

// The points of every call in the order of the query specs, up to QueryConcurrency calls in flight on the
// session at once, and last the property points that no call's points carry. Realtime and historical
// specs never share a call. The inventory goes once the calls are done: the points carry everything the
// write needs.
Result<std::vector<CallPoints>> SendCalls(vcenter::Session& session, vcenter::Inventory inventory,
                                          const config::VCenter& vcenter, const config::Configuration& config,
                                          const SamplingByType& sampling, bool note_series, CallCounts& counts) {
  const MetricToName metricToName = BuildMetricToName(vcenter.MetricGroups);
  net::AbortSignal abandoned;
  const PerfCall call(session, inventory, vcenter, config, metricToName, abandoned, note_series);
  CallPoints properties = call.PropertyPoints(inventory.mors, sampling);

  const CallOrder order = OrderForCalls(inventory.mors, sampling);
  Result<Windows> windows = SamplingWindows(config, order.historical > 0);
  if (!windows.ok()) return windows.error();
  // Each call builds the specs of its own objects: a large inventory's would run to megabytes.
  const std::span<const MoRef> mors(inventory.mors);
  const SendCall send = [&](SpecRange range, CallCounts& call_counts) {
    const bool historical = range.count > 0 && range.first >= order.realtime;
    const Queries queries = BuildQueries(mors.subspan(range.first, range.count), vcenter.MetricGroups,
                                         historical ? windows->historical : windows->realtime, sampling);
    return call(queries.specs, historical ? Sampling::kHistorical : Sampling::kRealtime, call_counts);
  };
  const CallLimits limits{static_cast<std::size_t>(config.QueryObjects), kMaxCallElements};
  const std::size_t class_ends[] = {order.realtime, order.realtime + order.historical};
  Result<std::vector<CallPoints>> calls =
      RunCalls(PlanCallsByClass(SpecElements(mors, vcenter.MetricGroups, sampling), class_ends, limits),
               static_cast<std::size_t>(config.QueryConcurrency), send, counts, [&abandoned] { abandoned.Abort(); });
  vcenter::ReleasePerfBuffers();
  if (calls.ok()) calls->push_back(std::move(properties));
  return calls;
}

// The sampling of the vCenter's queried types, asked on the session; the types that cannot be queried
// reported (the pass goes on without their counters).
Result<SamplingByType> SamplingOfPass(vcenter::Session& session, const vcenter::Inventory& inventory,
                                      const config::VCenter& vcenter, vcenter::Reporter& reporter) {
  const SamplingQuestions ask{
      [&session](const MoRef& entity) { return vcenter::ProviderSummary(session, entity); },
      [&session] { return vcenter::HistoricalIntervals(session); }};
  Result<PassSampling> chosen = ChooseSampling(inventory.mors, vcenter.MetricGroups, ask);
  if (!chosen.ok()) return chosen.error();
  for (const std::string& type : chosen->without_interval) {
    reporter.Report(Error(ErrorKind::kInvalid, "Counters of " + type +
                                                   " not queried: the vCenter keeps no realtime statistics of it "
                                                   "and has no enabled historical interval")
                        .AtStep(step::kPoints));
  }
  return std::move(chosen->types);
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

// Debug: once per queried type, the configured counters that gave no series in any call.
void ReportMissingSeries(const std::vector<CallPoints>& calls, const SamplingByType& sampling,
                         const std::vector<config::MetricGroup>& MetricGroups, Log& log) {
  for (const auto& [type, chosen] : sampling) {
    SeriesSeen seen;
    for (const CallPoints& call : calls) {
      if (const auto noted = call.seen.find(type); noted != call.seen.end()) seen.Merge(noted->second);
    }
    std::vector<config::MetricDef> metrics;
    for (const config::MetricGroup& group : MetricGroups) {
      if (group.ObjectType == type) metrics.insert(metrics.end(), group.Metrics.begin(), group.Metrics.end());
    }
    if (std::optional<std::string> line = MissingSeriesLine(type, metrics, seen)) log.out.Println(*line);
  }
}

// The write requests of one vCenter in flight at once, at most kWritesInFlight, each on a thread of its own:
// the next request's body is made while the earlier ones are on their way. Each request starts only once the
// one before it has its whole body on its way, so that the server receives them in order, and as soon as any
// earlier one has ended: the server may finish them in another order, and a place left idle behind a slow
// request costs the whole pass time. Outcomes are taken in the order sent; an ended request's body is given
// back at once. When the system refuses a thread, the write runs on the caller's thread.
class WritesInFlight {
 public:
  // `outcome` takes every request's outcome, on the caller's thread, in the order they were sent.
  using Outcome = std::function<void(const Status&)>;
  WritesInFlight(influx::Client& client, influx::BatchPieces& pieces, Outcome outcome)
      : client_(client), pieces_(pieces), outcome_(std::move(outcome)) {}
  WritesInFlight(const WritesInFlight&) = delete;
  WritesInFlight& operator=(const WritesInFlight&) = delete;
  ~WritesInFlight() { Finish(); }

  // Sends the pieces' current batch, taken from them, once a place in flight is free.
  void Send() {
    {
      std::unique_lock lock(mutex_);
      ended_.wait(lock, [this] { return running_ < kWritesInFlight; });
      ++running_;
    }
    GiveBackEnded();
    if (!flying_.empty()) flying_.back()->sent.wait(false);
    auto write = std::make_unique<Write>(pieces_.Take());
    Write& started = *write;
    flying_.push_back(std::move(write));
    const auto run = [this, &started] {
      Status status = client_.Write(started.batch, &started.sent);
      started.sent.store(true);
      started.sent.notify_all();
      const std::lock_guard lock(mutex_);
      started.status = std::move(status);
      started.ended = true;
      --running_;
      ended_.notify_all();
    };
    try {
      started.thread = std::thread(run);
    } catch (const std::system_error&) {
      run();
    }
  }

  // Waits for every request and takes their outcomes.
  void Finish() {
    for (const std::unique_ptr<Write>& write : flying_) {
      if (write->thread.joinable()) write->thread.join();
    }
    GiveBackEnded();
  }

 private:
  struct Write {
    explicit Write(influx::Batch taken) : batch(std::move(taken)) {}
    influx::Batch batch;
    std::atomic<bool> sent{false};  // its body on its way, or its request ended
    std::thread thread;
    // Set by its thread under mutex_.
    Status status;
    bool ended = false;
    bool given_back = false;  // its batch recycled
  };

  // Gives back the bodies of the requests that ended and takes the outcomes that are next in order.
  void GiveBackEnded() {
    for (const std::unique_ptr<Write>& write : flying_) {
      if (write->given_back || !EndedUnderLock(*write)) continue;
      if (write->thread.joinable()) write->thread.join();
      pieces_.Recycle(std::move(write->batch));
      write->given_back = true;
    }
    while (!flying_.empty() && flying_.front()->given_back) {
      outcome_(flying_.front()->status);
      flying_.pop_front();
    }
  }

  bool EndedUnderLock(const Write& write) {
    const std::lock_guard lock(mutex_);
    return write.ended;
  }

  influx::Client& client_;
  influx::BatchPieces& pieces_;
  const Outcome outcome_;
  std::deque<std::unique_ptr<Write>> flying_;  // in the order sent, until their outcomes are taken
  std::mutex mutex_;
  std::condition_variable ended_;
  std::size_t running_ = 0;  // requests whose threads have not ended
};

// The calls' lines in consecutive write requests within the limits, each call's lines freed once they are
// in a request, several requests in flight at once (WritesInFlight). Every request is sent, also after a
// refused one; the refusals are reported in the order of the requests; the pass counts as written only
// when all were taken.
void WriteCalls(influx::Client& InfluxDBClient, std::vector<CallPoints> calls, const config::Configuration& config,
                QueryCounts& counts, vcenter::Reporter& reporter, Log& log) {
  const Stopwatch watch;
  influx::BatchPieces pieces(config.InfluxDB.Database, std::string(influx::kSecondPrecision),
                             {static_cast<std::size_t>(config.InfluxDB.BatchSize), influx::kMaxWriteBytes});
  bool all_written = true;
  WritesInFlight writes(InfluxDBClient, pieces, [&](const Status& written) {
    if (!written.ok()) {
      reporter.Report(written.error().AtStep(step::kWrite));
      all_written = false;
    }
  });
  // The batch is the pieces' current one, which Send takes over.
  const auto write = [&](const influx::Batch&) {
    ++counts.write_requests;
    writes.Send();
  };
  for (CallPoints& call : calls) {
    Status replayed = pieces.AddHeld(call.lines, write);
    if (!replayed.ok()) {
      reporter.Report(replayed.error().AtStep(step::kWrite));
      all_written = false;
    }
    call = CallPoints();
  }
  write(pieces.current());  // the last, or the one empty request of a pass without points
  writes.Finish();
  counts.write = watch.Elapsed();
  counts.written = all_written;
  if (all_written) log.out.Println("sent data to Influxdb");
}

// The objects of the types the query asks for, by row.
void CountObjects(const std::vector<MoRef>& mors, const SamplingByType& sampling, QueryCounts& counts) {
  for (const MoRef& ref : mors) {
    if (!sampling.contains(ref.type)) continue;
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
  ReturnFreedMemory();
  const Stopwatch query_watch;
  Result<SamplingByType> sampling = SamplingOfPass(*session, *inventory, vcenter, reporter);
  if (!sampling.ok()) {
    counts.perf_query = query_watch.Elapsed();
    return sampling.error().AtStep(vcenter::step::kQueryPerf);
  }
  CountObjects(inventory->mors, *sampling, counts);
  Result<std::vector<CallPoints>> calls =
      SendCalls(*session, std::move(*inventory), vcenter, config, *sampling, log.debug, counts.perf);
  counts.perf_query = query_watch.Elapsed();
  if (!calls.ok()) return calls.error().AtStep(vcenter::step::kQueryPerf);
  ReturnFreedMemory();
  ReportFailures(*calls, counts, reporter, log);
  if (log.debug) ReportMissingSeries(*calls, *sampling, vcenter.MetricGroups, log);
  if (InfluxDBClient == nullptr) {
    return Error(ErrorKind::kInvalid, "no InfluxDB client").AtStep(step::kNoClient);
  }
  WriteCalls(*InfluxDBClient, std::move(*calls), config, counts, reporter, log);
  return {};
}

}  // namespace vcharvest::collect
