// Whole passes over inventories larger than one call or one write request takes: the performance query in
// bounded calls and the points in bounded write requests, with the same lines as one call and one request
// would give.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "support/influx_server.h"
#include "support/pass.h"
#include "support/process.h"
#include "support/recorder.h"
#include "support/vcenter_sim.h"

namespace vcharvest {
namespace {

using ::testing::ElementsAreArray;
using ::testing::IsEmpty;
using json = nlohmann::json;
using Lines = std::vector<std::string>;
using testing::Pass;
using testing::Recorder;
using testing::RunPass;
using testing::VcenterSim;

// One datacenter of `clusters` clusters, each with `hosts` hosts and `vms` virtual machines; net.received.average
// has the aggregate and `instances` more instances, each named by `instance_name` and its number.
std::string Scenario(int clusters, int hosts, int vms, int instances, const std::string& instance_name = "nic") {
  json cluster_list = json::array();
  for (int c = 0; c < clusters; ++c) {
    cluster_list.push_back({{"name", "C" + std::to_string(c)}, {"hosts", hosts}, {"vms", vms}, {"das", true}});
  }
  json nics = {""};
  for (int i = 0; i < instances; ++i) nics.push_back(instance_name + std::to_string(i));
  return json{{"datacenters", {{{"name", "DC0"}, {"clusters", cluster_list}}}},
              {"perf", {{"counter_instances", {{"net.received.average", nics}}}}}}
      .dump();
}

// A pass over `sim` asking cpu.usage.average and every instance of net.received.average of machines and
// hosts, with the configuration's limits set from `limits`.
json Configuration(const VcenterSim& sim, const std::string& influx_url, const std::string& database,
                   const json& limits = json::object()) {
  json configuration = testing::PassConfiguration(
      {{{"Hostname", sim.hostport()}, {"Username", "user"}, {"Password", "pass"}}}, ".corp",
      {{"Hostname", influx_url}, {"Database", database}});
  configuration["Metrics"][0]["Definition"].push_back({{"Metric", "net.received.average"}, {"Instances", "*"}});
  for (const auto& [key, value] : limits.items()) {
    if (key == "BatchSize") {
      configuration["InfluxDB"][key] = value;
    } else {
      configuration[key] = value;
    }
  }
  return configuration;
}

std::vector<json> QueryPerfs(const VcenterSim& sim) {
  std::vector<json> calls;
  for (const json& request : sim.Requests()) {
    if (request.value("operation", "") == "QueryPerf") calls.push_back(request);
  }
  return calls;
}

std::string EntityOf(const json& spec) {
  return spec["entity"].value("type", "") + ":" + spec["entity"].value("value", "");
}

// The lines of a write body without their time stamps, in order.
Lines WithoutTimes(const std::string& body) {
  Lines lines;
  for (const std::string& line : testing::Lines(body)) lines.push_back(line.substr(0, line.rfind(' ')));
  return lines;
}

// The lines of every recorded write, in the order of the requests and of their bodies.
Lines Written(const Recorder& influx) {
  Lines lines;
  for (const testing::RecordedRequest& request : influx.Requests()) {
    const Lines body = WithoutTimes(request.body);
    lines.insert(lines.end(), body.begin(), body.end());
  }
  return lines;
}

TEST(LargePassTest, CallsOfQueryObjectsSpecsWriteTheLinesOfOneCall) {
  // 3 clusters of 2 hosts and 40 machines: 126 objects, 3 points each.
  VcenterSim sim(Scenario(3, 2, 40, 2));
  Recorder whole;
  RunPass(Configuration(sim, whole.Url(), "perf", {{"QueryObjects", 1000}}), {sim.ca_file()});
  const std::vector<json> one_call = QueryPerfs(sim);
  ASSERT_EQ(one_call.size(), 1u);
  sim.ClearRequests();

  Recorder chunked;
  const Pass pass = RunPass(Configuration(sim, chunked.Url(), "perf", {{"QueryObjects", 7}}), {sim.ca_file()});
  EXPECT_THAT(pass.err, IsEmpty());
  EXPECT_THAT(pass.out, ::testing::Contains("sent data to Influxdb"));
  const std::vector<json> calls = QueryPerfs(sim);
  EXPECT_EQ(calls.size(), 18u) << "126 specs in calls of 7";
  // The calls carry the one call's specs in its order, the same window for all.
  json specs = json::array();
  for (const json& call : calls) {
    EXPECT_LE(call["querySpec"].size(), 7u);
    for (const json& spec : call["querySpec"]) specs.push_back(spec);
  }
  ASSERT_EQ(specs.size(), one_call[0]["querySpec"].size());
  for (std::size_t i = 0; i < specs.size(); ++i) {
    EXPECT_EQ(EntityOf(specs[i]), EntityOf(one_call[0]["querySpec"][i])) << i;
    EXPECT_EQ(specs[i]["metricId"], one_call[0]["querySpec"][i]["metricId"]) << i;
    EXPECT_EQ(specs[i]["startTime"], specs[0]["startTime"]) << i;
    EXPECT_EQ(specs[i]["endTime"], specs[0]["endTime"]) << i;
  }
  ASSERT_EQ(chunked.Requests().size(), 1u);
  EXPECT_EQ(Written(chunked).size(), 126u * 3);
  EXPECT_THAT(Written(chunked), ElementsAreArray(Written(whole)));
}

// One cluster of a host and 600 machines, each object with ten points: 6,010 points.
class ManyPointsTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    sim_ = new VcenterSim(Scenario(1, 1, 600, 9));
    whole_ = new Recorder();
    RunPass(Configuration(*sim_, whole_->Url(), "perf", {{"BatchSize", 100000}}), {sim_->ca_file()});
  }
  static void TearDownTestSuite() {
    delete whole_;
    delete sim_;
  }

  static VcenterSim* sim_;
  static Recorder* whole_;  // the pass written in one request
};
VcenterSim* ManyPointsTest::sim_ = nullptr;
Recorder* ManyPointsTest::whole_ = nullptr;

TEST_F(ManyPointsTest, WritesInRequestsOfBatchSizePointsInPointOrder) {
  ASSERT_EQ(whole_->Requests().size(), 1u);
  ASSERT_EQ(Written(*whole_).size(), 6010u);
  Recorder influx;
  const Pass pass = RunPass(Configuration(*sim_, influx.Url(), "perf"), {sim_->ca_file()});
  EXPECT_THAT(pass.err, IsEmpty());
  EXPECT_EQ(std::count(pass.out.begin(), pass.out.end(), "sent data to Influxdb"), 1);
  const std::vector<testing::RecordedRequest> writes = influx.Requests();
  ASSERT_EQ(writes.size(), 2u);
  EXPECT_EQ(testing::Lines(writes[0].body).size(), 5000u);
  EXPECT_EQ(testing::Lines(writes[1].body).size(), 1010u);
  for (const testing::RecordedRequest& write : writes) {
    EXPECT_EQ(write.request_line, "POST /write?consistency=&db=perf&precision=s&rp= HTTP/1.1");
  }
  EXPECT_THAT(Written(influx), ElementsAreArray(Written(*whole_)));
}

TEST_F(ManyPointsTest, EveryRequestIsSentAndEachRefusalLogged) {
  struct Case {
    const char* name;
    std::vector<int> statuses;  // the answers to the four requests of 2,000, 2,000, 2,000 and 10 points
    Lines err;
  };
  const Case cases[] = {
      {"the second refused", {204, 400, 204, 204}, {"refused 2"}},
      {"all refused", {500, 500, 400, 500}, {"refused 1", "refused 2", "refused 3", "refused 4"}},
  };
  for (const Case& c : cases) {
    Recorder influx;
    for (std::size_t i = 0; i < c.statuses.size(); ++i) {
      testing::RecorderReply reply;
      reply.status = c.statuses[i];
      if (reply.status != 204) reply.body = "refused " + std::to_string(i + 1);
      influx.QueueReply(reply);
    }
    const Pass pass = RunPass(Configuration(*sim_, influx.Url(), "perf", {{"BatchSize", 2000}}), {sim_->ca_file()});
    EXPECT_THAT(pass.err, ElementsAreArray(c.err)) << c.name;
    EXPECT_THAT(pass.out, ::testing::Not(::testing::Contains("sent data to Influxdb"))) << c.name;
    ASSERT_EQ(influx.Requests().size(), 4u) << c.name;
    EXPECT_THAT(Written(influx), ElementsAreArray(Written(*whole_))) << c.name;
  }
}

// A pass of more than 25 MB of line protocol, InfluxDB's default limit on a request body: 700 machines and a
// host with twenty instance points of about 2 kB each.
TEST(LargeWriteTest, InfluxDBWithItsDefaultBodyLimitTakesItWhole) {
  VcenterSim sim(Scenario(1, 1, 700, 20, std::string(2000, 'n')));
  testing::InfluxServer& server = testing::SharedInfluxServer();
  ASSERT_EQ(server.options().max_body_size, 25000000);
  server.CreateDatabase("large_write");
  const Pass pass = RunPass(Configuration(sim, server.Url(), "large_write"), {sim.ca_file()});
  EXPECT_THAT(pass.err, IsEmpty());
  EXPECT_THAT(pass.out, ::testing::Contains("sent data to Influxdb"));
  std::size_t bytes = 0;
  std::size_t points = 0;
  for (const char* measurement : {"hostsystem", "net", "virtualmachine"}) {
    for (const testing::InfluxRow& row : server.Points("large_write", measurement)) {
      bytes += row.Line().size() + 1;
      ++points;
    }
  }
  EXPECT_EQ(points, 701u * 21);
  EXPECT_GT(bytes, 25000000u);
}

}  // namespace
}  // namespace vcharvest
