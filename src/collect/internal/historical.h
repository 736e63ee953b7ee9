// The pieces of a query at a historical interval: which interval, and what one series gives.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "vim/perf_answer.h"
#include "vim/types.h"

namespace vcharvest::collect {

// The sampling period (seconds) of the shortest enabled interval; nullopt when none is enabled.
std::optional<std::int32_t> ShortestEnabledPeriod(std::span<const vim::PerfInterval> intervals);

// A sample with the time the vCenter gave it.
struct TimedSample {
  std::int64_t value = 0;
  std::int64_t unix_seconds = 0;
  bool operator==(const TimedSample&) const = default;
};

// The latest sample of a series that is not -1, with its time stamp (sample i was taken at times[i]); nullopt
// when every sample is -1 or there is none. Samples beyond the time stamps have no time and are not read.
std::optional<TimedSample> LatestSample(std::span<const std::int64_t> samples, std::span<const std::int64_t> times);

// The latest samples of one entity's series that share a sample time: the points of that time.
struct SampleTimeGroup {
  std::int64_t unix_seconds = 0;
  struct Value {
    const vim::PerfSeries* series;
    std::int64_t value;
  };
  std::vector<Value> values;  // in the order of the entity's series
};

// Each series of `entity` reduced to its latest sample (LatestSample with the entity's sample times), the
// series grouped by that sample's time, the groups in time order; series without such a sample are left out.
std::vector<SampleTimeGroup> GroupLatestByTime(const vim::PerfAnswer& answer, const vim::PerfEntityMetric& entity);

}  // namespace vcharvest::collect
