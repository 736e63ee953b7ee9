/*
 * Checks the line that names configured counters for which no answer brought a series. Two answers
 * are gathered into one SeriesSeen, entity by entity, and the line is then built from different
 * metric lists against it.
 */
#include "collect/internal/missing_series.h"

#include <vector>

#include <gtest/gtest.h>

namespace vcharvest::collect {
namespace {

TEST(MissingSeriesTest, NamesTheConfiguredCountersNoAnswerCarried) {
  vim::PerfAnswer first;
  first.series = {{281, "", 0, 0}, {283, "x", 0, 0}};
  first.entities = {{{"Datastore", "ds-1"}, 0, 2, 0, 0}};
  vim::PerfAnswer second;
  second.series = {{6, "", 0, 0}};
  second.entities = {{{"Datastore", "ds-2"}, 0, 1, 0, 0}};
  SeriesSeen seen;
  seen.Add(first, first.entities[0]);
  seen.Add(second, second.entities[0]);

  // Ids 281, 283 and 6 were seen across both answers, which leaves 282 and 98. Counter 282 is
  // configured twice, with instances "" and "*", yet is named once, at its first place.
  const std::vector<config::MetricDef> metrics = {{"disk.used.latest", "", 281},
                                                  {"disk.provisioned.latest", "", 282},
                                                  {"disk.capacity.latest", "*", 283},
                                                  {"cpu.usagemhz.average", "", 6},
                                                  {"mem.consumed.average", "", 98},
                                                  {"disk.provisioned.latest", "*", 282}};
  EXPECT_EQ(MissingSeriesLine("Datastore", metrics, seen),
            "Counters of Datastore without series: disk.provisioned.latest, mem.consumed.average");
  const std::vector<config::MetricDef> all_seen = {{"disk.used.latest", "", 281}, {"cpu.usagemhz.average", "", 6}};
  EXPECT_EQ(MissingSeriesLine("Datastore", all_seen, seen), std::nullopt);
  EXPECT_EQ(MissingSeriesLine("Datastore", {}, seen), std::nullopt);
  // With nothing seen, the names keep the configured order: 281 comes before 6.
  EXPECT_EQ(MissingSeriesLine("ClusterComputeResource", all_seen, SeriesSeen()),
            "Counters of ClusterComputeResource without series: disk.used.latest, cpu.usagemhz.average");
}

}  // namespace
}  // namespace vcharvest::collect
