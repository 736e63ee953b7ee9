#include "collect/historical.h"

#include <cstdint>
#include <optional>
#include <vector>

#include <gtest/gtest.h>

namespace vcharvest::collect {
namespace {

TEST(LatestSampleTest, TheLastSampleWithAValueAtItsOwnTime) {
  struct Case {
    const char* name;
    std::vector<std::int64_t> samples;
    std::vector<std::int64_t> times;
    std::optional<TimedSample> want;
  };
  const Case cases[] = {
      {"the last", {5, 7}, {300, 600}, TimedSample{7, 600}},
      {"the last is no value", {5, 7, -1}, {300, 600, 900}, TimedSample{7, 600}},
      {"only the first has a value", {4, -1, -1}, {300, 600, 900}, TimedSample{4, 300}},
      {"zero is a value", {5, 0, -1}, {300, 600, 900}, TimedSample{0, 600}},
      {"other negative values are values", {5, -3}, {300, 600}, TimedSample{-3, 600}},
      {"every sample without value", {-1, -1}, {300, 600}, std::nullopt},
      {"no samples", {}, {300}, std::nullopt},
      {"samples beyond the times are not read", {5, 7, 9}, {300, 600}, TimedSample{7, 600}},
      {"no times", {5}, {}, std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(LatestSample(c.samples, c.times), c.want) << c.name;
}

TEST(ShortestEnabledPeriodTest, SkipsDisabledIntervals) {
  auto interval = [](std::int32_t period, bool enabled) {
    vim::PerfInterval i;
    i.samplingPeriod = period;
    i.enabled = enabled;
    return i;
  };
  const std::vector<vim::PerfInterval> installed = {interval(300, true), interval(1800, true), interval(7200, true),
                                                    interval(86400, true)};
  EXPECT_EQ(ShortestEnabledPeriod(installed), 300);
  const std::vector<vim::PerfInterval> first_off = {interval(86400, true), interval(300, false), interval(1800, true)};
  EXPECT_EQ(ShortestEnabledPeriod(first_off), 1800);
  const std::vector<vim::PerfInterval> none = {interval(300, false), interval(0, true)};
  EXPECT_EQ(ShortestEnabledPeriod(none), std::nullopt);
  EXPECT_EQ(ShortestEnabledPeriod({}), std::nullopt);
}

}  // namespace
}  // namespace vcharvest::collect
