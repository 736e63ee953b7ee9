// The collection pass of one vCenter: discovery, summaries and names, the performance query in bounded
// calls, the points and their write in bounded requests.
#pragma once

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "base/error.h"
#include "base/log.h"
#include "config/config.h"
#include "influx/client.h"
#include "vcenter/failures.h"
#include "vcenter/object_types.h"
#include "vcenter/session.h"

namespace vcharvest::collect {

// The steps of the query that are collect's own (the others are vcenter's, vcenter/failures.h).
namespace step {
// Not fatal: a point that cannot be made, or a part of an answer left out.
inline constexpr std::string_view kPoints = "points";
// No InfluxDB client: nothing is written.
inline constexpr std::string_view kNoClient = "influx_client";
// Not fatal: a refused write request.
inline constexpr std::string_view kWrite = "write";
// Not fatal: the self-metrics point cannot be made or its write was refused.
inline constexpr std::string_view kSelfMetrics = "self_metrics";
}  // namespace step

// The write requests of one vCenter in flight at once: InfluxDB takes concurrent writes on several cores.
inline constexpr std::size_t kWritesInFlight = 4;

// What the calls of one vCenter's query cost, for the pass's own figures.
struct CallCounts {
  std::size_t calls = 0;          // calls sent, refused ones included
  std::size_t split_calls = 0;    // calls refused for a limit and sent again as two halves
  std::uint64_t request_bytes = 0;
  std::uint64_t answer_bytes = 0;  // of the answers that are no fault
  std::size_t series = 0;  // the answers' series (one counter and instance of one object each)
};

// What one vCenter's pass cost, for the pass's own figures; what was not reached stays 0.
struct QueryCounts {
  std::array<std::size_t, vcenter::kObjectTypes.size()> objects{};  // the objects the query asked for, per row
  CallCounts perf;                 // the QueryPerf calls
  std::size_t points = 0;          // points made for the vCenter's batch
  std::size_t write_requests = 0;  // write requests sent, refused ones included
  bool written = false;            // the query succeeded and InfluxDB took every write request
  std::chrono::nanoseconds inventory{0};   // from the session's opening to the names of the objects
  std::chrono::nanoseconds perf_query{0};  // every QueryPerf call, its answer turned into points
  std::chrono::nanoseconds write{0};       // every write request
};

// The query of one vCenter, its figures in `counts`. A failure that ends it is returned, named by its step
// (connect, discovery, "queryperf", "influx_client" when the client is null: nothing is written); those
// after which it goes on (a skipped container view, a point that cannot be made, a refused write request)
// go to `reporter` as they happen. Progress and debug lines go to `log`.
Status Query(const config::VCenter& vcenter, const config::Configuration& config, influx::Client* InfluxDBClient,
             const vcenter::SessionControl& control, vcenter::Reporter& reporter, Log& log, QueryCounts& counts);

}  // namespace vcharvest::collect
