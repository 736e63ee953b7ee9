// Whole passes over every object type a vCenter keeps statistics for: machines and hosts at the realtime
// interval, datastores, clusters, resource pools and datacenters at the historical interval the vCenter
// keeps for them (their points at the samples' own times), chosen properties as fields, and how a failure
// of the questions that choose the interval, or of a property retrieval, leaves the rest of the pass alone.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <iterator>
#include <map>
#include <nlohmann/json.hpp>
#include <regex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "support/influx_server.h"
#include "support/pass.h"
#include "support/vcenter_sim.h"

namespace vcharvest {
namespace {

using ::testing::Contains;
using ::testing::ElementsAreArray;
using ::testing::IsEmpty;
using ::testing::Not;
using json = nlohmann::json;
using Lines = std::vector<std::string>;
using testing::kSecond;
using testing::Pass;
using testing::RunPass;
using testing::VcenterSim;

constexpr std::int64_t kPeriod = 300;  // the shortest historical interval of an installed vCenter

std::int64_t NowSeconds() { return testing::NowNanos() / kSecond; }

// A delay of the newest historical sample that leaves it half a period away from the next one, so that
// passes within the next two minutes all see the same newest sample.
std::int64_t SteadyDelay(std::int64_t now) { return kPeriod / 2 + now % kPeriod; }

// One datacenter with two datastores, a cluster with one host, a child pool and a machine in each pool. The
// newest historical sample of ds02's disk.used.latest is -1, so the one before it is written.
json Scenario(std::int64_t historical_delay_s, const json& faults = json::array()) {
  json scenario = json::parse(R"({
    "datacenters": [{
      "name": "DC0",
      "datastores": [{"name": "ds01", "capacity": 1000, "free_space": 250},
                     {"name": "ds02", "capacity": 2000, "free_space": 1500, "accessible": false, "type": "NFS"}],
      "clusters": [{"name": "C1", "hosts": [{"name": "esx1", "cores": 4, "threads": 8}], "vms": ["App01"], "das": true,
                    "pools": [{"name": "gold", "vms": ["Web01"]}]}]
    }],
    "perf": {
      "series": [
        {"name": "ds01", "type": "Datastore", "counter": "disk.used.latest", "values": [750, 740]},
        {"name": "ds01", "type": "Datastore", "counter": "disk.capacity.latest", "values": [1000]},
        {"name": "ds02", "type": "Datastore", "counter": "disk.used.latest", "values": [-1, 300]},
        {"name": "ds02", "type": "Datastore", "counter": "disk.capacity.latest", "values": [2000]},
        {"name": "C1", "type": "ClusterComputeResource", "counter": "cpu.usagemhz.average", "values": [4321]},
        {"name": "DC0", "type": "Datacenter", "counter": "cpu.usagemhz.average", "values": [9000]}
      ],
      "default": [5]
    }
  })");
  scenario["perf"]["historical_delay_s"] = historical_delay_s;
  scenario["faults"] = faults;
  return scenario;
}

json Definition(const std::vector<std::string>& metrics) {
  json definition = json::array();
  for (const std::string& metric : metrics) definition.push_back({{"Metric", metric}, {"Instances", ""}});
  return definition;
}

// Metric groups for all six types and chosen properties of three.
json Configuration(const std::vector<std::string>& hostnames, const std::string& influx_url,
                   const std::string& database) {
  json vcenters = json::array();
  for (const std::string& hostname : hostnames) {
    vcenters.push_back({{"Hostname", hostname}, {"Username", "user"}, {"Password", "pass"}});
  }
  json configuration =
      testing::PassConfiguration(vcenters, "", {{"Hostname", influx_url}, {"Database", database}});
  configuration["Metrics"] = {
      {{"ObjectType", {"VirtualMachine", "HostSystem"}}, {"Definition", Definition({"cpu.usage.average"})}},
      {{"ObjectType", {"Datastore"}}, {"Definition", Definition({"disk.used.latest", "disk.capacity.latest"})}},
      {{"ObjectType", {"ClusterComputeResource", "ResourcePool", "Datacenter"}},
       {"Definition", Definition({"cpu.usagemhz.average"})}}};
  configuration["Properties"] = json::parse(R"([
    {"ObjectType": ["Datastore"],
     "Paths": ["summary.capacity", "summary.freeSpace", "summary.accessible", "summary.type"]},
    {"ObjectType": ["ClusterComputeResource"], "Paths": ["summary.numEffectiveHosts"]},
    {"ObjectType": ["VirtualMachine"], "Paths": ["runtime.powerState"]}
  ])");
  return configuration;
}

std::vector<json> OfOperation(const std::vector<json>& requests, const std::string& operation) {
  std::vector<json> out;
  for (const json& request : requests) {
    if (request.value("operation", "") == operation) out.push_back(request);
  }
  return out;
}

// The stored points of `database`, as lines without their time, by time.
std::map<std::int64_t, Lines> StoredByTime(testing::InfluxServer& server, const std::string& database) {
  std::map<std::int64_t, Lines> by_time;
  for (const std::string& measurement : server.Measurements(database)) {
    for (const testing::InfluxRow& row : server.Points(database, measurement)) {
      const std::string line = row.Line();
      by_time[row.time].push_back(line.substr(0, line.rfind(' ')));
    }
  }
  for (auto& [time, lines] : by_time) std::sort(lines.begin(), lines.end());
  return by_time;
}

// Every stored line, sorted, whatever its time.
Lines AllStored(testing::InfluxServer& server, const std::string& database) {
  Lines all;
  for (const auto& [time, lines] : StoredByTime(server, database)) all.insert(all.end(), lines.begin(), lines.end());
  std::sort(all.begin(), all.end());
  return all;
}

// The points of a pass of the scenario's vCenter, reached as `hostport`, at the pass's time.
Lines PassTimeLines(const std::string& hostport) {
  const std::string host = "host=" + hostport;
  return {
      "clustercomputeresource,datacenter=DC0," + host + ",name=c1 summary_numEffectiveHosts=1i",
      "datastore,datacenter=DC0," + host +
          ",name=ds01 summary_accessible=true,summary_capacity=1000i,summary_freeSpace=250i,summary_type=\"OTHER\"",
      "datastore,datacenter=DC0," + host +
          ",name=ds02 summary_accessible=false,summary_capacity=2000i,summary_freeSpace=1500i,summary_type=\"NFS\"",
      "hostsystem," + host + ",name=esx1 cpu_corecount_total=8i,cpu_usage_average=5i",
      "virtualmachine,cluster=C1,datastore=ds01,esx=esx1," + host +
          ",name=app01,respool=Resources cpu_usage_average=5i,runtime_powerState=\"poweredOff\"",
      "virtualmachine,cluster=C1,datastore=ds01,esx=esx1," + host +
          ",name=web01,respool=gold cpu_usage_average=5i,runtime_powerState=\"poweredOff\"",
  };
}

// Its points at the newest historical sample's time: each series' newest value that is not -1.
Lines SampleTimeLines(const std::string& hostport) {
  const std::string host = "host=" + hostport;
  return {
      "clustercomputeresource,datacenter=DC0," + host + ",name=c1 cpu_usagemhz_average=4321i",
      "datacenter,datacenter=DC0," + host + ",name=dc0 cpu_usagemhz_average=9000i",
      "datastore,datacenter=DC0," + host + ",name=ds01 disk_capacity_latest=1000i,disk_used_latest=750i",
      "datastore,datacenter=DC0," + host + ",name=ds02 disk_capacity_latest=2000i",
      "resourcepool,datacenter=DC0," + host + ",name=gold cpu_usagemhz_average=5i",
      "resourcepool,datacenter=DC0," + host + ",name=resources cpu_usagemhz_average=5i",
  };
}

// Its point at the sample before: the one series whose newest sample is -1.
Lines EarlierSampleLines(const std::string& hostport) {
  return {"datastore,datacenter=DC0,host=" + hostport + ",name=ds02 disk_used_latest=300i"};
}

class AllTypesPassTest : public ::testing::Test {
 protected:
  AllTypesPassTest() : now_(NowSeconds()), sim_(Scenario(SteadyDelay(now_)).dump()) {}

  // With two more datastore paths: one the vCenter does not know, one whose value is no scalar.
  Pass Run(const std::string& database) {
    json configuration = Configuration({sim_.hostport()}, server_.Url(), database);
    configuration["Properties"][0]["Paths"].push_back("summary.nonsense");
    configuration["Properties"][0]["Paths"].push_back("summary");
    return RunPass(configuration, {sim_.ca_file()});
  }

  static constexpr char kNotAScalar[] = "Properties of Datastore that are not one scalar: summary (DatastoreSummary)";

  // The newest sample the vCenter has published in the next two minutes.
  std::int64_t SampleTime() const { return now_ - now_ % kPeriod - kPeriod; }

  std::int64_t now_;
  VcenterSim sim_;
  testing::InfluxServer& server_ = testing::SharedInfluxServer();
};

TEST_F(AllTypesPassTest, EachTypesPointsAndTheSecondPassRewritesTheSameSamples) {
  server_.CreateDatabase("all_types");
  const Pass first = Run("all_types");
  EXPECT_THAT(first.err, ElementsAreArray({kNotAScalar}));
  const std::map<std::int64_t, Lines> stored = StoredByTime(server_, "all_types");
  ASSERT_EQ(stored.size(), 3u) << ::testing::PrintToString(stored);
  auto time = stored.begin();
  EXPECT_EQ(time->first, SampleTime() - kPeriod);
  EXPECT_THAT(time->second, ElementsAreArray(EarlierSampleLines(sim_.hostport())));
  ++time;
  EXPECT_EQ(time->first, SampleTime());
  EXPECT_THAT(time->second, ElementsAreArray(SampleTimeLines(sim_.hostport())));
  ++time;
  EXPECT_GE(time->first, first.before / kSecond);
  EXPECT_LE(time->first, first.after / kSecond);
  EXPECT_THAT(time->second, ElementsAreArray(PassTimeLines(sim_.hostport())));

  // The second pass's own points at a time of their own.
  std::this_thread::sleep_until(std::chrono::system_clock::time_point(
      std::chrono::seconds(first.after / kSecond + 1)));
  const Pass second = Run("all_types");
  EXPECT_THAT(second.err, ElementsAreArray({kNotAScalar}));
  // The same samples at the same times are the same points: only the pass's own points are new.
  std::map<std::int64_t, Lines> again = StoredByTime(server_, "all_types");
  ASSERT_EQ(again.size(), 4u) << ::testing::PrintToString(again);
  const auto second_pass_time = std::prev(again.end());
  EXPECT_GE(second_pass_time->first, second.before / kSecond);
  EXPECT_THAT(second_pass_time->second, ElementsAreArray(PassTimeLines(sim_.hostport())));
  again.erase(second_pass_time);
  EXPECT_EQ(again, stored);
}

TEST_F(AllTypesPassTest, RealtimeAndHistoricalSpecsInCallsOfTheirOwnAfterOneQuestionPerType) {
  server_.CreateDatabase("all_types_calls");
  EXPECT_THAT(Run("all_types_calls").err, ElementsAreArray({kNotAScalar}));
  const std::vector<json> requests = sim_.Requests();

  std::multiset<std::string> summaries;
  for (const json& request : OfOperation(requests, "QueryPerfProviderSummary")) {
    summaries.insert(request["entity"].value("type", ""));
  }
  EXPECT_EQ(summaries,
            (std::multiset<std::string>{"ClusterComputeResource", "Datacenter", "Datastore", "ResourcePool"}));
  std::size_t interval_retrievals = 0;
  for (const json& request : OfOperation(requests, "RetrieveProperties")) {
    if (request.contains("propSet") && request["propSet"][0]["pathSet"] == json::array({"historicalInterval"})) {
      ++interval_retrievals;
    }
  }
  EXPECT_EQ(interval_retrievals, 1u);

  // Each call holds specs of one interval: 20 s over the Interval window, or 300 s over the longer lookback;
  // both windows end at the same time.
  std::map<std::string, std::multiset<std::string>> types_by_interval;
  std::map<std::string, std::set<std::pair<std::string, std::string>>> windows_by_interval;
  for (const json& call : OfOperation(requests, "QueryPerf")) {
    std::set<std::string> intervals;
    for (const json& spec : call["querySpec"]) {
      const std::string interval = spec.value("intervalId", "");
      intervals.insert(interval);
      types_by_interval[interval].insert(spec["entity"].value("type", ""));
      windows_by_interval[interval].insert({spec.value("startTime", ""), spec.value("endTime", "")});
    }
    EXPECT_EQ(intervals.size(), 1u) << call.dump();
  }
  EXPECT_EQ(types_by_interval,
            (std::map<std::string, std::multiset<std::string>>{
                {"20", {"HostSystem", "VirtualMachine", "VirtualMachine"}},
                {"300", {"ClusterComputeResource", "Datacenter", "Datastore", "Datastore", "ResourcePool",
                         "ResourcePool"}}}));
  ASSERT_EQ(windows_by_interval["20"].size(), 1u);
  ASSERT_EQ(windows_by_interval["300"].size(), 1u);
  const auto& [realtime_start, realtime_end] = *windows_by_interval["20"].begin();
  const auto& [historical_start, historical_end] = *windows_by_interval["300"].begin();
  EXPECT_EQ(historical_end, realtime_end);
  EXPECT_LT(historical_start, realtime_start);  // the same form of time stamp sorts by time
}

TEST(HistoricalCallLimitsTest, LimitFaultsSplitHistoricalCallsLikeRealtimeOnesAndEveryPointIsWritten) {
  json scenario = Scenario(SteadyDelay(NowSeconds()));
  scenario["limits"] = {{"max_query_specs", 2}};
  VcenterSim sim(scenario.dump());
  testing::InfluxServer& server = testing::SharedInfluxServer();
  server.CreateDatabase("split_calls");
  json configuration = Configuration({sim.hostport()}, server.Url(), "split_calls");
  configuration["QueryConcurrency"] = 1;
  const Pass pass = RunPass(configuration, {sim.ca_file()});
  EXPECT_THAT(pass.err, IsEmpty());

  Lines expected = PassTimeLines(sim.hostport());
  for (const Lines& samples : {SampleTimeLines(sim.hostport()), EarlierSampleLines(sim.hostport())}) {
    expected.insert(expected.end(), samples.begin(), samples.end());
  }
  std::sort(expected.begin(), expected.end());
  EXPECT_THAT(AllStored(server, "split_calls"), ElementsAreArray(expected));
  // The realtime call of 3 specs and the historical one of 6 were refused and went out in halves.
  std::vector<std::size_t> refused;
  std::vector<std::size_t> answered;
  for (const json& call : OfOperation(sim.Requests(), "QueryPerf")) {
    (call.contains("limit") ? refused : answered).push_back(call["querySpec"].size());
  }
  EXPECT_EQ(refused, (std::vector<std::size_t>{3, 6, 3, 3}));
  EXPECT_EQ(answered, (std::vector<std::size_t>{1, 2, 1, 2, 1, 2}));
}

TEST(PropertiesOnlyTest, MachinesThatNoGroupNamesGetTheirPropertiesAtThePassTimeAndNoSpec) {
  VcenterSim sim(Scenario(SteadyDelay(NowSeconds())).dump());
  testing::InfluxServer& server = testing::SharedInfluxServer();
  server.CreateDatabase("properties_only");
  json configuration = Configuration({sim.hostport()}, server.Url(), "properties_only");
  configuration["Metrics"] = {
      {{"ObjectType", {"Datastore"}}, {"Definition", Definition({"disk.used.latest", "disk.capacity.latest"})}}};
  configuration["Properties"] = json::parse(R"([{"ObjectType": ["VirtualMachine"], "Paths": ["runtime.powerState"]}])");
  const Pass pass = RunPass(configuration, {sim.ca_file()});
  EXPECT_THAT(pass.err, IsEmpty());

  const std::string host = "host=" + sim.hostport();
  const std::map<std::int64_t, Lines> stored = StoredByTime(server, "properties_only");
  ASSERT_EQ(stored.size(), 3u) << ::testing::PrintToString(stored);
  // Without measured hosts there are no host names for the "esx" tag (as for machines queried without hosts).
  EXPECT_THAT(stored.rbegin()->second,
              ElementsAreArray(Lines{"virtualmachine,cluster=C1,datastore=ds01," + host +
                                         ",name=app01,respool=Resources runtime_powerState=\"poweredOff\"",
                                     "virtualmachine,cluster=C1,datastore=ds01," + host +
                                         ",name=web01,respool=gold runtime_powerState=\"poweredOff\""}));
  EXPECT_THAT(stored.begin()->second, ElementsAreArray(EarlierSampleLines(sim.hostport())));
  std::multiset<std::string> queried;
  for (const json& call : OfOperation(sim.Requests(), "QueryPerf")) {
    for (const json& spec : call["querySpec"]) queried.insert(spec["entity"].value("type", ""));
  }
  EXPECT_EQ(queried, (std::multiset<std::string>{"Datastore", "Datastore"}));
}

TEST(HistoricalDelayTest, SamplesOlderThanTheLookbackGiveNoPointButADebugLine) {
  VcenterSim sim(Scenario(1200).dump());
  testing::InfluxServer& server = testing::SharedInfluxServer();
  server.CreateDatabase("late_samples");
  json configuration = Configuration({sim.hostport()}, server.Url(), "late_samples");
  configuration["HistoricalLookback"] = 600;
  configuration.erase("Properties");
  testing::CollectorOptions options;
  options.args = {"-debug=true"};
  const Pass pass = RunPass(configuration, {sim.ca_file()}, options);

  const std::string host = "host=" + sim.hostport();
  EXPECT_THAT(AllStored(server, "late_samples"),
              ElementsAreArray(Lines{"hostsystem," + host + ",name=esx1 cpu_corecount_total=8i,cpu_usage_average=5i",
                                     "virtualmachine,cluster=C1,datastore=ds01,esx=esx1," + host +
                                         ",name=app01,respool=Resources cpu_usage_average=5i",
                                     "virtualmachine,cluster=C1,datastore=ds01,esx=esx1," + host +
                                         ",name=web01,respool=gold cpu_usage_average=5i"}));
  for (const char* line : {"Counters of Datastore without series: disk.used.latest, disk.capacity.latest",
                           "Counters of ClusterComputeResource without series: cpu.usagemhz.average",
                           "Counters of ResourcePool without series: cpu.usagemhz.average",
                           "Counters of Datacenter without series: cpu.usagemhz.average"}) {
    EXPECT_EQ(std::count(pass.out.begin(), pass.out.end(), line), 1) << line;
  }
  EXPECT_THAT(pass.out, Not(Contains(::testing::StartsWith("Counters of VirtualMachine"))));
  EXPECT_THAT(pass.out, Not(Contains(::testing::StartsWith("Counters of HostSystem"))));
  EXPECT_THAT(pass.err, IsEmpty());
}

TEST(NoEnabledIntervalTest, TheTypesWithoutRealtimeStatisticsAreNamedAndTheRestIsWritten) {
  json scenario = Scenario(SteadyDelay(NowSeconds()));
  scenario["perf"]["historical_intervals"] = json::parse(R"([{"sampling_period": 300, "enabled": false}])");
  VcenterSim sim(scenario.dump());
  testing::InfluxServer& server = testing::SharedInfluxServer();
  server.CreateDatabase("no_interval");
  const Pass pass = RunPass(Configuration({sim.hostport()}, server.Url(), "no_interval"), {sim.ca_file()});

  Lines err;
  for (const char* type : {"Datastore", "ClusterComputeResource", "ResourcePool", "Datacenter"}) {
    err.push_back(std::string("Counters of ") + type +
                  " not queried: the vCenter keeps no realtime statistics of it and has no enabled historical "
                  "interval");
  }
  EXPECT_THAT(pass.err, ::testing::UnorderedElementsAreArray(err));
  EXPECT_EQ(std::count(pass.out.begin(), pass.out.end(), "sent data to Influxdb"), 1);
  // The property points are written all the same.
  Lines expected = PassTimeLines(sim.hostport());
  std::sort(expected.begin(), expected.end());
  EXPECT_THAT(AllStored(server, "no_interval"), ElementsAreArray(expected));
  for (const json& call : OfOperation(sim.Requests(), "QueryPerf")) {
    for (const json& spec : call["querySpec"]) EXPECT_EQ(spec.value("intervalId", ""), "20") << call.dump();
  }
}

TEST(FailedQuestionTest, NothingOfThatVCenterIsWrittenAndTheNextIsWritten) {
  struct Case {
    const char* stage;
    json fault;
    Lines out;  // the lines of the failure on standard output (its error's text alone, without a date)
    Lines err;  // with FIRST for the first vCenter's Hostname
  };
  const Case cases[] = {
      {"provider summary",
       {{"operation", "QueryPerfProviderSummary"}, {"fault", {{"string", "no summary today"}}}},
       {},
       {"Could not request perfs from vcenter: FIRST", "Error:  ServerFaultCode: no summary today"}},
      // The first retrieval of the performance manager is the catalogue's.
      {"historical intervals",
       {{"operation", "RetrieveProperties"}, {"type", "PerformanceManager"}, {"occurrence", 2},
        {"fault", {{"string", "no intervals today"}}}},
       {},
       {"Could not request perfs from vcenter: FIRST", "Error:  ServerFaultCode: no intervals today"}},
      {"datastore properties",
       {{"operation", "RetrievePropertiesEx"}, {"type", "Datastore"}, {"fault", {{"string", "no datastores today"}}}},
       {"| ServerFaultCode: no datastores today"},
       {}},
  };
  testing::InfluxServer& server = testing::SharedInfluxServer();
  const std::int64_t now = NowSeconds();
  VcenterSim second(Scenario(SteadyDelay(now)).dump());
  int row = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.stage);
    VcenterSim first(Scenario(SteadyDelay(now), json::array({c.fault})).dump());
    const std::string database = "failed_question_" + std::to_string(row++);
    server.CreateDatabase(database);
    const Pass pass = RunPass(Configuration({first.hostport(), second.hostport()}, server.Url(), database),
                              {first.ca_file(), second.ca_file()});
    Lines err = c.err;
    for (std::string& line : err) line = std::regex_replace(line, std::regex("FIRST"), first.hostport());
    EXPECT_THAT(pass.err, ElementsAreArray(err));
    for (const std::string& line : c.out) EXPECT_THAT(pass.out, Contains(line));
    EXPECT_EQ(std::count(pass.out.begin(), pass.out.end(), "sent data to Influxdb"), 1);

    Lines expected = PassTimeLines(second.hostport());
    for (const Lines& samples : {SampleTimeLines(second.hostport()), EarlierSampleLines(second.hostport())}) {
      expected.insert(expected.end(), samples.begin(), samples.end());
    }
    std::sort(expected.begin(), expected.end());
    EXPECT_THAT(AllStored(server, database), ElementsAreArray(expected));
  }
}

}  // namespace
}  // namespace vcharvest
