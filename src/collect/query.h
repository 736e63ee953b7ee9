// The collection pass of one vCenter: discovery, summaries and names, the performance query in bounded
// calls, the points and their write in bounded requests.
#pragma once

#include <chrono>
#include <cstddef>

#include "base/log.h"
#include "collect/calls.h"
#include "config/config.h"
#include "influx/client.h"
#include "vcenter/session.h"

namespace vcharvest::collect {

// What one vCenter's pass cost, for the pass's own figures; what was not reached stays 0.
struct QueryCounts {
  std::size_t vms = 0;             // virtual machines and hosts the query asked for
  std::size_t hosts = 0;
  CallCounts perf;                 // the QueryPerf calls
  std::size_t points = 0;          // points made for the vCenter's batch
  std::size_t write_requests = 0;  // write requests sent, refused ones included
  bool written = false;            // the query succeeded and InfluxDB took every write request
  std::chrono::nanoseconds inventory{0};   // from the session's opening to the names of the objects
  std::chrono::nanoseconds perf_query{0};  // every QueryPerf call, its answer turned into points
  std::chrono::nanoseconds write{0};       // every write request
};

// Everything is logged; a failure ends the work for this vCenter only. A null client writes nothing.
QueryCounts Query(const config::VCenter& vcenter, const config::Configuration& config,
                  influx::Client* InfluxDBClient, const vcenter::SessionControl& control, Log& log);

}  // namespace vcharvest::collect
