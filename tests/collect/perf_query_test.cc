/*
 * Checks how configured metric groups and managed objects turn into performance query specs, with
 * no server involved. One test covers the map from counter key to metric name, the next the specs
 * with their metric ids and times, and the last the window computed from a clock reading. Times
 * are nanoseconds since the Unix epoch.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "collect/internal/perf_query.h"
#include "vim/perf_request.h"

namespace vcharvest {
namespace {

constexpr std::int64_t kEnd = 1797767999400000000;    // 2026-12-20T11:59:59.4Z
constexpr std::int64_t kStart = 1797767939400000000;  // sixty seconds earlier

config::MetricDef Def(std::string metric, std::string instances, std::int32_t key) {
  return {std::move(metric), std::move(instances), key};
}

TEST(MetricToName, LaterDefinitionOfAKeyWins) {
  // Key 6 is defined twice with different casing. The second spelling replaces the first and is
  // kept as written, so names are not normalised.
  const std::vector<config::MetricGroup> groups = {
      {"VirtualMachine", {Def("cpu.usage.average", "", 2), Def("Net.Received.Average", "*", 6)}},
      {"HostSystem", {Def("cpu.usage.average", "", 2), Def("mem.Usage.average", "", 24)}},
      {"VirtualMachine", {Def("net.received.AVERAGE", "*", 6)}},
  };
  collect::MetricToName expected = {{2, "cpu.usage.average"}, {6, "net.received.AVERAGE"}, {24, "mem.Usage.average"}};
  EXPECT_EQ(collect::BuildMetricToName(groups), expected);
}

TEST(BuildQueries, MetricIdsByExactTypeInGroupOrder) {
  const std::vector<config::MetricGroup> groups = {
      {"VirtualMachine", {Def("cpu.usage.average", "", 2), Def("net.received.average", "*", 6)}},
      {"HostSystem", {Def("cpu.usage.average", "", 2)}},
      {"VirtualMachine", {Def("cpu.usage.average", "", 2)}},
      {"virtualmachine", {Def("disk.read.average", "*", 9)}},
  };
  // The Network has no group, yet it still gets a spec with no metric ids, which keeps specs
  // aligned with mors by index. Types compare case-sensitively, so the "virtualmachine" group with
  // counter 9 reaches no object. Counter 2 shows up twice for a machine because groups are
  // appended without merging duplicates.
  const std::vector<MoRef> mors = {
      {"VirtualMachine", "vm-1"}, {"HostSystem", "host-1"}, {"Network", "network-1"}, {"VirtualMachine", "vm-2"}};
  collect::Queries queries = collect::BuildQueries(mors, groups, {kStart, kEnd});
  // Everything below reads the moved-to object, so the specs must stay valid when Queries changes
  // its place.
  collect::Queries moved = std::move(queries);
  ASSERT_EQ(moved.specs.size(), 4u);
  auto ids_text = [](const vim::PerfQuerySpec& spec) {
    std::string text;
    for (const vim::PerfMetricId& id : spec.metricId) text += std::to_string(id.counterId) + "/" + id.instance + " ";
    return text;
  };
  const std::string expected[] = {"2/ 6/* 2/ ", "2/ ", "", "2/ 6/* 2/ "};
  for (std::size_t i = 0; i < mors.size(); ++i) {
    EXPECT_EQ(moved.specs[i].entity, mors[i]) << i;
    EXPECT_EQ(moved.specs[i].startTime, kStart) << i;
    EXPECT_EQ(moved.specs[i].endTime, kEnd) << i;
    EXPECT_EQ(moved.specs[i].intervalId, 20) << i;
    EXPECT_EQ(ids_text(moved.specs[i]), expected[i]) << i;
  }
  // The planning's element counts are those of the specs built.
  const std::vector<std::size_t> elements = collect::SpecElements(mors, groups);
  ASSERT_EQ(elements.size(), mors.size());
  for (std::size_t i = 0; i < mors.size(); ++i) EXPECT_EQ(elements[i], vim::QuerySpecElements(moved.specs[i])) << i;
  // The loop only compares the two counts with each other; this fixes the number. vm-1 has three
  // metric ids of three elements each, so 5 + 9 = 14.
  EXPECT_EQ(elements[0], 5u + 3 * 3);
}

TEST(SamplingWindow, EndsOneSecondBeforeNow) {
  constexpr std::int64_t kNow = 1797768000400000000;  // 12:00:00.4
  Result<collect::Window> window = collect::SamplingWindow(kNow, 60);
  ASSERT_TRUE(window.ok());
  EXPECT_EQ(vim::FormatDateTime(window->startTime), "2026-12-20T11:58:59.400000000Z");
  EXPECT_EQ(vim::FormatDateTime(window->endTime), "2026-12-20T11:59:59.400000000Z");
  Result<collect::Window> zero = collect::SamplingWindow(kNow, 0);
  ASSERT_TRUE(zero.ok());
  EXPECT_EQ(zero->startTime, zero->endTime);
  // 9300000000 seconds are 9.3e18 nanoseconds, more than the roughly 9.22e18 a signed 64-bit
  // integer holds. The result must be an error, not a wrapped start time.
  Result<collect::Window> huge = collect::SamplingWindow(kNow, 9300000000);
  ASSERT_FALSE(huge.ok());
  EXPECT_EQ(huge.error().message(), "Interval 9300000000 seconds reaches outside the range of the clock");
}

}  // namespace
}  // namespace vcharvest
