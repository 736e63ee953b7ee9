// The operations against the simulated vCenter: its answers bind xsi on every element under a prefix of
// their own, and must decode like a real vCenter's.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <ctime>
#include <nlohmann/json.hpp>
#include <optional>
#include <span>
#include <string>
#include <type_traits>
#include <variant>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "support/sim_vim_session.h"
#include "support/vcenter_sim.h"
#include "vim/client.h"
#include "vim/objects.h"
#include "vim/perf_answer.h"
#include "vim/perf_request.h"

namespace vcharvest::vim {
namespace {

using ::testing::ElementsAre;
using testing::VcenterSim;

// At namespace scope, so that it is constructed before main starts the tests and destroyed only
// after the clients, which live no longer than their test.
const net::CurlGlobal curl_global;

// These lists ask for whole properties. The tests run them beside lists of narrower paths and
// expect the same decoded fields from both.
constexpr std::string_view kSummary[] = {"summary"};
constexpr std::string_view kPoolPaths[] = {"name", "config", "vm"};
constexpr std::string_view kClusterPaths[] = {"name", "configuration"};

// The machine db[2] sits directly in the cluster and web in its Gold pool, so lookups have to
// reach both depths. Only web's cpu.usage.average has values of its own; the other series asked
// for below come from "default", whose -1 shows that a negative sample gets through. Cores and
// threads differ, as do capacity and free space, so that a mixed-up field is noticed.
constexpr char kScenario[] = R"({
  "datacenters": [{
    "name": "DC",
    "datastores": [{"name": "ds01", "capacity": 1000, "free_space": 250, "accessible": false}],
    "clusters": [{
      "name": "Prod",
      "hosts": [{"name": "esx-1", "cores": 8, "threads": 16}],
      "vms": [{"name": "db[2]", "vm_path_name": "[ds01] db/db.vmx"}],
      "pools": [{"name": "Gold", "vms": ["web"]}],
      "das": true
    }]
  }],
  "perf": {"series": [{"name": "web", "counter": "cpu.usage.average", "instance": "", "values": [350, 420, 380]}],
           "default": [0, -1, 7]}
})";

// Shares one simulator among the tests of the suite, while each test logs in with a client of its
// own and logs out at the end. What the simulator recorded is shared too, so a test that looks at
// the requests takes the last one, straight after the call it means to inspect.
class SimulatorTest : public ::testing::Test {
 protected:
  // Runs once before the first test of the suite, and TearDownTestSuite once after the last, so
  // the raw pointer is valid in every SetUp, test body and TearDown.
  static void SetUpTestSuite() { sim_ = new VcenterSim(kScenario); }
  static void TearDownTestSuite() {
    delete sim_;
    sim_ = nullptr;
  }

  void SetUp() override {
    client_ = testing::SimClient(*sim_);
    Result<ServiceContent> content = testing::LogInToSim(*client_);
    // A fatal failure here makes GoogleTest skip the test body, so the tests can use client_ and
    // content_ without checking them again.
    ASSERT_TRUE(content.ok()) << content.error().message();
    content_ = *content;
  }
  void TearDown() override {
    // TearDown runs even when SetUp failed, hence the check for a client. The outcome of the
    // logout is dropped on purpose, so it cannot fail a test that has otherwise passed.
    if (client_) (void)Logout(*client_, content_.sessionManager);
  }

  // Asks the simulator for the reference it gave to a named object, which spares the tests from
  // spelling out object ids. The callers here pass the type along with the name.
  MoRef Ref(const std::string& name, const std::string& type = "") const {
    testing::SimRef ref = sim_->Ref(name, type);
    return MoRef{ref.type, ref.value};
  }

  // The datacenter's container view of the given types.
  MoRef ViewOf(const std::vector<std::string>& types) {
    // The final true makes the view recursive; the machines and hosts lie below the datacenter's
    // clusters and not directly under it.
    Result<MoRef> view = CreateContainerView(*client_, content_.viewManager, Ref("DC", "Datacenter"), types, true);
    // A fatal assertion can only be used in a function returning void, so this records the failure
    // and returns an empty reference. The test is then already marked as failed, though it carries
    // on.
    EXPECT_TRUE(view.ok()) << view.error().message();
    return view.ok() ? *view : MoRef{};
  }
  // Every object of that view.
  std::vector<MoRef> View(const std::vector<std::string>& types) {
    // Creates a new view on each call. After a failure it returns an empty list, so a caller that
    // expects objects fails as well.
    Result<std::vector<MoRef>> refs = RetrieveView(*client_, content_.propertyCollector, ViewOf(types));
    EXPECT_TRUE(refs.ok()) << refs.error().message();
    return refs.ok() ? *refs : std::vector<MoRef>{};
  }
  // The record of `obj` among `records`.
  static const ObjectRecord* Find(const std::vector<ObjectRecord>& records, const MoRef& obj) {
    // The pointer returned leads into `records` and is valid only as long as that vector is alive
    // and unchanged. Null means that no record matched, so callers assert on it before reading a
    // field.
    for (const ObjectRecord& record : records) {
      if (record.obj == obj) return &record;
    }
    return nullptr;
  }

  static VcenterSim* sim_;
  std::unique_ptr<Client> client_;
  // Filled by SetUp from the login; it supplies the references of the session manager, property
  // collector, view manager and performance manager that the operations need.
  ServiceContent content_;
};

VcenterSim* SimulatorTest::sim_ = nullptr;

TEST_F(SimulatorTest, RootFolderAndViews) {
  Result<std::vector<MoRef>> children = RetrieveChildEntity(*client_, content_.propertyCollector, content_.rootFolder);
  ASSERT_TRUE(children.ok()) << children.error().message();
  EXPECT_THAT(*children, ElementsAre(Ref("DC", "Datacenter")));
  // Only success matters here: it shows that an answer holding all the properties of an object can
  // be read.
  EXPECT_TRUE(RetrieveAllProperties(*client_, content_.propertyCollector, content_.viewManager).ok());
  std::vector<MoRef> vms = View({"VirtualMachine"});
  // The order of objects in a view is not part of the expectation, so the match ignores it.
  EXPECT_THAT(vms, ::testing::UnorderedElementsAre(Ref("db[2]", "VirtualMachine"), Ref("web", "VirtualMachine")));
}

// The whole summaries and the parts a pass asks for decode alike.
TEST_F(SimulatorTest, Summaries) {
  const MoRef db = Ref("db[2]", "VirtualMachine");
  const MoRef esx = Ref("esx-1", "HostSystem");
  // One view holds both types, and the type passed to RetrieveObjects picks from it: two machines
  // in the first loop, one host in the second.
  const MoRef views[] = {ViewOf({"VirtualMachine", "HostSystem"})};
  constexpr std::string_view kVmPaths[] = {"summary.config", "summary.runtime.host"};
  constexpr std::string_view kHostPaths[] = {"summary.config.name", "summary.hardware.numCpuThreads"};
  // The first round receives the summary as one value, the second receives summary.config and the
  // single reference summary.runtime.host as separate values. The same rules must fill the same
  // fields of the record from either shape.
  for (const std::span<const std::string_view> paths : {std::span<const std::string_view>(kSummary), std::span<const std::string_view>(kVmPaths)}) {
    Result<std::vector<ObjectRecord>> vms = RetrieveObjects(*client_, content_.propertyCollector, views, "VirtualMachine",
                                                            {paths, &kVirtualMachineRules}, 1000);
    ASSERT_TRUE(vms.ok()) << vms.error().message();
    ASSERT_EQ(vms->size(), 2u);
    const ObjectRecord* record = Find(*vms, db);
    ASSERT_NE(record, nullptr);
    // The path is printed with a failure because it tells the two rounds apart.
    EXPECT_EQ(record->vmSummary.config.name, "db[2]") << paths[0];
    EXPECT_EQ(record->vmSummary.config.vmPathName, "[ds01] db/db.vmx") << paths[0];
    EXPECT_EQ(record->vmSummary.runtimeHost, esx) << paths[0];
  }
  for (const std::span<const std::string_view> paths : {std::span<const std::string_view>(kSummary), std::span<const std::string_view>(kHostPaths)}) {
    Result<std::vector<ObjectRecord>> hosts =
        RetrieveObjects(*client_, content_.propertyCollector, views, "HostSystem", {paths, &kHostSystemRules}, 1000);
    ASSERT_TRUE(hosts.ok()) << hosts.error().message();
    ASSERT_EQ(hosts->size(), 1u);
    EXPECT_EQ((*hosts)[0].obj, esx);
    EXPECT_EQ((*hosts)[0].hostSummary.configName, "esx-1") << paths[0];
    // The scenario gives the host 8 cores and 16 threads, so 16 proves that the thread count was
    // read and not the core count.
    EXPECT_EQ((*hosts)[0].hostSummary.numCpuThreads, 16) << paths[0];
  }
}

TEST_F(SimulatorTest, PoolsClustersAndNames) {
  const MoRef web = Ref("web", "VirtualMachine");
  const MoRef db = Ref("db[2]", "VirtualMachine");
  const MoRef views[] = {ViewOf({"VirtualMachine", "HostSystem", "ResourcePool", "ClusterComputeResource"})};
  constexpr std::string_view kLightPoolPaths[] = {"name", "vm", "config.cpuAllocation.limit",
                                                  "config.memoryAllocation.limit"};
  std::vector<std::optional<std::int64_t>> limits;  // of Gold, by the full paths and then by the light ones
  for (const std::span<const std::string_view> paths : {std::span<const std::string_view>(kPoolPaths), std::span<const std::string_view>(kLightPoolPaths)}) {
    Result<std::vector<ObjectRecord>> pools =
        RetrieveObjects(*client_, content_.propertyCollector, views, "ResourcePool", {paths, &kResourcePoolRules}, 1000);
    ASSERT_TRUE(pools.ok()) << pools.error().message();
    // Gold is looked up by its reference and the number of pools is not checked, so further pools
    // in the answer do no harm.
    const ObjectRecord* gold = Find(*pools, Ref("Gold", "ResourcePool"));
    ASSERT_NE(gold, nullptr);
    EXPECT_EQ(gold->name, "Gold");
    EXPECT_THAT(gold->vm, ElementsAre(web));
    // Each round adds the CPU limit and then the memory limit, so indexes 0 and 1 come from the
    // full paths, 2 and 3 from the light ones.
    limits.insert(limits.end(), {gold->cpuAllocationLimit, gold->memoryAllocationLimit});
  }
  ASSERT_EQ(limits.size(), 4u);
  // Two empty optionals compare equal, so without this check the CPU comparison below would also
  // pass if neither round had decoded anything.
  EXPECT_TRUE(limits[0].has_value());
  EXPECT_EQ(limits[2], limits[0]);
  EXPECT_EQ(limits[3], limits[1]);

  constexpr std::string_view kLightClusterPaths[] = {"name", "configuration.dasVmConfig"};
  for (const std::span<const std::string_view> paths : {std::span<const std::string_view>(kClusterPaths), std::span<const std::string_view>(kLightClusterPaths)}) {
    Result<std::vector<ObjectRecord>> clusters = RetrieveObjects(*client_, content_.propertyCollector, views,
                                                                 "ClusterComputeResource", {paths, &kClusterRules}, 1000);
    ASSERT_TRUE(clusters.ok()) << clusters.error().message();
    ASSERT_EQ(clusters->size(), 1u);
    EXPECT_EQ((*clusters)[0].name, "Prod");
    std::vector<MoRef> das;
    for (const ClusterDasVmConfig& entry : (*clusters)[0].configuration.dasVmConfig) das.push_back(entry.key);
    // The second path labels a failure because the first is "name" in both rounds. The entries
    // cover web as well, although it lives in a pool and not directly in the cluster.
    EXPECT_THAT(das, ::testing::UnorderedElementsAre(web, db)) << paths[1];
  }

  constexpr std::string_view kMeasured[] = {"VirtualMachine", "HostSystem"};
  // The view also holds the pool and the cluster. Only the two types asked for may come back, and
  // a single call has to return both of them.
  Result<std::vector<ObjectName>> names = RetrieveNames(*client_, content_.propertyCollector, views, kMeasured, 1000);
  ASSERT_TRUE(names.ok()) << names.error().message();
  std::vector<std::string> got;
  for (const ObjectName& name : *names) got.push_back(name.obj.type + " " + name.name);
  EXPECT_THAT(got, ::testing::UnorderedElementsAre("VirtualMachine db[2]", "VirtualMachine web", "HostSystem esx-1"));
}

TEST_F(SimulatorTest, CataloguePerfCounters) {
  Result<std::vector<PerfCounterInfo>> counters =
      RetrievePerfCounters(*client_, content_.propertyCollector, content_.perfManager);
  ASSERT_TRUE(counters.ok()) << counters.error().message();
  // The group and name keys are optional, and an empty optional never equals a string, so a
  // counter without them is passed over and not dereferenced.
  const auto cpu = std::find_if(counters->begin(), counters->end(), [](const PerfCounterInfo& c) {
    return c.groupInfoKey == "cpu" && c.nameInfoKey == "usage" && c.rollupType == "average";
  });
  ASSERT_NE(cpu, counters->end());
  // The performance query test uses this id, 2, for the same counter.
  EXPECT_EQ(cpu->key, 2);
}

TEST_F(SimulatorTest, QueryPerfRequestIsReadAndItsAnswerDecoded) {
  const MoRef web = Ref("web", "VirtualMachine");
  // The empty instance asks for the aggregate series alone, while "*" asks for every instance; the
  // expected answer holds three series for counter 6, the aggregate among them.
  const PerfMetricId ids[] = {{2, ""}, {6, "*"}};
  // The query takes its times in nanoseconds, so the seconds from std::time are multiplied by
  // this.
  constexpr std::int64_t kSecond = 1000000000;
  // The last minute, on the 20-second grid the simulator samples on and one second before now.
  const std::int64_t end = (std::int64_t{std::time(nullptr)} / 20 * 20 + 9) * kSecond;
  // The 9 seconds added to `end` keep both ends of the range off the grid, so it does not matter
  // whether a boundary counts as inside. With a clock of 1000015 s, end is 1000009 s and start
  // 999949 s; the grid points between them are 999960, 999980 and 1000000, which gives the three
  // samples expected below.
  const PerfQuerySpec spec{.entity = web, .startTime = end - 60 * kSecond, .endTime = end, .metricId = ids};
  Result<std::string> request = BuildQueryPerf(content_.perfManager, {&spec, 1});
  ASSERT_TRUE(request.ok()) << request.error().message();
  std::string answer;
  const Status called = client_->Call(std::move(*request), answer);
  ASSERT_TRUE(called.ok()) << called.error().message();
  Result<PerfAnswer> decoded = DecodeQueryPerf(answer);
  ASSERT_TRUE(decoded.ok()) << decoded.error().message();
  ASSERT_EQ(decoded->entities.size(), 1u);
  EXPECT_EQ(decoded->entities[0].entity, web);
  std::vector<std::string> series;
  // Flattens each series into one string such as "2/: 350 420 380", so that a single match covers
  // counter, instance, samples and their order. Series and samples are reached through the answer,
  // which resolves them for an entity and for a series.
  for (const PerfSeries& one : decoded->SeriesOf(decoded->entities[0])) {
    std::string text = std::to_string(one.counterId) + "/" + one.instance + ":";
    for (std::int64_t sample : decoded->SamplesOf(one)) text += " " + std::to_string(sample);
    series.push_back(text);
  }
  EXPECT_THAT(series, ElementsAre("2/: 350 420 380", "6/: 0 -1 7", "6/0: 0 -1 7", "6/1: 0 -1 7"));

  // What the simulator read of the request.
  const nlohmann::json read = sim_->Requests().back()["querySpec"][0];
  // This relies on the query being the last request sent. The simulator hands back the values as
  // strings, so numbers are compared as text.
  EXPECT_EQ(read["entity"], (nlohmann::json{{"type", "VirtualMachine"}, {"value", web.value}}));
  EXPECT_EQ(read["startTime"], FormatDateTime(spec.startTime));
  EXPECT_EQ(read["endTime"], FormatDateTime(spec.endTime));
  // The spec above sets no interval, so 20 is what goes out by default. Optional elements that
  // were not set must be absent, as the next two checks show for maxSample and format.
  EXPECT_EQ(read["intervalId"], "20");
  EXPECT_FALSE(read.contains("maxSample"));
  EXPECT_FALSE(read.contains("format"));
  EXPECT_EQ(read["metricId"], nlohmann::json::parse(R"([{"counterId": "2", "instance": ""},
                                                        {"counterId": "6", "instance": "*"}])"));
}

TEST_F(SimulatorTest, AFaultOfTheServer) {
  // A view reference that was never created makes the server itself answer with an error, while
  // the request is well formed.
  const MoRef gone[] = {{"ContainerView", "session[0]does-not-exist"}};
  constexpr std::string_view kTypes[] = {"VirtualMachine"};
  Result<std::vector<ObjectName>> names = RetrieveNames(*client_, content_.propertyCollector, gone, kTypes, 1000);
  ASSERT_FALSE(names.ok());
  EXPECT_EQ(names.error().kind(), ErrorKind::kSoapFault);
  // The message joins the fault code and the fault text with a colon, and the error kind sets it
  // apart from input refused before sending.
  EXPECT_EQ(names.error().message(),
            "ServerFaultCode: The object has already been deleted or has not been completely created");
}

TEST_F(SimulatorTest, HistoricalIntervalsAndProviderSummaries) {
  // The counters a vCenter keeps of datastores and clusters at its 300 s interval are in the catalogue.
  Result<std::vector<PerfCounterInfo>> counters =
      RetrievePerfCounters(*client_, content_.propertyCollector, content_.perfManager);
  ASSERT_TRUE(counters.ok()) << counters.error().message();
  std::vector<std::string> names;
  for (const PerfCounterInfo& c : *counters) {
    // Both keys are optional and are dereferenced here, so counters lacking either one are
    // skipped.
    if (c.groupInfoKey && c.nameInfoKey) names.push_back(*c.groupInfoKey + "." + *c.nameInfoKey + "." + c.rollupType);
  }
  for (const char* wanted : {"disk.used.latest", "disk.capacity.latest", "disk.provisioned.latest",
                             "cpu.usagemhz.average", "mem.consumed.average", "datastore.read.average"}) {
    // The catalogue holds other counters too, so each wanted name only has to be present.
    EXPECT_THAT(names, ::testing::Contains(wanted));
  }
  Result<std::vector<PerfInterval>> intervals =
      RetrieveHistoricalIntervals(*client_, content_.propertyCollector, content_.perfManager);
  ASSERT_TRUE(intervals.ok()) << intervals.error().message();
  std::vector<std::int32_t> periods;
  for (const PerfInterval& interval : *intervals) {
    if (interval.enabled) periods.push_back(interval.samplingPeriod);
  }
  // Sampling periods in seconds: five minutes, half an hour, two hours and a day. Only enabled
  // intervals are collected, in the order the server sent them.
  EXPECT_THAT(periods, ElementsAre(300, 1800, 7200, 86400));
  // Has to be taken before the provider queries below, which would replace it as the last request.
  // It shows that only historicalInterval was asked for, not every property of the performance
  // manager.
  const nlohmann::json asked = sim_->Requests().back();
  EXPECT_EQ(asked["propSet"],
            nlohmann::json::parse(R"([{"type": "PerformanceManager", "pathSet": ["historicalInterval"]}])"))
      << asked.dump();

  Result<PerfProviderSummary> host = QueryPerfProviderSummary(*client_, content_.perfManager, Ref("esx-1", "HostSystem"));
  ASSERT_TRUE(host.ok()) << host.error().message();
  EXPECT_TRUE(host->currentSupported);
  EXPECT_EQ(host->refreshRate, 20);
  Result<PerfProviderSummary> datastore = QueryPerfProviderSummary(*client_, content_.perfManager, Ref("ds01", "Datastore"));
  ASSERT_TRUE(datastore.ok()) << datastore.error().message();
  EXPECT_EQ(datastore->entity, Ref("ds01", "Datastore"));
  EXPECT_FALSE(datastore->currentSupported);
  // Where current statistics are not supported the rate is -1, so currentSupported has to be
  // checked before refreshRate is used as an interval.
  EXPECT_EQ(datastore->refreshRate, -1);
}

TEST_F(SimulatorTest, ChosenPropertiesAsScalars) {
  // Turns each property into "path value" text. Strings are put in quotes to keep them apart from
  // numbers, and a boolean prints as 0 or 1, which is why the inaccessible datastore shows
  // "summary.accessible 0".
  auto shown = [](const std::vector<ObjectProperty>& properties) {
    std::vector<std::string> values;
    for (const ObjectProperty& p : properties) {
      values.push_back(p.path + " " + std::visit(
          [](const auto& v) -> std::string {
            using T = std::decay_t<decltype(v)>;
            // The branches must be if constexpr: std::to_string does not compile for a string or
            // for NotAScalar, and a plain if would instantiate it for them as well.
            if constexpr (std::is_same_v<T, std::string>) return "\"" + v + "\"";
            else if constexpr (std::is_same_v<T, NotAScalar>) return "not a scalar " + v.sent;
            else return std::to_string(v);
          },
          p.value));
    }
    return values;
  };
  const MoRef ds = Ref("ds01", "Datastore");
  const std::string_view datastore_paths[] = {"summary.capacity", "summary.freeSpace", "summary.accessible",
                                              "summary.type",     "summary.nonsense",  "summary",
                                              "parent"};
  const MoRef views[] = {ViewOf({"Datastore", "VirtualMachine"})};
  // The paths are passed twice: first as what to request, and last as what to keep in
  // `properties`. With kNoRules no typed field of the record is involved.
  Result<std::vector<ObjectRecord>> datastores = RetrieveObjects(
      *client_, content_.propertyCollector, views, "Datastore", {datastore_paths, &kNoRules, datastore_paths}, 1000);
  ASSERT_TRUE(datastores.ok()) << datastores.error().message();
  ASSERT_EQ(datastores->size(), 1u);
  EXPECT_EQ((*datastores)[0].obj, ds);
  // The unknown path comes back in missingSet and gives nothing.
  EXPECT_THAT(shown((*datastores)[0].properties),
              ::testing::UnorderedElementsAre("summary.capacity 1000", "summary.freeSpace 250", "summary.accessible 0",
                                              "summary.type \"OTHER\"", "summary not a scalar DatastoreSummary",
                                              "parent not a scalar ManagedObjectReference"));

  // A machine's chosen paths travel with its summary; the summary, chosen too, is read by its rule as well.
  const std::string_view vm_paths[] = {"summary", "runtime.powerState", "summary.config.numCpu"};
  // Here "summary" does two jobs, as input of the machine rules and as a chosen path, and
  // summary.config.numCpu lies inside it. Neither overlap may swallow the other, so the record
  // must hold the decoded name and all three properties.
  Result<std::vector<ObjectRecord>> vms = RetrieveObjects(*client_, content_.propertyCollector, views,
                                                          "VirtualMachine", {vm_paths, &kVirtualMachineRules, vm_paths}, 1000);
  ASSERT_TRUE(vms.ok()) << vms.error().message();
  const ObjectRecord* web = Find(*vms, Ref("web", "VirtualMachine"));
  ASSERT_NE(web, nullptr);
  EXPECT_EQ(web->vmSummary.config.name, "web");
  EXPECT_THAT(shown(web->properties),
              ::testing::UnorderedElementsAre("summary not a scalar VirtualMachineSummary",
                                              "runtime.powerState \"poweredOff\"", "summary.config.numCpu 1"));
}

}  // namespace
}  // namespace vcharvest::vim
