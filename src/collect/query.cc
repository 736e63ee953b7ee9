#include "collect/query.h"

#include <malloc.h>

#include <cstdint>
#include <optional>
#include <string>
#include <utility>

#include "base/log.h"
#include "collect/assemble.h"
#include "collect/perf_query.h"
#include "vcenter/query_inventory.h"
#include "vim/perf_answer.h"
#include "vim/perf_request.h"

namespace vcharvest::collect {
namespace {

// Hands the pages of freed memory back to the system. The answers of a large inventory are read into
// strings grown by doubling and parsed into trees; once they are freed their pages stay with the process
// (the allocator returns only the top of its heap), and the next phase's large buffers do not fit in the
// holes they leave, so without this the phases' peaks add up.
void ReleaseFreedMemory() { malloc_trim(0); }

// Builds and sends the one QueryPerf of the pass and returns the whole answer envelope; the query
// specs are dropped on return, the request as soon as its document is made.
Result<std::string> SendQueryPerf(vcenter::Session& session, const vcenter::Inventory& inventory,
                                  const config::VCenter& vcenter, std::int64_t Interval) {
  Result<Window> window = SamplingWindow(NowNanos(), Interval);
  if (!window.ok()) return window.error();
  Queries queries = BuildQueries(inventory.mors, vcenter.MetricGroups, *window);
  Result<std::string> request = vim::BuildQueryPerf(session.content().perfManager, queries.specs);
  if (!request.ok()) return request.error();
  return session.client().Call(std::move(*request));
}

// The decoded answer; the envelope, which can run to tens of megabytes, is dropped before points are made.
Result<vim::PerfAnswer> RequestPerfs(vcenter::Session& session, const vcenter::Inventory& inventory,
                                     const config::VCenter& vcenter, std::int64_t Interval) {
  Result<std::string> envelope = SendQueryPerf(session, inventory, vcenter, Interval);
  if (!envelope.ok()) return envelope.error();
  return vim::DecodeQueryPerf(*envelope);
}

// The batch of the vCenter's points, or nothing when the performance query failed (logged here).
std::optional<influx::Batch> CollectPoints(vcenter::Session& session, const vcenter::Inventory& inventory,
                                           const config::VCenter& vcenter, const config::Configuration& config,
                                           Log& log) {
  MetricToName metricToName = BuildMetricToName(vcenter.MetricGroups);
  Result<vim::PerfAnswer> answer = RequestPerfs(session, inventory, vcenter, config.Interval);
  if (!answer.ok()) {
    log.err.Println("Could not request perfs from vcenter: " + vcenter.Hostname);
    log.err.Println("Error: ", answer.error());
    return std::nullopt;
  }
  ReleaseFreedMemory();
  influx::Batch bp(config.InfluxDB.Database, "s");
  Assembler assembler(metricToName, inventory, config.Domain, vcenter.Hostname);
  AddPoints(assembler, *answer, bp, log);
  return bp;
}

void WriteBatch(influx::Client* InfluxDBClient, const influx::Batch& bp, const config::VCenter& vcenter, Log& log) {
  if (InfluxDBClient == nullptr) {
    log.err.Println("No InfluxDB client, nothing written for vcenter: " + vcenter.Hostname);
    return;
  }
  Status written = InfluxDBClient->Write(bp);
  if (written.ok()) {
    log.out.Println("sent data to Influxdb");
  } else {
    log.err.Println(written.error());
  }
}

}  // namespace

void Query(const config::VCenter& vcenter, const config::Configuration& config, influx::Client* InfluxDBClient,
           Log& log) {
  // Destroying the session logs out, so every return below ends it.
  std::optional<vcenter::Session> session = vcenter::OpenQuerySession(vcenter, log);
  if (!session) return;
  std::optional<vcenter::Inventory> inventory = vcenter::QueryInventory(*session, vcenter, log);
  if (!inventory) return;
  ReleaseFreedMemory();
  std::optional<influx::Batch> bp = CollectPoints(*session, *inventory, vcenter, config, log);
  if (!bp) return;
  inventory.reset();  // the points carry everything the write needs
  WriteBatch(InfluxDBClient, *bp, vcenter, log);
}

}  // namespace vcharvest::collect
