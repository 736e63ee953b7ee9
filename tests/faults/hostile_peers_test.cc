// Whole passes against peers that a stranger controls: values a double cannot hold, names that would turn a
// point into a line-protocol comment.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "faults/fault_pass.h"
#include "support/influx_server.h"
#include "support/vcenter_sim.h"

namespace vcharvest::faults {
namespace {

using testing::VcenterSim;

constexpr std::int64_t k2p62 = std::int64_t{1} << 62;

// A counter group "#cpu" offered by the vCenter: its instance points would be written under the measurement
// "#cpu", a line InfluxDB takes for a comment. The aggregate samples are near 2^62, where a double has
// steps of 1024.
json HashGroupScenario() {
  return {{"username", "hash-user"},
          {"password", "hash-Pa55"},
          {"datacenters",
           {{{"clusters", {{{"name", "C1"}, {"hosts", {{{"name", "h1"}, {"cores", 2}, {"threads", 8}}}}, {"vms", 0}}}}}}},
          {"extra_counters", {{{"key", 9001}, {"group", "#cpu"}, {"name", "usage"}, {"rollup", "average"}}}},
          {"perf",
           {{"counter_instances", {{"9001", {"", "a"}}}},
            {"series",
             {{{"name", "h1"}, {"counter", "cpu.usage.average"}, {"instance", ""}, {"values", {k2p62 + 1, k2p62 + 2, k2p62 + 2}}},
              {{"name", "h1"}, {"counter", 9001}, {"instance", ""}, {"values", {6}}},
              {{"name", "h1"}, {"counter", 9001}, {"instance", "a"}, {"values", {5}}}}}}}};
}

TEST(HostilePeerTest, ExactAveragesAndNoPointUnderACommentMeasurement) {
  VcenterSim vcenter(HashGroupScenario().dump());
  testing::InfluxServer& influx = testing::SharedInfluxServer();
  const std::string database = UniqueDatabase("hostile_hash");
  influx.CreateDatabase(database);
  json configuration = Configuration(json::array({VCenterRecord(vcenter.hostport(), "hash-user", "hash-Pa55")}),
                                     {{"Hostname", influx.Url()}, {"Database", database}});
  configuration["Metrics"] = {{{"ObjectType", {"HostSystem"}},
                               {"Definition",
                                {{{"Metric", "cpu.usage.average"}, {"Instances", ""}},
                                 {{"Metric", "#cpu.usage.average"}, {"Instances", "*"}}}}}};

  const Pass pass = RunPass(configuration, {vcenter.ca_file()});

  EXPECT_TRUE(LinesMatch(pass.err,
                         {R"(measurement begins with "#", which InfluxDB reads as a comment: "#cpu")"}, {}));
  const std::string mean = std::to_string(k2p62 + 2);  // 2^62 + 5/3, rounded
  EXPECT_EQ(StoredLines(influx, database, pass),
            Lines({"hostsystem,host=" + vcenter.hostport() + ",name=h1 #cpu_usage_average=6i,cpu_corecount_total=8i,"
                   "cpu_usage_average=" + mean + "i"}));
}

}  // namespace
}  // namespace vcharvest::faults
