/*
 * Prepares a query at a historical interval and sorts out its answer. ShortestEnabledPeriod picks
 * the period, while GroupLatestByTime has LatestSample cut each series to its newest usable sample
 * and files it under that sample's time, because the series of one entity may end at different
 * times.
 */
#include "collect/internal/historical.h"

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
  // The decrement follows the test, so the walk starts at the last index both spans have and ends
  // after 0: with 5 samples and 3 times it reads 2, 1, 0.
  for (std::size_t i = std::min(samples.size(), times.size()); i-- > 0;) {
    if (samples[i] != -1) return TimedSample{samples[i], times[i]};
  }
  return std::nullopt;
}

std::vector<SampleTimeGroup> GroupLatestByTime(const vim::PerfAnswer& answer, const vim::PerfEntityMetric& entity) {
  std::vector<SampleTimeGroup> groups;
  const std::span<const std::int64_t> times = answer.TimesOf(entity);
  for (const vim::PerfSeries& series : answer.SeriesOf(entity)) {
    const std::optional<TimedSample> latest = LatestSample(answer.SamplesOf(series), times);
    if (!latest) continue;
    // Inserting at the lower bound keeps the groups sorted and each time unique. Latest times 300,
    // 100, 300 give the groups 100 and 300, the second holding the first and third series.
    auto group = std::lower_bound(groups.begin(), groups.end(), latest->unix_seconds,
                                  [](const SampleTimeGroup& g, std::int64_t t) { return g.unix_seconds < t; });
    if (group == groups.end() || group->unix_seconds != latest->unix_seconds) {
      group = groups.insert(group, SampleTimeGroup{latest->unix_seconds, {}});
    }
    // Only a pointer to the series is kept, so the groups are usable only while that series
    // exists.
    group->values.push_back({&series, latest->value});
  }
  return groups;
}

}  // namespace vcharvest::collect
