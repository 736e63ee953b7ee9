/*
 * Chooses the shortest usable sampling period and the last usable sample of a series, with no
 * value when nothing qualifies.
 */
#include "collect/historical.h"

#include <algorithm>

namespace vcharvest::collect {

std::optional<std::int32_t> ShortestEnabledPeriod(std::span<const vim::PerfInterval> intervals) {
  std::optional<std::int32_t> shortest;
  for (const vim::PerfInterval& interval : intervals) {
    if (interval.enabled && interval.samplingPeriod > 0 && (!shortest || interval.samplingPeriod < *shortest)) {
      shortest = interval.samplingPeriod;
    }
  }
  return shortest;
}

std::optional<TimedSample> LatestSample(std::span<const std::int64_t> samples, std::span<const std::int64_t> times) {
  // Starts at the shorter span's end, ignoring an unpaired tail: samples 5, 7, -1 at times 10, 20,
  // 30 give 7 at 20.
  for (std::size_t i = std::min(samples.size(), times.size()); i-- > 0;) {
    if (samples[i] != -1) return TimedSample{samples[i], times[i]};
  }
  return std::nullopt;
}

}  // namespace vcharvest::collect
