// The collector binary against the simulated vCenter with datastores, clusters, pools and datacenters that only
// Properties names: the dump lists what the views listed, and each object's property point carries its name,
// the datacenter whose view listed it (a datacenter its own) and its chosen values, while the machines' and
// hosts' points stay as they were.
#include <algorithm>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "support/mors_dump.h"
#include "support/pass.h"
#include "support/recorder.h"
#include "support/vcenter_sim.h"

namespace vcharvest {
namespace {

using ::testing::Contains;
using ::testing::IsEmpty;
using ::testing::Not;
using json = nlohmann::json;
using Lines = std::vector<std::string>;

// Two datacenters in the root folder, each with its own datastores; a cluster with a child pool in the first.
constexpr char kScenario[] = R"({
  "datacenters": [
    {"name": "DC0", "datastores": [{"name": "DS01.corp.example", "capacity": 1000, "free_space": 250}],
     "clusters": [{"name": "C1", "hosts": [{"name": "esx1"}], "vms": ["web"], "pools": [{"name": "Gold", "vms": ["g1"]}]}]},
    {"name": "DC 1", "datastores": [{"name": "edge", "capacity": 3000, "free_space": 3000, "accessible": false}],
     "hosts": [{"name": "solo", "vms": ["x"]}]}
  ],
  "perf": {"default": [5]}
})";

// The lines of `body` whose measurement is one of `measurements`, without their time stamps, sorted.
Lines PointsOf(const std::string& body, const std::vector<std::string>& measurements) {
  Lines points;
  std::size_t start = 0;
  while (start < body.size()) {
    std::size_t end = body.find('\n', start);
    if (end == std::string::npos) end = body.size();
    const std::string line = body.substr(start, end - start);
    start = end + 1;
    const std::string measurement = line.substr(0, line.find(','));
    if (std::find(measurements.begin(), measurements.end(), measurement) == measurements.end()) continue;
    points.push_back(line.substr(0, line.rfind(' ')));
  }
  std::sort(points.begin(), points.end());
  return points;
}

class OtherTypesPassTest : public ::testing::Test {
 protected:
  // One pass with debug on; the one write's body.
  std::string Run(const json& properties) {
    json configuration = testing::PassConfiguration(
        json::array({{{"Hostname", sim_.hostport()}, {"Username", "user"}, {"Password", "pass"}}}), "corp.example",
        {{"Hostname", influx_.Url()}, {"Database", "perf"}});
    if (!properties.is_null()) configuration["Properties"] = properties;
    testing::CollectorOptions options;
    options.args = {"-debug=true"};
    pass_ = testing::RunPass(configuration, {sim_.ca_file()}, options);
    const std::vector<testing::RecordedRequest> writes = influx_.Requests();
    EXPECT_EQ(writes.size(), 1u);
    return writes.empty() ? "" : writes[0].body;
  }

  testing::VcenterSim sim_{kScenario};
  testing::Recorder influx_;
  testing::Pass pass_;
};

TEST_F(OtherTypesPassTest, PropertyPointsCarryNameDatacenterAndValues) {
  const std::string body = Run(json::parse(R"([
    {"ObjectType": ["Datastore"], "Paths": ["summary.freeSpace", "summary.accessible", "name"]},
    {"ObjectType": ["ClusterComputeResource", "ResourcePool", "Datacenter"], "Paths": ["name", "overallStatus"]}
  ])"));
  const std::string host = "host=" + sim_.hostport();
  // Names by the machines' rule (lower case, every Domain removed); the datacenter's tag as written, escaped.
  EXPECT_EQ(PointsOf(body, {"datastore", "clustercomputeresource", "resourcepool", "datacenter"}),
            (Lines{
                "clustercomputeresource,datacenter=DC0," + host + ",name=c1 name=\"C1\",overallStatus=\"green\"",
                "datacenter,datacenter=DC0," + host + ",name=dc0 name=\"DC0\",overallStatus=\"green\"",
                "datacenter,datacenter=DC\\ 1," + host + ",name=dc\\ 1 name=\"DC 1\",overallStatus=\"green\"",
                "datastore,datacenter=DC0," + host +
                    ",name=ds01. name=\"DS01.corp.example\",summary_accessible=true,summary_freeSpace=250i",
                "datastore,datacenter=DC\\ 1," + host +
                    ",name=edge name=\"edge\",summary_accessible=false,summary_freeSpace=3000i",
                "resourcepool,datacenter=DC0," + host + ",name=gold name=\"Gold\",overallStatus=\"green\"",
                "resourcepool,datacenter=DC0," + host + ",name=resources name=\"Resources\",overallStatus=\"green\"",
                "resourcepool,datacenter=DC\\ 1," + host + ",name=resources name=\"Resources\",overallStatus=\"green\"",
            }))
      << body;
  // Machines and hosts keep their tags: no datacenter without the tag source.
  EXPECT_THAT(PointsOf(body, {"virtualmachine", "hostsystem"}), Not(IsEmpty()));
  EXPECT_THAT(PointsOf(body, {"virtualmachine", "hostsystem"}),
              ::testing::Each(Not(::testing::HasSubstr("datacenter="))));

  // The dump, in its form of today, lists the views' references with the datastores, then the datacenters.
  const Lines dumped = testing::DumpedRefs(pass_.out, "| ");
  EXPECT_EQ(testing::OfTypes(dumped, {"Datastore"}).size(), 2u);
  ASSERT_GE(dumped.size(), 2u);
  EXPECT_EQ(Lines(dumped.end() - 2, dumped.end()),
            (Lines{"Datacenter:" + sim_.Ref("DC0").value, "Datacenter:" + sim_.Ref("DC 1").value}));
  EXPECT_THAT(pass_.err, IsEmpty());
}

TEST_F(OtherTypesPassTest, WithoutPropertiesNoneOfThemIsRetrievedForItself) {
  const std::string body = Run(json());
  EXPECT_THAT(PointsOf(body, {"datastore", "clustercomputeresource", "resourcepool", "datacenter"}), IsEmpty());
  Lines kinds;
  for (const json& request : sim_.Requests()) {
    if (request.value("operation", "") != "RetrievePropertiesEx" || !request.contains("propSet")) continue;
    for (const json& spec : request["propSet"]) kinds.push_back(spec.value("type", ""));
  }
  EXPECT_THAT(kinds, Not(Contains("Datastore")));
  EXPECT_THAT(kinds, Not(Contains("Datacenter")));
  const Lines dumped = testing::DumpedRefs(pass_.out, "| ");
  EXPECT_THAT(testing::OfTypes(dumped, {"Datastore", "Datacenter"}), IsEmpty()) << "the views list no datastore";
}

}  // namespace
}  // namespace vcharvest
