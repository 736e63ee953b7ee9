// The simulated vCenter's statistics of datastores, clusters, pools and datacenters as a real vCenter keeps
// them (historical intervals only, samples published late), and the summaries and property answers of those
// objects.
#include <chrono>
#include <cstdint>
#include <ctime>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "support/sim_soap.h"
#include "support/soap.h"
#include "support/vcenter_sim.h"

namespace vcharvest::testing {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

// `full` sets its datastore values, including 0 and false, which must not be mistaken for unset
// ones, while `ds0` leaves them to the simulator. The cluster has two hosts but claims one
// effective host, so a test can tell the chosen number from a counted one. The series belongs to
// `full` alone; other entities get derived values.
constexpr char kScenario[] = R"({
  "datacenters": [{"name": "DC0",
    "datastores": ["ds0", {"name": "full", "capacity": 1000, "free_space": 250, "uncommitted": 0, "accessible": false,
                           "type": "NFS", "maintenance_mode": "inMaintenance"}],
    "clusters": [{"name": "C0", "hosts": 2, "vms": ["vm0", {"name": "hostless", "no_host": true}, {"name": "on", "power_state": "poweredOn"}], "pools": [{"name": "gold"}],
                  "summary": {"effective_cpu": 4321, "num_effective_hosts": 1}}]}],
  "perf": {
    "historical_delay_s": 900,
    "series": [{"name": "full", "counter": "disk.used.latest", "instance": "", "values": [5, -1, 7]}]
  }
})";

std::string ProviderSummary(const SimRef& entity) {
  return "<QueryPerfProviderSummary xmlns=\"urn:vim25\"><_this type=\"PerformanceManager\">PerfMgr</_this>" +
         RefXml("entity", entity) + "</QueryPerfProviderSummary>";
}

std::string DateTime(std::int64_t unix_seconds) {
  std::time_t t = unix_seconds;
  std::tm tm{};
  // UTC, to match the `Z` in the text, so the result does not depend on the machine's time zone.
  // Query bounds and expected sample times both go through here and can be compared as text.
  gmtime_r(&t, &tm);
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &tm);
  return text;
}

// disk.used.latest is counter 281 in the simulator's catalogue.
std::string QueryUsed(const SimRef& entity, std::int64_t start, std::int64_t end, const std::string& interval) {
  // An empty interval leaves the element out altogether, which makes the simulator choose the
  // interval by the kind of entity.
  std::string interval_xml = interval.empty() ? "" : "<intervalId>" + interval + "</intervalId>";
  return "<QueryPerf xmlns=\"urn:vim25\"><_this type=\"PerformanceManager\">PerfMgr</_this><querySpec>" +
         RefXml("entity", entity) + "<startTime>" + DateTime(start) + "</startTime><endTime>" + DateTime(end) +
         "</endTime><metricId><counterId>281</counterId><instance></instance></metricId>" + interval_xml +
         "</querySpec></QueryPerf>";
}

std::int64_t Now() {
  return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
}

// The lists run in parallel, oldest sample first: entry i of each belongs to the same sample. A
// fault or an answer without samples leaves them empty, so tests check the sizes before they index
// or call back().
struct Samples {
  std::vector<std::string> times;
  std::vector<std::string> intervals;
  std::vector<std::string> values;
};

// The texts of every element `<open>TEXT</...>` in `body`, in order.
std::vector<std::string> TextsOf(const std::string& body, const std::string& open) {
  std::vector<std::string> texts;
  for (std::size_t at = body.find(open); at != std::string::npos; at = body.find(open, at)) {
    // Steps past the tag, so that the next search cannot find the same one again.
    at += open.size();
    std::size_t end = body.find('<', at);
    texts.push_back(body.substr(at, end - at));
  }
  return texts;
}

Samples SamplesOf(const std::string& body) {
  // The tags are searched with their closing `>`, so an element of the same name that carries
  // attributes is not taken for a sample.
  return {TextsOf(body, "<timestamp>"), TextsOf(body, "<interval>"), TextsOf(body, "<value>")};
}

// One simulator serves the whole suite, while each test opens a Soap client of its own. The
// simulator's request log therefore grows from test to test, and a test may look only at its
// newest entries.
class HistoricalSimTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { sim_ = new VcenterSim(kScenario); }
  static void TearDownTestSuite() {
    delete sim_;
    sim_ = nullptr;
  }
  void SetUp() override { soap_.Open(); }

  static VcenterSim* sim_;
  // Built with each test object, after SetUpTestSuite has run, so the pointer is already set when
  // it is dereferenced.
  Soap soap_{*sim_};
};

VcenterSim* HistoricalSimTest::sim_ = nullptr;

TEST_F(HistoricalSimTest, OnlyHostsAndMachinesHaveRealtimeStatistics) {
  struct Row {
    const char* name;
    const char* type;
    bool realtime;
  } rows[] = {
      {"vm0", "VirtualMachine", true},       {"C0_H0", "HostSystem", true},
      {"C0", "ClusterComputeResource", false}, {"gold", "ResourcePool", false},
      {"ds0", "Datastore", false},           {"DC0", "Datacenter", false},
  };
  for (const Row& row : rows) {
    SimRef ref = sim_->Ref(row.name, row.type);
    Answer a = soap_.Call(ProviderSummary(ref));
    EXPECT_EQ(a.status, 200) << row.name;
    // Compares the complete answer: an entity with realtime statistics reports a refresh rate of
    // 20 s, the others -1, and each kind supports summaries.
    EXPECT_EQ(a.body, SoapEnvelope("<QueryPerfProviderSummaryResponse xmlns=\"urn:vim25\"><returnval>" +
                                   RefXml("entity", ref) + "<currentSupported>" +
                                   (row.realtime ? "true" : "false") +
                                   "</currentSupported><summarySupported>true</summarySupported><refreshRate>" +
                                   (row.realtime ? "20" : "-1") + "</refreshRate></returnval>"
                                   "</QueryPerfProviderSummaryResponse>"))
        << row.name;
  }
  // An object that does not exist gets a fault, and the call must still be logged with the
  // reference it asked for, as the checks below show.
  EXPECT_EQ(soap_.Call(ProviderSummary({"Datastore", "datastore-404"})).status, 500);
  std::vector<nlohmann::json> log = sim_->Requests();
  ASSERT_FALSE(log.empty());
  EXPECT_EQ(log.back()["operation"], "QueryPerfProviderSummary");
  EXPECT_EQ(log.back()["entity"], (nlohmann::json{{"type", "Datastore"}, {"value", "datastore-404"}}));
}

TEST_F(HistoricalSimTest, PerformanceManagerListsTheInstalledIntervals) {
  // The scenario sets no intervals, so this is the simulator's default list. It is matched as one
  // piece of text, which fixes the order of the intervals and of the elements within them.
  Answer a = soap_.Call(Retrieve("PerformanceManager", {"historicalInterval"}, {"PerformanceManager", "PerfMgr"}));
  EXPECT_EQ(a.status, 200);
  EXPECT_THAT(a.body,
              HasSubstr("<val xsi:type=\"ArrayOfPerfInterval\">"
                        "<PerfInterval><key>1</key><samplingPeriod>300</samplingPeriod><name>Past day</name>"
                        "<length>86400</length><level>1</level><enabled>true</enabled></PerfInterval>"
                        "<PerfInterval><key>2</key><samplingPeriod>1800</samplingPeriod><name>Past week</name>"
                        "<length>604800</length><level>1</level><enabled>true</enabled></PerfInterval>"
                        "<PerfInterval><key>3</key><samplingPeriod>7200</samplingPeriod><name>Past month</name>"
                        "<length>2592000</length><level>1</level><enabled>true</enabled></PerfInterval>"
                        "<PerfInterval><key>4</key><samplingPeriod>86400</samplingPeriod><name>Past year</name>"
                        "<length>31536000</length><level>1</level><enabled>true</enabled></PerfInterval></val>"));
}

TEST_F(HistoricalSimTest, HistoricalSamplesLagNowByTheDelayNewestValueFirst) {
  // The clock is read on both sides of the call, because the simulator takes its own time
  // somewhere in between.
  const std::int64_t before = Now();
  // The window ends an hour after now, so it is the publishing delay that cuts off the newest
  // samples and not the end of the query.
  Answer a = soap_.Call(QueryUsed(sim_->Ref("full"), before - 3600, before + 3600, "300"));
  const std::int64_t after = Now();
  ASSERT_EQ(a.status, 200) << a.body;
  Samples s = SamplesOf(a.body);
  // Published up to now - 900 s, on 300 s boundaries, over the hour before that.
  std::vector<std::string> newest_possible = {DateTime((before - 900) / 300 * 300), DateTime((after - 900) / 300 * 300)};
  ASSERT_FALSE(s.times.empty());
  EXPECT_THAT(newest_possible, ::testing::Contains(s.times.back()));
  // The window opens 3600 s before now and publishing stops 900 s before now. That leaves 2700 s,
  // or nine steps of 300 s; one fewer is accepted as well.
  EXPECT_GE(s.times.size(), 8u);
  EXPECT_LE(s.times.size(), 9u);
  for (const std::string& interval : s.intervals) EXPECT_EQ(interval, "300");
  ASSERT_EQ(s.values.size(), s.times.size());
  // values[0] of the scenario is the newest sample, [1] the one before, and so on.
  EXPECT_EQ(s.values[s.values.size() - 1], "5");
  EXPECT_EQ(s.values[s.values.size() - 2], "-1");
  EXPECT_EQ(s.values[s.values.size() - 3], "7");
  // The scenario gives three values, so the fourth-newest sample starts the list again with 5.
  EXPECT_EQ(s.values[s.values.size() - 4], "5");
}

TEST_F(HistoricalSimTest, IntervalDecidesWhatAnEntityGets) {
  // A window well in the past: the delay does not reach it.
  const std::int64_t end = 1797768000;  // 2026-12-20T12:00:00Z
  struct Row {
    const char* name;
    SimRef entity;
    std::string interval;
    int status;
    std::size_t samples;
    std::string period;
  } rows[] = {
      {"a datastore has nothing at 20 s", sim_->Ref("full"), "20", 200, 0, ""},
      {"nor does a cluster", sim_->Ref("C0", "ClusterComputeResource"), "20", 200, 0, ""},
      {"a pool neither", sim_->Ref("gold"), "20", 200, 0, ""},
      {"a datastore at 300 s", sim_->Ref("full"), "300", 200, 12, "300"},
      {"a datacenter without interval: the shortest enabled", sim_->Ref("DC0", "Datacenter"), "", 200, 12, "300"},
      {"a machine at 20 s", sim_->Ref("vm0"), "20", 200, 180, "20"},
      {"a machine without interval: realtime", sim_->Ref("vm0"), "", 200, 180, "20"},
      {"a host at 1800 s", sim_->Ref("C0_H0"), "1800", 200, 2, "1800"},
      {"no such interval", sim_->Ref("full"), "60", 500, 0, ""},
  };
  for (const Row& row : rows) {
    Answer a = soap_.Call(QueryUsed(row.entity, end - 3600, end, row.interval));
    EXPECT_EQ(a.status, row.status) << row.name;
    Samples s = SamplesOf(a.body);
    EXPECT_EQ(s.times.size(), row.samples) << row.name;
    if (row.samples > 0) {
      EXPECT_EQ(s.times.back(), "2026-12-20T12:00:00Z") << row.name;
      EXPECT_EQ(s.intervals.back(), row.period) << row.name;
    }
    if (row.status == 200) {
      EXPECT_THAT(a.body, HasSubstr(RefXml("entity", row.entity))) << row.name;
    } else {
      EXPECT_THAT(a.body, HasSubstr("querySpec.interval")) << row.name;
    }
  }
}

// Asks for two overlapping windows of a datastore without a series in the scenario. If a value
// depended on its place in the answer or on the start of the window, a client that reads a period
// twice would see it change.
TEST_F(HistoricalSimTest, DerivedHistoricalValuesDependOnTheSampleTimeAlone) {
  const std::int64_t end = 1797768000;
  SimRef ds = sim_->Ref("ds0");
  Samples first = SamplesOf(soap_.Call(QueryUsed(ds, end - 3600, end, "300")).body);
  Samples later = SamplesOf(soap_.Call(QueryUsed(ds, end - 3000, end + 600, "300")).body);
  // The sizes are asserted first because the loop below indexes up to entry 11 of the first
  // window.
  ASSERT_EQ(first.times.size(), 12u);
  ASSERT_EQ(later.times.size(), 12u);
  ASSERT_EQ(first.values.size(), 12u);
  ASSERT_EQ(later.values.size(), 12u);
  // The second window starts two samples later: its first ten samples are the first window's last ten.
  for (std::size_t i = 0; i < 10; ++i) {
    EXPECT_EQ(later.times[i], first.times[i + 2]);
    EXPECT_EQ(later.values[i], first.values[i + 2]) << later.times[i];
  }
}

TEST_F(HistoricalSimTest, SummariesCarryTheScenariosValuesInAVcentersUnits) {
  struct Row {
    const char* name;
    std::string call;
    std::string expected;
  } rows[] = {
      {"capacity", Retrieve("Datastore", {"summary.capacity"}, sim_->Ref("full")), "<val xsi:type=\"xsd:long\">1000</val>"},
      {"free space", Retrieve("Datastore", {"summary.freeSpace"}, sim_->Ref("full")), "<val xsi:type=\"xsd:long\">250</val>"},
      {"uncommitted", Retrieve("Datastore", {"summary.uncommitted"}, sim_->Ref("full")), "<val xsi:type=\"xsd:long\">0</val>"},
      {"accessible", Retrieve("Datastore", {"summary.accessible"}, sim_->Ref("full")),
       "<val xsi:type=\"xsd:boolean\">false</val>"},
      {"type", Retrieve("Datastore", {"summary.type"}, sim_->Ref("full")), "<val xsi:type=\"xsd:string\">NFS</val>"},
      {"maintenance mode", Retrieve("Datastore", {"summary.maintenanceMode"}, sim_->Ref("full")),
       "<val xsi:type=\"xsd:string\">inMaintenance</val>"},
      {"a cluster's chosen effective CPU", Retrieve("ClusterComputeResource", {"summary.effectiveCpu"}, sim_->Ref("C0", "ClusterComputeResource")),
       "<val xsi:type=\"xsd:int\">4321</val>"},
      {"a cluster's chosen host count", Retrieve("ClusterComputeResource", {"summary.numEffectiveHosts"}, sim_->Ref("C0", "ClusterComputeResource")),
       "<val xsi:type=\"xsd:int\">1</val>"},
      {"a machine's power state", Retrieve("VirtualMachine", {"runtime.powerState"}, sim_->Ref("vm0")),
       "<val xsi:type=\"VirtualMachinePowerState\">poweredOff</val>"},
      {"a chosen power state", Retrieve("VirtualMachine", {"runtime.powerState"}, sim_->Ref("on")),
       "<val xsi:type=\"VirtualMachinePowerState\">poweredOn</val>"},
      {"a chosen power state in the summary", Retrieve("VirtualMachine", {"summary.runtime.powerState"}, sim_->Ref("on")),
       "<val xsi:type=\"VirtualMachinePowerState\">poweredOn</val>"},
      {"an unset value left out", Retrieve("VirtualMachine", {"summary.runtime.host"}, sim_->Ref("hostless")),
       "<returnval>" + RefXml("obj", sim_->Ref("hostless")) + "</returnval>"},
      {"an unknown path in missingSet", Retrieve("Datastore", {"summary.nonsense"}, sim_->Ref("ds0")),
       "<missingSet><path>summary.nonsense</path><fault><fault xsi:type=\"InvalidProperty\"><name>summary.nonsense</name>"
       "</fault></fault></missingSet>"},
  };
  for (const Row& row : rows) {
    Answer a = soap_.Call(row.call);
    EXPECT_EQ(a.status, 200) << row.name;
    EXPECT_THAT(a.body, HasSubstr(row.expected)) << row.name;
  }
  // The simulator sums effectiveMemory in bytes; a vCenter counts it in MB, as the two hosts' total memory shows.
  std::string summary = soap_.Call(Retrieve("ClusterComputeResource", {"summary"}, sim_->Ref("C0", "ClusterComputeResource"))).body;
  std::vector<std::string> total = TextsOf(summary, "<totalMemory>");
  std::vector<std::string> effective_text = TextsOf(summary, "<effectiveMemory>");
  ASSERT_EQ(total.size(), 1u) << summary;
  ASSERT_EQ(effective_text.size(), 1u) << summary;
  std::int64_t effective = std::stoll(effective_text[0]);
  EXPECT_GT(effective, 0);
  // Bytes to MB by integer division: a total of 4294967296 would give 4096. The figure still
  // covers both hosts, although the scenario sets the number of effective hosts to 1.
  EXPECT_EQ(effective, std::stoll(total[0]) / (1024 * 1024));
  // A datastore without chosen values keeps the folder's figures.
  EXPECT_THAT(soap_.Call(Retrieve("Datastore", {"summary.capacity"}, sim_->Ref("ds0"))).body,
              Not(HasSubstr("<val xsi:type=\"xsd:long\">0</val>")));
}

TEST(HistoricalSimScenarioTest, DisabledIntervalKeepsNothingAndBadIntervalsAreRefused) {
  // The shorter interval is installed but disabled, so a query that names it finds no samples and
  // a query without an interval must pass over it.
  VcenterSim sim(R"({"datacenters": [{"clusters": [{"hosts": 1}]}], "perf": {"historical_intervals": [
    {"sampling_period": 300, "length": 86400, "level": 1, "enabled": false},
    {"sampling_period": 1800, "length": 604800, "level": 1, "enabled": true}]}})");
  Soap soap(sim);
  soap.Open();
  const std::int64_t end = 1797768000;
  SimRef dc = sim.Ref("DC0", "Datacenter");
  EXPECT_TRUE(SamplesOf(soap.Call(QueryUsed(dc, end - 7200, end, "300")).body).times.empty());
  Samples shortest = SamplesOf(soap.Call(QueryUsed(dc, end - 7200, end, "")).body);
  // With 300 s disabled, 1800 s is the shortest enabled interval, and 7200 s hold four of its
  // samples.
  EXPECT_EQ(shortest.times.size(), 4u);
  EXPECT_THAT(shortest.intervals, ::testing::Each(std::string("1800")));

  // The simulator refuses a negative delay, a period of zero and a historical interval of 20 s,
  // which would clash with the realtime period.
  for (const char* perf : {R"({"historical_delay_s": -1})", R"({"historical_intervals": [{"sampling_period": 0}]})",
                           R"({"historical_intervals": [{"sampling_period": 20}]})"}) {
    EXPECT_THROW(VcenterSim(std::string(R"({"perf": )") + perf + "}"), std::runtime_error) << perf;
  }
  // A scenario with a mistake must fail when it is loaded and not be half understood: here a
  // datastore object lacks its name, next comes a key that datastores do not have, and then a
  // power state outside the accepted names, `on` where `poweredOn` is meant.
  EXPECT_THROW(VcenterSim(R"({"datacenters": [{"datastores": [{"capacity": 1}]}]})"), std::runtime_error);
  EXPECT_THROW(VcenterSim(R"({"datacenters": [{"datastores": [{"name": "a", "size": 1}]}]})"), std::runtime_error);
  EXPECT_THROW(VcenterSim(R"({"datacenters": [{"hosts": [{"vms": [{"name": "x", "power_state": "on"}]}]}]})"),
               std::runtime_error);
}

}  // namespace
}  // namespace vcharvest::testing
