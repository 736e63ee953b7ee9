// Whole passes over inventories larger than one call or one write request takes: the performance query in
// bounded calls and the points in bounded write requests, with the same lines as one call and one request
// would give.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <map>
#include <nlohmann/json.hpp>
#include <regex>
#include <set>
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
json ScenarioJson(int clusters, int hosts, int vms, int instances, const std::string& instance_name = "nic") {
  json cluster_list = json::array();
  for (int c = 0; c < clusters; ++c) {
    cluster_list.push_back({{"name", "C" + std::to_string(c)}, {"hosts", hosts}, {"vms", vms}, {"das", true}});
  }
  json nics = {""};
  for (int i = 0; i < instances; ++i) nics.push_back(instance_name + std::to_string(i));
  return {{"datacenters", {{{"name", "DC0"}, {"clusters", cluster_list}}}},
          {"perf", {{"counter_instances", {{"net.received.average", nics}}}}}};
}

std::string Scenario(int clusters, int hosts, int vms, int instances, const std::string& instance_name = "nic") {
  return ScenarioJson(clusters, hosts, vms, instances, instance_name).dump();
}

// `scenario` with `key` set to `value`.
std::string With(json scenario, const std::string& key, const json& value) {
  scenario[key] = value;
  return scenario.dump();
}

// Every QueryPerf the simulator takes is answered after 300 ms, so that calls in flight together overlap on
// any machine, however fast it answers.
const json kSlowQueryPerf = {{{"operation", "QueryPerf"}, {"delay_ms", 300}}};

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

// The request log in arrival order.
std::vector<json> Arrived(const VcenterSim& sim) {
  std::vector<json> requests = sim.Requests();
  std::sort(requests.begin(), requests.end(),
            [](const json& a, const json& b) { return a.value("seq", 0) < b.value("seq", 0); });
  return requests;
}

// The QueryPerf calls in arrival order.
std::vector<json> QueryPerfs(const VcenterSim& sim) {
  std::vector<json> calls;
  for (const json& request : Arrived(sim)) {
    if (request.value("operation", "") == "QueryPerf") calls.push_back(request);
  }
  return calls;
}

// Whether some call arrived before another was answered.
bool Overlapped(const std::vector<json>& calls) {
  for (const json& a : calls) {
    for (const json& b : calls) {
      if (&a != &b && a.value("arrivalMicros", 0) < b.value("answeredMicros", 0) &&
          b.value("arrivalMicros", 0) < a.value("answeredMicros", 0)) {
        return true;
      }
    }
  }
  return false;
}

std::size_t MetricIdCount(const json& call) {
  std::size_t count = 0;
  for (const json& spec : call.value("querySpec", json::array())) count += spec.value("metricId", json::array()).size();
  return count;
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

// The lines of every recorded write, in the order of the requests and of their bodies; with `any_port`, the
// simulator's port in the host tag reads PORT, so that passes over simulators of one scenario compare.
// Requests in flight together can reach the recorder out of the order they were sent in (on a loaded
// machine the kernel's time stamp of a connection read late moves on), so with `pass` (the lines of a pass
// written in one request) the bodies are put in the order of their first lines there.
Lines Written(const Recorder& influx, bool any_port = false, const Lines* pass = nullptr) {
  static const std::regex kPort(",host=127\\.0\\.0\\.1:[0-9]+");
  std::vector<Lines> bodies;
  for (const testing::RecordedRequest& request : influx.Requests()) {
    Lines& body = bodies.emplace_back();
    for (std::string& line : WithoutTimes(request.body)) {
      body.push_back(any_port ? std::regex_replace(line, kPort, ",host=127.0.0.1:PORT") : std::move(line));
    }
  }
  if (pass != nullptr) {
    const auto place = [pass](const Lines& body) {
      return body.empty() ? pass->size() : static_cast<std::size_t>(std::find(pass->begin(), pass->end(), body.front()) - pass->begin());
    };
    std::stable_sort(bodies.begin(), bodies.end(), [&](const Lines& a, const Lines& b) { return place(a) < place(b); });
  }
  Lines lines;
  for (Lines& body : bodies) std::move(body.begin(), body.end(), std::back_inserter(lines));
  return lines;
}

TEST(LargePassTest, CallsOfQueryObjectsSpecsWriteTheLinesOfOneCall) {
  // 3 clusters of 2 hosts and 40 machines: 126 objects, 3 points each.
  VcenterSim sim(With(ScenarioJson(3, 2, 40, 2), "faults", kSlowQueryPerf));
  Recorder whole;
  RunPass(Configuration(sim, whole.Url(), "perf", {{"QueryObjects", 1000}}), {sim.ca_file()});
  const std::vector<json> one_call = QueryPerfs(sim);
  ASSERT_EQ(one_call.size(), 1u);
  sim.ClearRequests();

  Recorder chunked;
  const Pass pass = RunPass(Configuration(sim, chunked.Url(), "perf", {{"QueryObjects", 7}}), {sim.ca_file()});
  EXPECT_THAT(pass.err, IsEmpty());
  EXPECT_THAT(pass.out, ::testing::Contains("sent data to Influxdb"));
  std::vector<json> calls = QueryPerfs(sim);
  EXPECT_EQ(calls.size(), 18u) << "126 specs in calls of 7";
  EXPECT_TRUE(Overlapped(calls));
  // The calls carry the one call's specs in its order, the same window for all.
  std::map<std::string, std::size_t> position;
  for (const json& spec : one_call[0]["querySpec"]) position.emplace(EntityOf(spec), position.size());
  std::sort(calls.begin(), calls.end(), [&](const json& a, const json& b) {
    return position[EntityOf(a["querySpec"][0])] < position[EntityOf(b["querySpec"][0])];
  });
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

// 4 clusters of 5 hosts and 500 machines: 2,020 objects with eight metric ids (29 elements) each, 3 points
// each. The inventory's largest request has 6,008 elements.
class LimitedVCenterTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    VcenterSim sim(Scenario(4, 5, 500, 2));
    whole_ = new Recorder();
    RunPass(Configure(sim, *whole_, {{"QueryObjects", 100000}, {"BatchSize", 100000}}), {sim.ca_file()});
    ASSERT_EQ(QueryPerfs(sim).size(), 1u);
    ASSERT_EQ(whole_->Requests().size(), 1u);
  }
  static void TearDownTestSuite() { delete whole_; }

  static json Configure(const VcenterSim& sim, const Recorder& influx, const json& limits = json::object()) {
    json configuration = Configuration(sim, influx.Url(), "perf", limits);
    for (const char* metric : {"cpu.ready.summation", "mem.usage.average", "disk.read.average", "disk.write.average",
                               "net.transmitted.average", "sys.uptime.latest"}) {
      configuration["Metrics"][0]["Definition"].push_back({{"Metric", metric}, {"Instances", ""}});
    }
    return configuration;
  }

  static Recorder* whole_;  // the pass in one call, written in one request
};
Recorder* LimitedVCenterTest::whole_ = nullptr;

// Calls of 256 specs hold 7,428 elements, the last of 228 specs 6,616; the vCenter takes at most 6,500.
TEST_F(LimitedVCenterTest, ElementLimitSplitsEveryCallAndEveryPointIsWritten) {
  ASSERT_EQ(Written(*whole_).size(), 2020u * 3);
  json scenario = ScenarioJson(4, 5, 500, 2);
  scenario["faults"] = kSlowQueryPerf;  // refused calls are refused before any fault switch
  VcenterSim sim(With(scenario, "limits", {{"max_elements", 6500}}));
  Recorder influx;
  const Pass pass = RunPass(Configure(sim, influx), {sim.ca_file()});
  EXPECT_THAT(pass.err, IsEmpty());
  EXPECT_THAT(pass.out, ::testing::Contains("sent data to Influxdb"));
  const Lines whole = Written(*whole_, true);
  EXPECT_THAT(Written(influx, true, &whole), ElementsAreArray(whole));
  std::size_t refused = 0;
  std::size_t specs = 0;
  for (const json& call : QueryPerfs(sim)) {
    EXPECT_LE(call["querySpec"].size(), 256u);
    if (call.value("status", 0) == 200) {
      EXPECT_LE(call.value("elements", 0), 6500) << call.dump();
      specs += call["querySpec"].size();
    } else {
      EXPECT_EQ(call.value("limit", ""), "max_elements") << call.dump();
      ++refused;
    }
  }
  EXPECT_TRUE(Overlapped(QueryPerfs(sim)));
  EXPECT_EQ(refused, 8u) << "2,020 specs in 8 calls, each refused once";
  EXPECT_EQ(specs, 2020u) << "every spec answered once";
}

TEST_F(LimitedVCenterTest, QueryLimitsSplitTheCallsUntilTheyPass) {
  struct Case {
    const char* limit;
    int value;
  };
  // Either way an accepted call holds at most 50 specs, 400 metric ids.
  const Case cases[] = {{"max_query_specs", 50}, {"max_query_metrics", 400}};
  for (const Case& c : cases) {
    VcenterSim sim(With(ScenarioJson(4, 5, 500, 2), "limits", {{c.limit, c.value}}));
    Recorder influx;
    const Pass pass = RunPass(Configure(sim, influx), {sim.ca_file()});
    EXPECT_THAT(pass.err, IsEmpty()) << c.limit;
    const Lines whole = Written(*whole_, true);
    EXPECT_THAT(Written(influx, true, &whole), ElementsAreArray(whole)) << c.limit;
    std::size_t specs = 0;
    for (const json& call : QueryPerfs(sim)) {
      if (call.value("status", 0) != 200) {
        EXPECT_EQ(call.value("limit", ""), c.limit) << call.dump();
        continue;
      }
      EXPECT_LE(call["querySpec"].size(), 50u) << c.limit;
      EXPECT_LE(MetricIdCount(call), 400u) << c.limit;
      specs += call["querySpec"].size();
    }
    EXPECT_EQ(specs, 2020u) << c.limit;
  }
}

// The third of five calls to arrive fails: the two lines, nothing written for that vCenter, its session
// logged out, the next vCenter written. One call at a time, no call follows the failing one; four at once,
// the calls in flight (answered only after a minute) are abandoned.
TEST(FailingCallTest, EndsTheVCentersQueryAndTheNextVCenterIsWritten) {
  struct Case {
    int concurrency;
    json faults;
  };
  const json failing = {{"operation", "QueryPerf"}, {"occurrence", 3}, {"fault", {{"string", "not this one"}}}};
  const Case cases[] = {
      {1, json::array({failing})},
      {4, {failing, {{"operation", "QueryPerf"}, {"delay_ms", 60000}}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("QueryConcurrency " + std::to_string(c.concurrency));
    VcenterSim first(With(ScenarioJson(1, 2, 48, 0), "faults", c.faults));
    VcenterSim second(Scenario(1, 1, 3, 0));
    Recorder influx;
    json configuration =
        Configuration(first, influx.Url(), "perf", {{"QueryObjects", 10}, {"QueryConcurrency", c.concurrency}});
    configuration["VCenters"].push_back({{"Hostname", second.hostport()}, {"Username", "user"}, {"Password", "pass"}});
    const Pass pass = RunPass(configuration, {first.ca_file(), second.ca_file()});
    EXPECT_THAT(pass.err, ElementsAreArray(Lines{"Could not request perfs from vcenter: " + first.hostport(),
                                                 "Error:  ServerFaultCode: not this one"}));
    EXPECT_EQ(std::count(pass.out.begin(), pass.out.end(), "sent data to Influxdb"), 1);
    ASSERT_EQ(influx.Requests().size(), 1u) << "only the second vCenter is written";
    EXPECT_EQ(Written(influx).size(), 4u);
    for (const std::string& line : Written(influx)) {
      EXPECT_NE(line.find("host=" + second.hostport()), std::string::npos) << line;
    }
    if (c.concurrency == 1) {
      EXPECT_EQ(QueryPerfs(first).size(), 3u) << "no call after the failing one";
    }
    // Generous: waiting for the calls in flight would take a minute.
    EXPECT_LT(pass.after - pass.before, 30 * testing::kSecond);
    const std::vector<json> requests = Arrived(first);
    ASSERT_FALSE(requests.empty());
    EXPECT_EQ(requests.back().value("operation", ""), "Logout");
    EXPECT_EQ(requests.back().value("status", 0), 200);
  }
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
  std::vector<std::size_t> sizes;
  for (const testing::RecordedRequest& write : writes) {
    EXPECT_EQ(write.request_line, "POST /write?consistency=&db=perf&precision=s&rp= HTTP/1.1");
    sizes.push_back(testing::Lines(write.body).size());
  }
  // In flight together, the two may be recorded in either order; the lines below tell the order.
  EXPECT_THAT(sizes, ::testing::UnorderedElementsAre(5000u, 1010u));
  const Lines whole = Written(*whole_);
  EXPECT_THAT(Written(influx, false, &whole), ElementsAreArray(whole));
}

TEST_F(ManyPointsTest, EveryRequestIsSentAndEachRefusalLogged) {
  struct Case {
    const char* name;
    std::vector<int> statuses;  // the answers to the four requests of 2,000, 2,000, 2,000 and 10 points
    Lines err;
    // The first answer sent a byte per this interval: the later requests, in flight beside it, are answered
    // first, and their refusals still follow its own.
    std::chrono::milliseconds first_trickle{0};
  };
  const Case cases[] = {
      {"the second refused", {204, 400, 204, 204}, {"refused 2"}},
      {"all refused", {500, 500, 400, 500}, {"refused 1", "refused 2", "refused 3", "refused 4"}},
      {"the first refused slowly, a later one at once", {400, 204, 500, 204}, {"refused 1", "refused 3"},
       std::chrono::milliseconds(10)},
  };
  // Several requests are in flight at once: each reply goes to its batch, known by the batch's first line.
  const Lines whole = Written(*whole_);
  for (const Case& c : cases) {
    Recorder influx;
    for (std::size_t i = 0; i < c.statuses.size(); ++i) {
      testing::RecorderReply reply;
      reply.status = c.statuses[i];
      if (reply.status != 204) reply.body = "refused " + std::to_string(i + 1);
      if (i == 0) reply.trickle = c.first_trickle;
      influx.QueueReplyFor(whole.at(i * 2000) + " ", reply);
    }
    const Pass pass = RunPass(Configuration(*sim_, influx.Url(), "perf", {{"BatchSize", 2000}}), {sim_->ca_file()});
    EXPECT_THAT(pass.err, ElementsAreArray(c.err)) << c.name;
    EXPECT_THAT(pass.out, ::testing::Not(::testing::Contains("sent data to Influxdb"))) << c.name;
    ASSERT_EQ(influx.Requests().size(), 4u) << c.name;
    EXPECT_THAT(Written(influx, false, &whole), ElementsAreArray(whole)) << c.name;
    // The later requests could not wait for the first one's connection.
    if (c.first_trickle.count() > 0) {
      EXPECT_GE(influx.Connections(), 2u) << c.name;
    }
  }
}

// A request that the server answers slowly keeps its place in flight but no other: the requests after it
// go out as the quicker ones end, and its outcome is still taken first.
TEST_F(ManyPointsTest, ASlowRequestHoldsBackNoLaterOne) {
  const Lines whole = Written(*whole_);
  Recorder influx;
  testing::RecorderReply slow;
  slow.status = 400;
  slow.body = "refused 1";
  // The head and body alone are more than 40 bytes: the reply takes at least 2 s.
  slow.trickle = std::chrono::milliseconds(50);
  influx.QueueReplyFor(whole.at(0) + " ", slow);
  const Pass pass = RunPass(Configuration(*sim_, influx.Url(), "perf", {{"BatchSize", 1000}}), {sim_->ca_file()});
  EXPECT_THAT(pass.err, ::testing::ElementsAre("refused 1"));
  const std::vector<testing::RecordedRequest> writes = influx.Requests();
  ASSERT_EQ(writes.size(), 7u);
  EXPECT_THAT(Written(influx, false, &whole), ElementsAreArray(whole));
  const auto first = std::find_if(writes.begin(), writes.end(), [&](const testing::RecordedRequest& write) {
    return testing::Lines(write.body).front().starts_with(whole.at(0) + " ");
  });
  ASSERT_NE(first, writes.end());
  // With places freed only in the order sent, the fifth to seventh would wait for the slow reply's end.
  for (const testing::RecordedRequest& write : writes) {
    EXPECT_LT(write.first_byte_ns - first->first_byte_ns, std::int64_t{1500} * 1000 * 1000)
        << testing::Lines(write.body).front();
  }
}

// Many small requests, several in flight at once: InfluxDB stores every line of the pass.
TEST_F(ManyPointsTest, RequestsInFlightTogetherAreAllStored) {
  testing::InfluxServer& server = testing::SharedInfluxServer();
  server.CreateDatabase("in_flight");
  const Pass pass = RunPass(Configuration(*sim_, server.Url(), "in_flight", {{"BatchSize", 100}}), {sim_->ca_file()});
  EXPECT_THAT(pass.err, IsEmpty());
  EXPECT_THAT(pass.out, ::testing::Contains("sent data to Influxdb"));
  Lines expected = Written(*whole_);
  std::set<std::string> measurements;
  for (const std::string& line : expected) measurements.insert(line.substr(0, line.find(',')));
  Lines stored;
  for (const std::string& measurement : measurements) {
    for (const testing::InfluxRow& row : server.Points("in_flight", measurement)) {
      const std::string line = row.Line();
      stored.push_back(line.substr(0, line.rfind(' ')));
    }
  }
  std::sort(expected.begin(), expected.end());
  std::sort(stored.begin(), stored.end());
  EXPECT_EQ(stored.size(), 6010u);
  EXPECT_THAT(stored, ElementsAreArray(expected));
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
