// Whole passes of the collector binary against the simulated vCenter and a real InfluxDB 1.x server (or a
// recording HTTP endpoint in its place): the points stored, the QueryPerf sent, the lines written, and how a
// failing vCenter or write leaves the rest of the pass alone.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <time.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <iterator>
#include <nlohmann/json.hpp>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "support/collector.h"
#include "support/influx_server.h"
#include "support/mors_dump.h"
#include "support/pass.h"
#include "support/process.h"
#include "support/recorder.h"
#include "support/side_retrievals.h"
#include "support/sim_requests.h"
#include "support/vcenter_sim.h"

namespace vcharvest {
namespace {

using ::testing::ElementsAreArray;
using ::testing::IsEmpty;
using json = nlohmann::json;
using Lines = std::vector<std::string>;
using testing::DumpedRefs;
using testing::kSecond;
using testing::OfTypes;
using testing::Pass;
using testing::RunPass;
using testing::StoredLines;
using testing::VcenterSim;

// The login is the same for each entry, so a simulator set up with another password refuses it;
// the refused login case of FailingVCenterTest relies on that.
json VCenterEntry(const std::string& hostname) {
  return {{"Hostname", hostname}, {"Username", "user"}, {"Password", "pass"}};
}

// One vCenter entry per host name, asking cpu.usage.average of virtual machines and hosts.
json Configuration(const std::vector<std::string>& hostnames, const std::string& influx_url,
                   const std::string& database) {
  // Starts as an explicit array so that a single host name still gives a list of one entry, in the
  // order of hostnames.
  json vcenters = json::array();
  for (const std::string& hostname : hostnames) vcenters.push_back(VCenterEntry(hostname));
  return testing::PassConfiguration(vcenters, ".corp", {{"Hostname", influx_url}, {"Database", database}});
}

// Gives "type:value", the form in which the dumped references are compared, so both sides of an
// expectation can be matched as plain text.
std::string RefText(const testing::SimRef& ref) { return ref.type + ":" + ref.value; }

// Copies the matching requests in the order they were logged. A request without an "operation"
// counts as "" and so matches no named operation.
std::vector<json> OfOperation(const std::vector<json>& requests, const std::string& operation) {
  std::vector<json> out;
  for (const json& request : requests) {
    if (request.value("operation", "") == operation) out.push_back(request);
  }
  return out;
}

// "2026-12-20T11:59:59.400000000Z" as nanoseconds since the Unix epoch; -1 for another form.
std::int64_t ParseDateTime(const std::string& text) {
  struct tm parts = {};
  long long fraction = 0;
  int fraction_end = 0;
  // %n stores a position and is not counted by sscanf, so a full match returns 7. The length check
  // requires nine fraction digits: 19 characters up to the seconds, the dot, 9 digits and the Z
  // make 30. Without it ".4Z" would be read as 4 nanoseconds instead of 400000000.
  if (std::sscanf(text.c_str(), "%4d-%2d-%2dT%2d:%2d:%2d.%9lld%nZ", &parts.tm_year, &parts.tm_mon, &parts.tm_mday,
                  &parts.tm_hour, &parts.tm_min, &parts.tm_sec, &fraction, &fraction_end) != 7 ||
      text.size() != 30) {
    return -1;
  }
  // struct tm counts years from 1900 and months from 0, so 2026-12 becomes 126 and 11.
  parts.tm_year -= 1900;
  parts.tm_mon -= 1;
  // timegm reads the parts as UTC whatever the time zone of the machine, where mktime would shift
  // them. The seconds are widened to 64 bits before the multiplication, and the nine digits of the
  // fraction are already nanoseconds.
  return std::int64_t{timegm(&parts)} * kSecond + fraction;
}

// One datacenter with two datastores: a cluster with one host and one machine, and a standalone host with a
// machine of its own. Chosen samples for the cluster's objects; every other series takes 0, -1, 7.
constexpr char kScenario[] = R"({
  "datacenters": [{
    "name": "DC0",
    "datastores": ["LocalDS_0", "ds 1"],
    "clusters": [{"name": "C1", "hosts": [{"name": "ESX1.corp", "cores": 8, "threads": 16}],
                  "vms": [{"name": "App01.corp", "datastore": "ds 1"}], "das": true}],
    "hosts": [{"name": "solo", "cores": 2, "threads": 4, "vms": ["Db 2"]}]
  }],
  "perf": {
    "counter_instances": {"net.received.average": ["", "4000"], "disk.read.average": ["naa.600A"],
                          "datastore.read.average": ["ds-a", "ds-b"],
                          "cpu.usagemhz.average": ["", "0", "vmhba1:C0:T0:L1"]},
    "series": [
      {"name": "App01.corp", "counter": "cpu.usage.average", "instance": "", "values": [350, 420, 380]},
      {"name": "App01.corp", "counter": "cpu.ready.summation", "instance": "", "values": [3, -1, 4]},
      {"name": "App01.corp", "counter": "mem.usage.maximum", "instance": "", "values": [5, 9, -1]},
      {"name": "App01.corp", "counter": "mem.usage.minimum", "instance": "", "values": [7, 0, 3]},
      {"name": "App01.corp", "counter": "sys.uptime.latest", "instance": "", "values": [100, 200, -1]},
      {"name": "App01.corp", "counter": "cpu.usage.none", "instance": "", "values": [1, 2, 3]},
      {"name": "App01.corp", "counter": "net.received.average", "instance": "", "values": [10, 12, 14]},
      {"name": "App01.corp", "counter": "net.received.average", "instance": "4000", "values": [10, 11, 11]},
      {"name": "App01.corp", "counter": "disk.read.average", "instance": "naa.600A", "values": [5, -1, 3]},
      {"name": "App01.corp", "counter": "datastore.read.average", "instance": "ds-a", "values": [1, 2, 2]},
      {"name": "App01.corp", "counter": "datastore.read.average", "instance": "ds-b", "values": [6, 6, 7]},
      {"name": "ESX1.corp", "counter": "cpu.usage.average", "instance": "", "values": [1, 2, -1]},
      {"name": "ESX1.corp", "counter": "cpu.usagemhz.average", "instance": "", "values": [100, 200, 300]},
      {"name": "ESX1.corp", "counter": "cpu.usagemhz.average", "instance": "0", "values": [7, 8, 9]},
      {"name": "ESX1.corp", "counter": "cpu.usagemhz.average", "instance": "vmhba1:C0:T0:L1", "values": [1, 1, 2]}
    ],
    "default": [0, -1, 7]
  }
})";

// Counter keys of the simulator's catalogue.
struct Counter {
  const char* name;
  // Goes unchanged into both the configured "Instances" and the "instance" of the expected metric
  // id.
  const char* instances;
  // Kept as text because the recorded requests are compared with text values; MetricIds turns it
  // into a number for sorting.
  const char* key;
};
// Covers the reductions average, summation, maximum, minimum, latest and none. The rows are
// deliberately usable in any order: their keys run 2, 12, 26, 25, 155, 1 and so on, and MetricIds
// sorts them before comparing.
constexpr Counter kVmCounters[] = {
    {"cpu.usage.average", "", "2"},       {"cpu.ready.summation", "", "12"}, {"mem.usage.maximum", "", "26"},
    {"mem.usage.minimum", "", "25"},      {"sys.uptime.latest", "", "155"},  {"cpu.usage.none", "", "1"},
    {"net.received.average", "*", "148"}, {"disk.read.average", "*", "130"}, {"datastore.read.average", "*", "180"},
};
constexpr Counter kHostCounters[] = {{"cpu.usage.average", "", "2"}, {"cpu.usagemhz.average", "*", "6"}};

// Keeps the order of the table and leaves the key out, so the collector has to find the key from
// the counter's name.
json Definitions(const Counter* counters, std::size_t count) {
  json definitions = json::array();
  for (std::size_t i = 0; i < count; ++i) {
    definitions.push_back({{"Metric", counters[i].name}, {"Instances", counters[i].instances}});
  }
  return definitions;
}

// The metric ids sent for the counters: the catalogue resolution files definitions in catalogue order, which
// is key order in the simulator's catalogue.
json MetricIds(const Counter* counters, std::size_t count) {
  std::vector<Counter> ordered(counters, counters + count);
  // Compares the keys as numbers, since as text "12" would come before "2". The machine counters
  // end up as 1, 2, 12, 25, 26, 130, 148, 155, 180. Equal keys would keep their table order.
  std::stable_sort(ordered.begin(), ordered.end(),
                   [](const Counter& a, const Counter& b) { return std::stoi(a.key) < std::stoi(b.key); });
  json ids = json::array();
  for (const Counter& counter : ordered) ids.push_back({{"counterId", counter.key}, {"instance", counter.instances}});
  return ids;
}

// Runs one pass for the whole suite and lets the tests look at its different results: the stored
// points, the requests and the printed lines. The tests only read this shared state, so they can
// run in any order; a test that cleared the request log or ran a second pass would disturb the
// others.
class FullPassTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // The simulator has to exist first, because its host and port go into the configuration and
    // its CA file into the run.
    sim_ = new VcenterSim(kScenario);
    testing::InfluxServer& server = testing::SharedInfluxServer();
    server.CreateDatabase("pass_full");
    json configuration = Configuration({sim_->hostport()}, server.Url(), "pass_full");
    // One metric group for each object type, so machines and hosts are asked for different
    // counters and their metric ids can be told apart in the query.
    configuration["Metrics"] = {
        {{"ObjectType", {"VirtualMachine"}}, {"Definition", Definitions(kVmCounters, std::size(kVmCounters))}},
        {{"ObjectType", {"HostSystem"}}, {"Definition", Definitions(kHostCounters, std::size(kHostCounters))}}};
    pass_ = new Pass(RunPass(configuration, {sim_->ca_file()}));
  }
  static void TearDownTestSuite() {
    delete pass_;
    delete sim_;
  }

  // Static because SetUpTestSuite is static and GoogleTest builds a new fixture object for each
  // test; members of the object would not carry the pass from one test to the next.
  static VcenterSim* sim_;
  static Pass* pass_;
};
VcenterSim* FullPassTest::sim_ = nullptr;
Pass* FullPassTest::pass_ = nullptr;

TEST_F(FullPassTest, StoresOnePointPerObjectAndPerCounterGroupAndInstance) {
  const std::string host = "host=" + sim_->hostport();
  // Averages round half up over the samples that are not negative; -1 is skipped by every reduction but
  // .latest; .none gives -1. The machines' "name" loses the domain and is lower-cased; the hosts' is kept.
  const std::string app = "cluster=C1,datastore=ds\\ 1,esx=ESX1.corp," + host + ",name=app01,respool=Resources";
  const std::string db = "datastore=LocalDS_0,esx=solo," + host + ",name=db\\ 2,respool=Resources";
  // The comparison is ordered, so the expected lines are listed in text order, with tags and
  // fields sorted inside a line. Examples: App01's cpu.usage is 1150 / 3 = 383.3, stored as 383;
  // the default samples 0, -1, 7 average 3.5, stored as 4, and sum to 7. cpu_corecount_total
  // equals the threads, 16 and 4, not the cores. datastore.read has no point of its own: App01's 6
  // is the average of ds-b, 19 / 3, while ds-a's would round to 2. Machines of the standalone host
  // have no cluster tag.
  EXPECT_THAT(
      StoredLines(testing::SharedInfluxServer(), "pass_full", *pass_),
      ElementsAreArray(Lines{
          "cpu," + host + ",instance=0,name=ESX1.corp cpu_usagemhz_average=8i",
          "cpu," + host + ",instance=0,name=solo cpu_usagemhz_average=4i",
          "cpu," + host + ",instance=vmhba1:c0:t0:l1,name=ESX1.corp cpu_usagemhz_average=1i",
          "cpu," + host + ",instance=vmhba1:c0:t0:l1,name=solo cpu_usagemhz_average=4i",
          "disk,cluster=C1,datastore=ds\\ 1,esx=ESX1.corp," + host +
              ",instance=naa_600a,name=app01,respool=Resources disk_read_average=4i",
          "disk,datastore=LocalDS_0,esx=solo," + host +
              ",instance=naa_600a,name=db\\ 2,respool=Resources disk_read_average=4i",
          "hostsystem," + host +
              ",name=ESX1.corp cpu_corecount_total=16i,cpu_usage_average=2i,cpu_usagemhz_average=200i",
          "hostsystem," + host + ",name=solo cpu_corecount_total=4i,cpu_usage_average=4i,cpu_usagemhz_average=4i",
          "net,cluster=C1,datastore=ds\\ 1,esx=ESX1.corp," + host +
              ",instance=4000,name=app01,respool=Resources net_received_average=11i",
          "net,datastore=LocalDS_0,esx=solo," + host +
              ",instance=4000,name=db\\ 2,respool=Resources net_received_average=4i",
          "virtualmachine," + app +
              " cpu_ready_summation=7i,cpu_usage_average=383i,cpu_usage_none=-1i,datastore_read_average=6i,"
              "mem_usage_maximum=9i,mem_usage_minimum=0i,net_received_average=12i,sys_uptime_latest=-1i",
          "virtualmachine," + db +
              " cpu_ready_summation=7i,cpu_usage_average=4i,cpu_usage_none=-1i,datastore_read_average=4i,"
              "mem_usage_maximum=7i,mem_usage_minimum=0i,net_received_average=4i,sys_uptime_latest=7i",
      }));
}

TEST_F(FullPassTest, SendsOneQueryPerfForEveryMachineAndHostOverTheWindow) {
  const std::vector<json> queries = OfOperation(sim_->Requests(), "QueryPerf");
  // Stops the test here on another count, since queries[0] is read below.
  ASSERT_EQ(queries.size(), 1u);
  // Kept in the order of the dump, which is also the order expected of the query specs.
  const Lines mors = OfTypes(DumpedRefs(pass_->out, "| "), {"VirtualMachine", "HostSystem"});
  EXPECT_THAT(mors, ::testing::UnorderedElementsAre(RefText(sim_->Ref("App01.corp")), RefText(sim_->Ref("Db 2")),
                                                    RefText(sim_->Ref("ESX1.corp")), RefText(sim_->Ref("solo"))));
  const json& specs = queries[0]["querySpec"];
  // The loop indexes specs by the positions of mors, so a different size has to end the test
  // before it.
  ASSERT_EQ(specs.size(), mors.size()) << specs.dump();
  for (std::size_t i = 0; i < mors.size(); ++i) {
    const json& spec = specs[i];
    // Position i must hold the same object in both lists; a query with the right objects in
    // another order fails.
    EXPECT_EQ(spec["entity"]["type"].get<std::string>() + ":" + spec["entity"]["value"].get<std::string>(), mors[i]);
    const bool vm = mors[i].starts_with("VirtualMachine:");
    EXPECT_EQ(spec["metricId"],
              vm ? MetricIds(kVmCounters, std::size(kVmCounters)) : MetricIds(kHostCounters, std::size(kHostCounters)))
        << mors[i];
    // value() with a default turns a missing interval into "", which fails the comparison instead
    // of throwing.
    EXPECT_EQ(spec.value("intervalId", ""), "20") << mors[i];
    EXPECT_FALSE(spec.contains("maxSample")) << mors[i];
    EXPECT_FALSE(spec.contains("format")) << mors[i];
    EXPECT_EQ(spec["startTime"], specs[0]["startTime"]) << "one window for every object";
    EXPECT_EQ(spec["endTime"], specs[0]["endTime"]) << "one window for every object";
  }
  const std::int64_t start = ParseDateTime(specs[0].value("startTime", ""));
  const std::int64_t end = ParseDateTime(specs[0].value("endTime", ""));
  // ParseDateTime gives -1 for an unreadable time, so two unreadable ends would differ by 0 and
  // still fail here.
  EXPECT_EQ(end - start, 60 * kSecond) << specs[0].dump();
  // The window is expected to end one second behind the collector's clock. With a pass that runs
  // from second 100 to second 103, the end has to lie between 99 and 102.
  EXPECT_GE(end, pass_->before - kSecond) << specs[0].dump();
  EXPECT_LE(end, pass_->after - kSecond) << specs[0].dump();
}

TEST_F(FullPassTest, WritesTheExpectedLinesWithoutDebug) {
  const std::string host = sim_->hostport();
  const Lines dumped = DumpedRefs(pass_->out, "| ");
  // Checks which objects were dumped. The full comparison further down takes the references from
  // the output itself and so could not notice a missing or extra one.
  EXPECT_THAT(OfTypes(dumped, {"VirtualMachine", "HostSystem", "ClusterComputeResource"}),
              ::testing::UnorderedElementsAre(RefText(sim_->Ref("App01.corp")), RefText(sim_->Ref("Db 2")),
                                              RefText(sim_->Ref("ESX1.corp")), RefText(sim_->Ref("solo")),
                                              RefText(sim_->Ref("C1"))));
  EXPECT_EQ(OfTypes(dumped, {"ResourcePool"}).size(), 2u) << "the root pools of the cluster and of the host";
  // The connecting line is expected twice, once before and once after the Influx connection, in
  // keeping with the two sessions that SessionOrderTest sees for a vCenter. The count after "mors"
  // has to agree with the number of reference lines that follow it.
  Lines expected = {"Starting : vcharvest",
                    "connecting to vcenter: " + host,
                    "Successfully connected to Influx",
                    "| ",
                    "Querying vcenter",
                    "Setting up query inventory of vcenter:  " + host,
                    "connecting to vcenter: " + host,
                    "| mors: " + std::to_string(dumped.size())};
  for (const std::string& ref : dumped) expected.push_back("| " + ref);
  expected.push_back("sent data to Influxdb");
  EXPECT_THAT(pass_->out, ElementsAreArray(expected));
  EXPECT_THAT(pass_->err, IsEmpty());
}

// A vCenter of one cluster with one host and one machine, every sample 5.
constexpr char kSecondScenario[] = R"({
  "datacenters": [{"clusters": [{"name": "C2", "hosts": [{"name": "h2", "cores": 2, "threads": 4}],
                                 "vms": ["v2"], "das": true}]}],
  "perf": {"default": [5]}
})";

// Both objects have the single sample 5, so their averages are 5, and the core count is the 4
// threads of h2. The order of the two lines matters, because the caller compares them in sequence.
Lines SecondVCenterLines(const VcenterSim& sim) {
  const std::string host = "host=" + sim.hostport();
  return {"hostsystem," + host + ",name=h2 cpu_corecount_total=4i,cpu_usage_average=5i",
          "virtualmachine,cluster=C2,datastore=LocalDS_0,esx=h2," + host +
              ",name=v2,respool=Resources "
              "cpu_usage_average=5i"};
}

TEST(FailingVCenterTest, NothingIsWrittenForItAndTheNextIsWritten) {
  struct Case {
    // Names the row in the trace of a failed expectation.
    const char* stage;
    json faults;
    const char* password;  // the first vCenter's own; the configuration sends "pass"
    Lines err;             // with FIRST for the first vCenter's Hostname
  };
  // Each row breaks the first vCenter at a later point of the pass. The refused login needs no
  // fault, as the password alone causes it, and its pair of lines is expected four times; the
  // other two rows expect one pair, since their logins succeed.
  const Case cases[] = {
      {"refused login",
       json::array(),
       "other",
       {"Could not connect to vcenter:  FIRST", "Error:  ServerFaultCode: Login failure",
        "Could not connect to vcenter:  FIRST", "Error:  ServerFaultCode: Login failure",
        "Could not connect to vcenter:  FIRST", "Error:  ServerFaultCode: Login failure",
        "Could not connect to vcenter:  FIRST", "Error:  ServerFaultCode: Login failure"}},
      {"names retrieval",
       {{{"operation", "RetrievePropertiesEx"}, {"type", "VirtualMachine,HostSystem"}, {"fault", {{"string", "no names today"}}}}},
       "pass",
       {"Could not retrieve object names from vcenter: FIRST", "Error:  ServerFaultCode: no names today"}},
      {"QueryPerf",
       {{{"operation", "QueryPerf"}, {"fault", {{"string", "no perfs today"}}}}},
       "pass",
       {"Could not request perfs from vcenter: FIRST", "Error:  ServerFaultCode: no perfs today"}},
  };
  testing::InfluxServer& server = testing::SharedInfluxServer();
  // Started once and kept for all rows, unlike the first vCenter, whose password and faults change
  // with the row.
  VcenterSim second(kSecondScenario);
  int row = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.stage);
    // Drops the requests of the previous row, so that the QueryPerf count at the end of the loop
    // belongs to this pass alone.
    second.ClearRequests();
    VcenterSim first(json{{"username", "user"},
                          {"password", c.password},
                          {"datacenters", json::parse(R"([{"clusters": [{"hosts": 1, "vms": 1}]}])")},
                          {"faults", c.faults}}
                         .dump());
    // A database for each row, pass_failing_0 to pass_failing_2, keeps the second vCenter's points
    // of an earlier row from passing for those of this one.
    const std::string database = "pass_failing_" + std::to_string(row++);
    server.CreateDatabase(database);
    // The failing vCenter is listed first, so the second one is reached only if the failure does
    // not end the pass. The two simulators have separate CA files and both are handed over.
    const Pass pass = RunPass(Configuration({first.hostport(), second.hostport()}, server.Url(), database),
                              {first.ca_file(), second.ca_file()});
    Lines err = c.err;
    // The host and port are known only once the simulator runs, so the placeholder is filled in
    // here.
    for (std::string& line : err) line = std::regex_replace(line, std::regex("FIRST"), first.hostport());
    EXPECT_THAT(pass.err, ElementsAreArray(err));
    // Exactly one success line: the second vCenter was written and the first did not claim to be.
    EXPECT_EQ(std::count(pass.out.begin(), pass.out.end(), "sent data to Influxdb"), 1);
    EXPECT_THAT(StoredLines(server, database, pass), ElementsAreArray(SecondVCenterLines(second)));
    EXPECT_EQ(OfOperation(second.Requests(), "QueryPerf").size(), 1u);
  }
}

// The host tags of the lines of a line-protocol body.
std::set<std::string> HostTags(const std::string& body) {
  // A set, so the many lines of one vCenter collapse to a single host and a body that mixes two
  // vCenters shows two.
  std::set<std::string> hosts;
  // The leading comma ties the match to a tag key, and the value ends at the next tag or at the
  // space before the fields: "hostsystem,host=sim:8989,name=h2 ..." gives "sim:8989". It is static
  // so that the pattern is compiled once.
  static const std::regex kHost(",host=([^, ]+)");
  for (const std::string& line : testing::Lines(body)) {
    std::smatch match;
    // A line without the tag adds "(none)" rather than being passed over, so it makes the
    // comparison fail.
    hosts.insert(std::regex_search(line, match, kHost) ? match[1].str() : "(none)");
  }
  return hosts;
}

// One simulated vCenter reached under two host names, so a pass has two vCenters.
class TwoNamesTest : public ::testing::Test {
 protected:
  // Both names lead to the same port, but as different text they become different Hostnames and
  // different host tags.
  TwoNamesTest() : first_(sim_.hostport()), second_("localhost:" + std::to_string(sim_.port())) {}

  Pass Run(const std::string& influx_url) {
    // One CA file is passed because a single simulator answers for both names.
    return RunPass(Configuration({first_, second_}, influx_url, "perf"), {sim_.ca_file()});
  }

  // Has to stay declared before first_ and second_: members are initialised in order of
  // declaration, and both names are built from the running simulator's address.
  VcenterSim sim_{kSecondScenario};
  std::string first_;
  std::string second_;
};

TEST_F(TwoNamesTest, FailedWriteLogsTheBodyAndTheNextVCenterIsStillWritten) {
  testing::Recorder influx;
  testing::RecorderReply refusal;
  refusal.status = 500;
  refusal.body = "{\"error\":\"engine: cache maximum memory size exceeded\"}";
  // Set before the pass starts, so that both writes meet the refusal.
  influx.SetReply(refusal);
  const Pass pass = Run(influx.Url());
  // The body of the reply is expected once for each vCenter, as it was sent and with nothing
  // around it.
  EXPECT_THAT(pass.err, ElementsAreArray(Lines(2, "{\"error\":\"engine: cache maximum memory size exceeded\"}")));
  EXPECT_EQ(std::count(pass.out.begin(), pass.out.end(), "sent data to Influxdb"), 0);
  const std::vector<testing::RecordedRequest> writes = influx.Requests();
  ASSERT_EQ(writes.size(), 2u);
  // The vCenters are handled side by side, so their writes arrive in either order.
  std::multiset<std::set<std::string>> hosts;
  for (const testing::RecordedRequest& write : writes) {
    // Parameters without a value, consistency and rp, still appear in the query string, and the
    // precision is seconds.
    EXPECT_EQ(write.request_line, "POST /write?consistency=&db=perf&precision=s&rp= HTTP/1.1");
    hosts.insert(HostTags(write.body));
  }
  // Each write must carry the tag of one vCenter only, and both must occur. Being a multiset, it
  // would keep two writes of the same vCenter as two entries and so fail, while the order of
  // arrival does not matter.
  EXPECT_EQ(hosts, (std::multiset<std::set<std::string>>{{first_}, {second_}}));
}

TEST_F(TwoNamesTest, WithoutClientEachVCenterIsQueriedAndLogsThatNothingWasWritten) {
  const Pass pass = Run("");
  // The two lines about the client come once for the pass, followed by one line for each vCenter.
  EXPECT_THAT(pass.err,
              ElementsAreArray(Lines{"Could not connect to InfluxDB",
                                     "Unsupported protocol scheme: , your address must start with http:// or https://",
                                     "No InfluxDB client, nothing written for vcenter: " + first_,
                                     "No InfluxDB client, nothing written for vcenter: " + second_}));
  EXPECT_EQ(std::count(pass.out.begin(), pass.out.end(), "sent data to Influxdb"), 0);
  // The simulator receives the queries of both names, so two requests show that neither vCenter
  // was skipped for want of a client.
  EXPECT_EQ(OfOperation(sim_.Requests(), "QueryPerf").size(), 2u);
}

TEST(EmptyInventoryTest, WritesAnEmptyBatch) {
  // The only datacenter sits in a folder below the root folder, so none is found.
  VcenterSim sim(R"({"datacenters": [{"name": "DC0", "folder": "F0"}]})");
  testing::Recorder influx;
  const Pass pass = RunPass(Configuration({sim.hostport()}, influx.Url(), "perf"), {sim.ca_file()});
  EXPECT_THAT(pass.err, IsEmpty());
  EXPECT_THAT(pass.out, ::testing::Contains("| mors: 0"));
  EXPECT_THAT(pass.out, ::testing::Contains("sent data to Influxdb"));
  const std::vector<json> queries = OfOperation(sim.Requests(), "QueryPerf");
  ASSERT_EQ(queries.size(), 1u);
  // With no objects the request is still sent, but without any querySpec element.
  EXPECT_FALSE(queries[0].contains("querySpec")) << queries[0].dump();
  const std::vector<testing::RecordedRequest> writes = influx.Requests();
  // The write is sent as well, with an empty body and an explicit length of 0, and counts as a
  // success in the output.
  ASSERT_EQ(writes.size(), 1u);
  EXPECT_EQ(writes[0].body, "");
  EXPECT_EQ(writes[0].Header("Content-Length"), "0");
}

// The request log cut into sessions, each from its RetrieveServiceContent on, as operations. A request after
// the Login that does not carry the session's cookie shows as "<operation> (other session)".
std::vector<Lines> Sessions(const std::vector<json>& requests) {
  // Works on a log whose sessions follow one another. If two overlapped, the second
  // RetrieveServiceContent would cut the first short and its remaining requests would be filed
  // under the wrong session.
  std::vector<Lines> sessions;
  std::string cookie;
  for (const json& request : requests) {
    std::string text = testing::RequestKind(request);
    // Forgets the old cookie, so that until the next Login a request is expected to carry no
    // session at all.
    if (text == "RetrieveServiceContent") {
      sessions.emplace_back();
      cookie.clear();
    } else if (text == "Login") {
      // The cookie handed out by this login is what the later requests, the logout included, are
      // measured against.
      cookie = request.value("newSession", "");
    } else if (request.value("session", "") != cookie) {
      text += " (other session)";
    }
    // A request logged ahead of the first RetrieveServiceContent gets a session of its own;
    // otherwise back() would be called on an empty vector.
    if (sessions.empty()) sessions.emplace_back();
    sessions.back().push_back(text);
  }
  return sessions;
}

TEST(SessionOrderTest, LogoutIsTheLastRequestOfBothSessionsOfAVCenter) {
  // The query session of a pass without faults. The failing rows are cut from this list, so a
  // change in the sequence is made here once.
  const Lines query_session = {"RetrieveServiceContent",
                               "Login",
                               "RetrieveProperties ViewManager",
                               "RetrieveProperties Folder",
                               "CreateContainerView",
                               "RetrieveProperties ContainerView",
                               "RetrievePropertiesEx VirtualMachine",
                               "RetrievePropertiesEx HostSystem",
                               "RetrievePropertiesEx ResourcePool",
                               "RetrievePropertiesEx ClusterComputeResource",
                               "RetrievePropertiesEx VirtualMachine,HostSystem",
                               "QueryPerf",
                               "Logout"};
  // The query session up to the failing request, then the logout.
  const auto until = [&](const std::string& last) {
    // The + 1 keeps the failing request itself, since it was sent and logged. last has to occur in
    // query_session, as the end of the list cannot be advanced. until("RetrieveProperties Folder")
    // gives the first four requests and Logout.
    Lines out(query_session.begin(), std::find(query_session.begin(), query_session.end(), last) + 1);
    out.push_back("Logout");
    return out;
  };
  struct Case {
    const char* name;
    json faults;
    Lines query;
  };
  const json refused = {{"string", "refused"}};
  // The faults are narrowed by type, so "RetrieveProperties" of Folder fails while the same
  // operation on ViewManager still works. A failing QueryPerf expects the same requests as the
  // good pass, because just the logout follows it.
  const Case cases[] = {
      {"good pass", json::array(), query_session},
      {"failing root folder",
       {{{"operation", "RetrieveProperties"}, {"type", "Folder"}, {"fault", refused}}},
       until("RetrieveProperties Folder")},
      {"failing summaries",
       {{{"operation", "RetrievePropertiesEx"}, {"type", "VirtualMachine"}, {"fault", refused}}},
       until("RetrievePropertiesEx VirtualMachine")},
      {"failing names",
       {{{"operation", "RetrievePropertiesEx"}, {"type", "VirtualMachine,HostSystem"}, {"fault", refused}}},
       until("RetrievePropertiesEx VirtualMachine,HostSystem")},
      {"failing QueryPerf", {{{"operation", "QueryPerf"}, {"fault", refused}}}, until("QueryPerf")},
  };
  // Takes the writes of all rows; its requests are not looked at here.
  testing::Recorder influx;
  for (const Case& c : cases) {
    json scenario = json::parse(kSecondScenario);
    // Sets the faults on a fresh copy of the scenario, so that no row inherits those of the row
    // before.
    scenario["faults"] = c.faults;
    VcenterSim sim(scenario.dump());
    RunPass(Configuration({sim.hostport()}, influx.Url(), "perf"), {sim.ca_file()});
    const std::vector<Lines> sessions = Sessions(sim.Requests());
    // Both sessions are indexed below, so another count ends the test, including the rows that
    // would follow.
    ASSERT_EQ(sessions.size(), 2u) << c.name;
    // The same in every row: none of the faults names an operation and type that this first
    // session uses.
    EXPECT_EQ(sessions[0], (Lines{"RetrieveServiceContent", "Login", "RetrieveProperties PerformanceManager", "Logout"}))
        << c.name;
    // Compared through SentInAnOrderOf and not for equality, so the requests may differ from the
    // listed order as far as that helper accepts.
    EXPECT_TRUE(testing::SentInAnOrderOf(sessions[1], c.query)) << c.name;
  }
}

}  // namespace
}  // namespace vcharvest
