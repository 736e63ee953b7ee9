// The pass's own figures: one point per vCenter and pass that says what the pass cost and whether the
// vCenter's points were written, so that a failing vCenter shows in the graphs instead of leaving a gap.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

#include "base/error.h"
#include "base/log.h"
#include "collect/query.h"
#include "config/config.h"
#include "influx/client.h"
#include "influx/point.h"
#include "vcenter/failures.h"

namespace vcharvest::collect {

inline constexpr std::string_view kSelfMetricsMeasurement = "vcharvest";

// The counter resolution of one vCenter, the first phase of the pass.
struct Resolution {
  std::string failed;                    // the step that failed (Error::parts().step); empty once resolved
  std::chrono::nanoseconds duration{0};  // its session, the catalogue and the Logout
};

// Writes the vCenter's point, stamped now, in a request of its own at second precision: measurement
// "vcharvest", tag "host" (the vCenter's Hostname without Domain, as on its object points), integer fields:
//   vms, hosts        the virtual machines and hosts the query asked for (the count fields of the object
//                     type table, vcenter/object_types.h)
//   series            the series the QueryPerf answers carried
//   points            the points made for the vCenter's write requests (this one not included)
//   queryperf_calls   QueryPerf calls sent, refused ones and the halves of split ones included
//   request_bytes, answer_bytes   the SOAP bodies of those calls, sent and received
//   resolution_ms     the counter resolution
//   discovery_ms      the query session's login, discovery, summaries and names
//   query_ms          the QueryPerf calls, their answers turned into points
//   write_ms          the write requests of the vCenter's points
//   ok                1 when `failed` is empty: the counters were resolved, the query succeeded and InfluxDB
//                     took every write request of the vCenter's points; else 0
// and, only when ok is 0, the string field
//   failed            `failed`: the step of the pass that failed
// Durations are whole milliseconds; whatever the pass did not reach is 0. A point that cannot be made or
// a refused write goes to `reporter`, at step "self_metrics".
void WriteSelfMetrics(influx::Client& client, const config::VCenter& vcenter, const config::Configuration& config,
                      const Resolution& resolution, const QueryCounts& counts, std::string_view failed,
                      vcenter::Reporter& reporter);

}  // namespace vcharvest::collect
