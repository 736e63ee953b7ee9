/*
 * Checks how historical performance samples are reduced to the newest usable value. One function
 * picks the shortest enabled sampling period; others cut each series of an answer down to its last
 * sample with a value and group these by sample time. A sample of -1 stands for no value
 * throughout. The functions are called directly on small hand-built data, without a vCenter.
 */
#include "collect/internal/historical.h"

#include <cstdint>
#include <optional>
#include <string>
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
  // A value keeps the time at its own index: {5, 7, -1} at {300, 600, 900} gives 7 at 600, not at
  // 900. Only -1 is skipped, so 0 and -3 count.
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
  // The smallest period is disabled and the first entry is the largest, so ignoring the flag would
  // give 300 and taking the first entry 86400.
  const std::vector<vim::PerfInterval> first_off = {interval(86400, true), interval(300, false), interval(1800, true)};
  EXPECT_EQ(ShortestEnabledPeriod(first_off), 1800);
  // A period of 0 is not usable even when enabled, and must not win as the smallest number.
  const std::vector<vim::PerfInterval> none = {interval(300, false), interval(0, true)};
  EXPECT_EQ(ShortestEnabledPeriod(none), std::nullopt);
  EXPECT_EQ(ShortestEnabledPeriod({}), std::nullopt);
}

TEST(GroupLatestByTimeTest, SeriesEndingAtDifferentTimesGiveOneGroupPerTime) {
  // Times, samples and series of all entities lie in flat lists, and runs in them are given as a
  // start and a count. ds-2 has one series from 5 and one time from 3; that series has one sample
  // from 15, so its value 10 belongs to time 600.
  vim::PerfAnswer answer;
  answer.sample_times = {900, 1200, 1500, /* second entity */ 600};
  // counter/instance: samples at 900, 1200, 1500
  answer.samples = {1, 2, 3, /**/ 4, 5, -1, /**/ 6, -1, -1, /**/ -1, -1, -1, /**/ 7, 8, 9, /**/ 10};
  answer.series = {{281, "", 0, 3}, {282, "", 3, 3}, {283, "", 6, 3}, {284, "", 9, 3}, {281, "x", 12, 3},
                   {281, "", 15, 1}};
  answer.entities = {{{"Datastore", "ds-1"}, 0, 5, 0, 3}, {{"Datastore", "ds-2"}, 5, 1, 3, 1}};

  auto show = [&](const vim::PerfEntityMetric& entity) {
    std::string text;
    // Groups come in rising time, not in series order: 283 has its last value at 900 and so
    // precedes 282 and 281. Within a group the series order is kept, as with 281 and 281/x at
    // 1500.
    for (const SampleTimeGroup& group : GroupLatestByTime(answer, entity)) {
      text += "@" + std::to_string(group.unix_seconds);
      for (const SampleTimeGroup::Value& value : group.values) {
        text += " " + std::to_string(value.series->counterId) + "/" + value.series->instance + "=" +
                std::to_string(value.value);
      }
      text += ";";
    }
    return text;
  };
  // 284 has no sample with a value and gives nothing.
  EXPECT_EQ(show(answer.entities[0]), "@900 283/=6;@1200 282/=5;@1500 281/=3 281/x=9;");
  // The time is looked up from the entity's own start; index 0 of the whole list would give 900.
  EXPECT_EQ(show(answer.entities[1]), "@600 281/=10;");
  // An entity without series or times gives no group, and its starts of 0 must not be read from
  // the empty lists.
  vim::PerfAnswer empty;
  empty.entities = {{{"Datastore", "ds-3"}, 0, 0, 0, 0}};
  EXPECT_TRUE(GroupLatestByTime(empty, empty.entities[0]).empty());
}

}  // namespace
}  // namespace vcharvest::collect
