// The pieces of the performance query that need no session: the counter names by key, the sampling
// window, and one query spec per object.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "base/error.h"
#include "base/moref.h"
#include "collect/internal/sampling.h"
#include "config/config.h"
#include "vim/perf_request.h"

namespace vcharvest::collect {

// Counter key to the counter name exactly as configured.
using MetricToName = std::unordered_map<std::int32_t, std::string>;

// Every definition of every group, in list order; a later definition of a key replaces the earlier name.
MetricToName BuildMetricToName(const std::vector<config::MetricGroup>& MetricGroups);

struct Window {
  std::int64_t startTime = 0;  // nanoseconds since the Unix epoch
  std::int64_t endTime = 0;
};

// Ends one second before `now_nanos` and spans `Interval` seconds. Fails (kInvalid) when the window
// reaches outside the 64-bit nanosecond clock.
Result<Window> SamplingWindow(std::int64_t now_nanos, std::int64_t Interval);

// One query spec per reference of `mors`, in order, each viewing the metric ids of its type held here:
// keep the value alive (it may move, not be copied) while the request is built. Each spec asks for the
// intervalId `sampling` chose for its type, else for its row's (vcenter/object_types.h).
struct Queries {
  std::map<std::string, std::vector<vim::PerfMetricId>, std::less<>> ids_by_type;
  std::vector<vim::PerfQuerySpec> specs;

  Queries() = default;
  Queries(Queries&&) = default;
  Queries& operator=(Queries&&) = default;
  Queries(const Queries&) = delete;
  Queries& operator=(const Queries&) = delete;
};

Queries BuildQueries(std::span<const MoRef> mors, const std::vector<config::MetricGroup>& MetricGroups,
                     const Window& window, const SamplingByType& sampling = {});

// The XML elements of the query spec of each reference of `mors`, in order (vim::QuerySpecElements),
// without building the specs: what the planning of the calls needs of a large inventory.
std::vector<std::size_t> SpecElements(std::span<const MoRef> mors, const std::vector<config::MetricGroup>& MetricGroups,
                                      const SamplingByType& sampling = {});

}  // namespace vcharvest::collect
