// Discovery, summaries and names against the simulated vCenter: the requests as the simulator logged them,
// the lines written, and the maps handed to point assembly.
#include "vcenter/query_inventory.h"

#include <stdlib.h>

#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "support/log_capture.h"
#include "net/http.h"
#include "support/mors_dump.h"
#include "support/side_retrievals.h"
#include "support/soap.h"
#include "support/vcenter_sim.h"

namespace vcharvest::vcenter {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using json = nlohmann::json;
using Lines = std::vector<std::string>;
using testing::LogCapture;
using testing::OfTypes;

// A container view's value is the simulator's choice, so it is shown as "ContainerView:<view>"; the
// simulator faults a retrieval of a view it did not create.
std::string Ref(const json& ref) {
  const std::string type = ref.value("type", "");
  return type + ":" + (type == "ContainerView" ? "<view>" : ref.value("value", ""));
}

std::string JoinTexts(const std::vector<std::string>& texts, const char* separator) {
  std::string out;
  for (const std::string& text : texts) out += (out.empty() ? "" : separator) + text;
  return out;
}

// One logged request as a line: the operation and the arguments this pass decides.
std::string Describe(const json& request) {
  const std::string operation = request.value("operation", "");
  std::string out = operation;
  if (operation == "RetrieveProperties") {
    if (request.value("specSet", 0) != 1) out += " specSet=" + std::to_string(request.value("specSet", 0));
    for (const json& spec : request.value("propSet", json::array())) {
      out += " " + spec.value("type", "");
      if (spec.contains("all")) out += " all=" + spec["all"].get<std::string>();
      if (!spec["pathSet"].empty()) out += " paths=" + JoinTexts(spec["pathSet"].get<Lines>(), ",");
    }
    Lines objects;
    for (const json& object : request.value("objectSet", json::array())) {
      std::string entry = Ref(object["obj"]);
      if (object.value("skip", "") != "false") entry += "(skip=" + object.value("skip", "unset") + ")";
      if (object.value("selectSet", 0) != 0) entry += "(selectSet)";
      objects.push_back(entry);
    }
    out += " [" + JoinTexts(objects, " ") + "]";
    if (request.contains("reportMissingObjectsInResults")) {
      out += " reportMissing=" + request["reportMissingObjectsInResults"].get<std::string>();
    }
  } else if (operation == "CreateContainerView") {
    out += " " + Ref(request["container"]) + " types=" + JoinTexts(request.value("types", Lines{}), ",") +
           " recursive=" + request.value("recursive", "unset");
  }
  return out;
}

std::string ToText(const testing::SimRef& ref) { return ref.type + ":" + ref.value; }

struct Pass {
  std::optional<Inventory> inventory;
  Lines out;
  Lines err;
  Lines requests;  // Describe of each, after the session's logout
};

config::MetricGroup Group(const std::string& type) { return config::MetricGroup{type, {}}; }

class QueryInventoryTest : public ::testing::Test {
 protected:
  // Opens the session, runs discovery, summaries and names, and drops the session (its logout).
  static Pass Run(const testing::VcenterSim& sim, const std::vector<std::string>& types, bool debug = true,
                  const std::string& password = "pass") {
    const SessionControl control{.authorities = {.file = sim.ca_file().string()}};
    config::VCenter vcenter{sim.hostport(), "user", password, {}};
    for (const std::string& type : types) vcenter.MetricGroups.push_back(Group(type));
    Pass pass;
    {
      LogCapture capture(debug);
      std::optional<Session> session = OpenQuerySession(vcenter, control, capture.log());
      if (session) pass.inventory = QueryInventory(*session, vcenter, capture.log());
      session.reset();
      pass.out = capture.Out();
      pass.err = capture.Err();
    }
    for (const json& request : sim.Requests()) pass.requests.push_back(Describe(request));
    return pass;
  }

  // The references of the mors dump, after its count line (which must match).
  static Lines Dumped(const Pass& pass) { return testing::DumpedRefs(pass.out); }

  static Lines Sorted(Lines lines) {
    std::sort(lines.begin(), lines.end());
    return lines;
  }

  static std::string Hostname(const testing::VcenterSim& sim) { return sim.hostport(); }

 private:
  net::CurlGlobal curl_;
};

constexpr char kOpen[] = "RetrieveServiceContent";
constexpr char kLogin[] = "Login";
constexpr char kLogout[] = "Logout";

// One datacenter: a cluster with one host, two machines in its root pool and one in a child pool (two of
// the three with DAS entries), and a standalone host with a machine of its own.
constexpr char kScenario[] = R"({
  "datacenters": [{
    "name": "DC0",
    "datastores": ["LocalDS_0", "ds 1"],
    "clusters": [{
      "name": "C1",
      "hosts": [{"name": "esx1", "cores": 8, "threads": 16}],
      "vms": [{"name": "web", "datastore": "ds 1"}, {"name": "db[2]", "das": false}],
      "pools": [{"name": "gold", "vms": ["g1"]}],
      "das": true
    }],
    "hosts": [{"name": "solo", "cores": 2, "threads": 4, "vms": ["x"]}]
  }]
})";

// The operation and, for RetrieveProperties, the first property spec's type.
std::string Short(const std::string& described) {
  const std::size_t first = described.find(' ');
  if (described.rfind("RetrieveProperties ", 0) != 0) return described.substr(0, first);
  return described.substr(0, described.find(' ', first + 1));
}

// The first of `requests` that begins with `start`; empty when none does.
std::string Find(const Lines& requests, std::string_view start) {
  const auto found = std::find_if(requests.begin(), requests.end(),
                                  [&](const std::string& request) { return request.starts_with(start); });
  return found == requests.end() ? "" : *found;
}

TEST_F(QueryInventoryTest, RequestsInOrderAndTheMaps) {
  testing::VcenterSim sim(kScenario);
  const Pass pass = Run(sim, {"VirtualMachine", "HostSystem"});
  ASSERT_TRUE(pass.inventory.has_value());
  EXPECT_THAT(pass.err, IsEmpty());

  const std::string web = ToText(sim.Ref("web", "VirtualMachine")), db = ToText(sim.Ref("db[2]", "VirtualMachine")),
                    g1 = ToText(sim.Ref("g1", "VirtualMachine")), x = ToText(sim.Ref("x", "VirtualMachine")),
                    esx1 = ToText(sim.Ref("esx1", "HostSystem")), solo = ToText(sim.Ref("solo", "HostSystem")),
                    c1 = ToText(sim.Ref("C1", "ClusterComputeResource")), gold = ToText(sim.Ref("gold")),
                    dc = ToText(sim.Ref("DC0"));
  const Lines dumped = Dumped(pass);
  const Lines pools = OfTypes(dumped, {"ResourcePool"});
  ASSERT_EQ(pools.size(), 3u) << "the cluster's and the standalone host's root pools and gold";
  EXPECT_EQ(Sorted(dumped), Sorted({web, db, g1, x, esx1, solo, c1, pools[0], pools[1], pools[2]}));
  EXPECT_THAT(pools, ::testing::Contains(gold));

  const Lines vms = OfTypes(dumped, {"VirtualMachine"}), hosts = OfTypes(dumped, {"HostSystem"});
  const Lines mors = OfTypes(dumped, {"VirtualMachine", "HostSystem"});
  const Lines serial = {kOpen,
                        kLogin,
                        "RetrieveProperties ViewManager all=true [ViewManager:ViewManager]",
                        "RetrieveProperties Folder all=true [Folder:group-d1]",
                        "CreateContainerView " + dc +
                            " types=VirtualMachine,HostSystem,ClusterComputeResource,ResourcePool recursive=true",
                        "RetrieveProperties ContainerView all=true [ContainerView:<view>]",
                        "RetrieveProperties VirtualMachine paths=summary [" + JoinTexts(vms, " ") + "]",
                        "RetrieveProperties HostSystem paths=summary [" + JoinTexts(hosts, " ") + "]",
                        "RetrieveProperties ResourcePool paths=name,config,vm [" + JoinTexts(pools, " ") + "]",
                        "RetrieveProperties ClusterComputeResource paths=name,configuration [" + c1 + "]",
                        "RetrieveProperties ManagedEntity paths=name [" + JoinTexts(mors, " ") + "]",
                        kLogout};
  EXPECT_TRUE(testing::SentInAnOrderOf(pass.requests, serial));

  const Inventory& inventory = *pass.inventory;
  EXPECT_EQ(inventory.mors.size(), mors.size());
  for (std::size_t i = 0; i < inventory.mors.size() && i < mors.size(); ++i) {
    EXPECT_EQ(inventory.mors[i].ToString(), mors[i]) << i;
  }
  const auto tags = [&](const testing::SimRef& ref) {
    auto found = inventory.vm_summary.find(MoRef{ref.type, ref.value});
    return found == inventory.vm_summary.end() ? TextMap{{"missing", ""}} : found->second;
  };
  EXPECT_EQ(tags(sim.Ref("web", "VirtualMachine")),
            (TextMap{{"cluster", "C1"}, {"datastore", "ds 1"}, {"esx", "esx1"}, {"respool", "Resources"}}));
  EXPECT_EQ(tags(sim.Ref("db[2]", "VirtualMachine")),
            (TextMap{{"datastore", "2"}, {"esx", "esx1"}, {"respool", "Resources"}}));
  EXPECT_EQ(tags(sim.Ref("g1", "VirtualMachine")),
            (TextMap{{"cluster", "C1"}, {"datastore", "LocalDS_0"}, {"esx", "esx1"}, {"respool", "gold"}}));
  EXPECT_EQ(tags(sim.Ref("x", "VirtualMachine")),
            (TextMap{{"datastore", "LocalDS_0"}, {"esx", "solo"}, {"respool", "Resources"}}));
  const MoRef esx1_ref{"HostSystem", sim.Ref("esx1", "HostSystem").value};
  const MoRef solo_ref{"HostSystem", sim.Ref("solo", "HostSystem").value};
  EXPECT_EQ(inventory.host_summary.size(), 2u);
  EXPECT_EQ(inventory.host_summary.at(esx1_ref), (TextMap{{"name", "esx1"}}));
  EXPECT_EQ(inventory.host_extra_metrics.at(esx1_ref), (IntegerMap{{"cpu_corecount_total", 16}}));
  EXPECT_EQ(inventory.host_extra_metrics.at(solo_ref), (IntegerMap{{"cpu_corecount_total", 4}}));
  EXPECT_EQ(inventory.morToName.size(), 6u);
  EXPECT_EQ(inventory.morToName.at(MoRef{"VirtualMachine", sim.Ref("db[2]", "VirtualMachine").value}), "db[2]");
  EXPECT_EQ(inventory.morToName.at(solo_ref), "solo");
}


TEST_F(QueryInventoryTest, PoolsClustersAndNamesGoOutWhileTheSummariesAreAwaited) {
  std::string scenario = kScenario;
  scenario.insert(scenario.rfind('}'),
                  R"(, "faults": [{"operation": "RetrieveProperties", "type": "VirtualMachine", "delay_ms": 1500}])");
  testing::VcenterSim sim(scenario);
  const Pass pass = Run(sim, {"VirtualMachine", "HostSystem"});
  ASSERT_TRUE(pass.inventory.has_value());
  EXPECT_THAT(pass.err, IsEmpty());
  std::optional<std::int64_t> summaries_answered;
  std::vector<std::pair<std::string, std::int64_t>> arrivals;  // of the pools, clusters and names
  for (const json& request : sim.Requests()) {
    const std::string kind = Short(Describe(request));
    if (kind == "RetrieveProperties VirtualMachine") summaries_answered = request["answeredMicros"].get<std::int64_t>();
    if (kind == "RetrieveProperties ResourcePool" || kind == "RetrieveProperties ClusterComputeResource" ||
        kind == "RetrieveProperties ManagedEntity") {
      arrivals.emplace_back(kind, request["arrivalMicros"].get<std::int64_t>());
    }
  }
  ASSERT_TRUE(summaries_answered.has_value());
  ASSERT_EQ(arrivals.size(), 3u);
  for (const auto& [kind, arrival] : arrivals) EXPECT_LT(arrival, *summaries_answered) << kind;
  // What they brought is in the inventory as from a serial pass.
  EXPECT_EQ(pass.inventory->vm_summary.at(MoRef{"VirtualMachine", sim.Ref("g1", "VirtualMachine").value}),
            (TextMap{{"cluster", "C1"}, {"datastore", "LocalDS_0"}, {"esx", "esx1"}, {"respool", "gold"}}));
  EXPECT_EQ(pass.inventory->morToName.size(), 6u);
}

TEST_F(QueryInventoryTest, DatacenterInsideAFolderIsNotFound) {
  testing::VcenterSim sim(R"({"datacenters": [{"name": "DC0", "folder": "F0", "hosts": 1}]})");
  const Pass pass = Run(sim, {"VirtualMachine", "HostSystem"});
  ASSERT_TRUE(pass.inventory.has_value());
  EXPECT_THAT(pass.requests, ElementsAre(kOpen, kLogin, "RetrieveProperties ViewManager all=true [ViewManager:ViewManager]",
                                         "RetrieveProperties Folder all=true [Folder:group-d1]",
                                         "RetrieveProperties ManagedEntity paths=name []", kLogout));
  EXPECT_EQ(pass.out, (Lines{"LOG Setting up query inventory of vcenter:  " + sim.hostport(),
                             "LOG connecting to vcenter: " + sim.hostport(), "mors: 0"}));
  EXPECT_THAT(pass.err, IsEmpty());
  EXPECT_THAT(pass.inventory->mors, IsEmpty());
  EXPECT_THAT(pass.inventory->vm_summary, IsEmpty());
  EXPECT_THAT(pass.inventory->host_summary, IsEmpty());
  EXPECT_THAT(pass.inventory->morToName, IsEmpty());
}

TEST_F(QueryInventoryTest, FailedViewSkipsOnlyItsDatacenter) {
  testing::VcenterSim sim(R"({
    "datacenters": [{"name": "A", "hosts": [{"name": "ha", "vms": ["va"]}]},
                    {"name": "B", "hosts": [{"name": "hb", "vms": ["vb"]}]}],
    "faults": [{"operation": "CreateContainerView", "occurrence": 1,
                "fault": {"string": "view refused", "detail": "InvalidArgument"}}]
  })");
  const Pass pass = Run(sim, {"VirtualMachine", "HostSystem"}, false);
  ASSERT_TRUE(pass.inventory.has_value());
  EXPECT_EQ(pass.err, (Lines{"LOG Could not create container view from vcenter: " + sim.hostport(),
                             "LOG Error:  ServerFaultCode: view refused"}));
  const std::string vb = ToText(sim.Ref("vb", "VirtualMachine")), hb = ToText(sim.Ref("hb", "HostSystem"));
  const Lines dumped = Dumped(pass);
  EXPECT_EQ(Sorted(OfTypes(dumped, {"VirtualMachine", "HostSystem"})), Sorted({vb, hb}));
  EXPECT_EQ(OfTypes(dumped, {"ResourcePool"}).size(), 1u) << "the root pool of hb only";
  const std::string types = " types=VirtualMachine,HostSystem,ClusterComputeResource,ResourcePool recursive=true";
  ASSERT_GE(pass.requests.size(), 7u);
  EXPECT_EQ(pass.requests[4], "CreateContainerView " + ToText(sim.Ref("A")) + types);
  EXPECT_EQ(pass.requests[5], "CreateContainerView " + ToText(sim.Ref("B")) + types);
  EXPECT_EQ(pass.requests[6], "RetrieveProperties ContainerView all=true [ContainerView:<view>]");
  EXPECT_EQ(pass.inventory->morToName.size(), 2u);
  EXPECT_EQ(pass.inventory->morToName.at(MoRef{"VirtualMachine", sim.Ref("vb", "VirtualMachine").value}), "vb");
}

TEST_F(QueryInventoryTest, VirtualMachinesOnlyDiscoverNoHost) {
  testing::VcenterSim sim(kScenario);
  const Pass pass = Run(sim, {"VirtualMachine"});
  ASSERT_TRUE(pass.inventory.has_value());
  ASSERT_GE(pass.requests.size(), 8u);
  EXPECT_EQ(pass.requests[4], "CreateContainerView " + ToText(sim.Ref("DC0")) +
                                  " types=VirtualMachine,ClusterComputeResource,ResourcePool recursive=true");
  EXPECT_THAT(OfTypes(Dumped(pass), {"HostSystem"}), IsEmpty());
  for (const std::string& request : pass.requests) {
    EXPECT_EQ(request.find("HostSystem"), std::string::npos) << request;
  }
  EXPECT_THAT(pass.inventory->host_summary, IsEmpty());
  EXPECT_THAT(pass.inventory->host_extra_metrics, IsEmpty());
  ASSERT_EQ(pass.inventory->vm_summary.size(), 4u);
  for (const auto& [vm, tags] : pass.inventory->vm_summary) EXPECT_EQ(tags.at("esx"), "") << vm.ToString();
}

TEST_F(QueryInventoryTest, OtherConfiguredTypeIsDumpedAndDropped) {
  testing::VcenterSim sim(kScenario);
  const Pass pass = Run(sim, {"VirtualMachine", "Datastore"}, false);
  ASSERT_TRUE(pass.inventory.has_value());
  const std::string local = ToText(sim.Ref("LocalDS_0")), ds1 = ToText(sim.Ref("ds 1"));
  EXPECT_EQ(Sorted(OfTypes(Dumped(pass), {"Datastore"})), Sorted({local, ds1}));
  const std::string names = Find(pass.requests, "RetrieveProperties ManagedEntity paths=name [");
  EXPECT_NE(names, "");
  EXPECT_EQ(names.find("Datastore"), std::string::npos) << names;
  for (const MoRef& ref : pass.inventory->mors) EXPECT_EQ(ref.type, "VirtualMachine");
}

TEST_F(QueryInventoryTest, PoolsWithoutClusters) {
  testing::VcenterSim sim(R"({"datacenters": [{"hosts": [{"name": "solo", "vms": ["x", "y"]}]}]})");
  const Pass pass = Run(sim, {"VirtualMachine", "HostSystem"}, false);
  ASSERT_TRUE(pass.inventory.has_value());
  const std::string pool = OfTypes(Dumped(pass), {"ResourcePool"}).at(0);
  EXPECT_EQ(Find(pass.requests, "RetrieveProperties ResourcePool"),
            "RetrieveProperties ResourcePool paths=name,config,vm [" + pool + "]");
  EXPECT_EQ(Find(pass.requests, "RetrieveProperties ClusterComputeResource"), "") << "there is no cluster";
  EXPECT_NE(Find(pass.requests, "RetrieveProperties ManagedEntity paths=name ["), "");
  for (const char* name : {"x", "y"}) {
    EXPECT_EQ(pass.inventory->vm_summary.at(MoRef{"VirtualMachine", sim.Ref(name, "VirtualMachine").value}),
              (TextMap{{"datastore", "LocalDS_0"}, {"esx", "solo"}, {"respool", "Resources"}}))
        << name;
  }
}

TEST_F(QueryInventoryTest, DebugOffWritesOnlyTheSetUpLineAndTheDump) {
  testing::VcenterSim sim(kScenario);
  const Pass pass = Run(sim, {"VirtualMachine", "HostSystem"}, false);
  ASSERT_TRUE(pass.inventory.has_value());
  const Lines dumped = Dumped(pass);
  Lines want = {"LOG Setting up query inventory of vcenter:  " + sim.hostport(),
                "LOG connecting to vcenter: " + sim.hostport(), "mors: " + std::to_string(dumped.size())};
  want.insert(want.end(), dumped.begin(), dumped.end());
  EXPECT_EQ(pass.out, want);
  EXPECT_EQ(dumped.size(), 10u);
  EXPECT_THAT(pass.err, IsEmpty());
}

TEST_F(QueryInventoryTest, DebugOnWritesThePoolAndClusterLines) {
  testing::VcenterSim sim(R"({"datacenters": [{"clusters": [{"name": "C1", "hosts": 1, "vms": ["only"],
                                                             "das": true}]}]})");
  const Pass pass = Run(sim, {"VirtualMachine"});
  ASSERT_TRUE(pass.inventory.has_value());
  const std::string vm = sim.Ref("only", "VirtualMachine").value;
  const Lines dumped = Dumped(pass);
  Lines want = {"LOG Setting up query inventory of vcenter:  " + sim.hostport(),
                "LOG connecting to vcenter: " + sim.hostport(), "mors: " + std::to_string(dumped.size())};
  want.insert(want.end(), dumped.begin(), dumped.end());
  const Lines rest = {
      "LOG going inside ResourcePools",
      "LOG ---resourcepool name - you should see every resourcepool here (+VMs inside)----",
      "LOG Resources",
  };
  want.insert(want.end(), rest.begin(), rest.end());
  ASSERT_GE(pass.out.size(), want.size() + 2);
  EXPECT_EQ(Lines(pass.out.begin(), pass.out.begin() + static_cast<std::ptrdiff_t>(want.size())), want);
  // The simulator's root pool limits, then the pool's one machine and the cluster.
  const Lines tail(pass.out.begin() + static_cast<std::ptrdiff_t>(want.size()) + 2, pass.out.end());
  const std::string cluster = sim.Ref("C1", "ClusterComputeResource").value;
  EXPECT_EQ(tail, (Lines{"LOG --VM ID - you should see every VM ID here--",
                         "LOG VirtualMachine:" + vm,
                         "LOG going inside clusters",
                         "LOG ---cluster name - you should see every cluster here---",
                         "LOG C1",
                         "LOG You should see the cluster object, clsuter configuration object, and cluster "
                         "configuration dasvmconfig which should contain all VMs",
                         "ClusterComputeResource {",
                         "  obj: ClusterComputeResource:" + cluster,
                         "  name: \"C1\"",
                         "  configuration: ClusterConfigInfo {",
                         "    dasVmConfig: [",
                         "      ClusterDasVmConfigInfo {",
                         "        key: VirtualMachine:" + vm,
                         "      }",
                         "    ]",
                         "  }",
                         "}",
                         "ClusterConfigInfo {",
                         "  dasVmConfig: [",
                         "    ClusterDasVmConfigInfo {",
                         "      key: VirtualMachine:" + vm,
                         "    }",
                         "  ]",
                         "}",
                         "dasVmConfig: [",
                         "  ClusterDasVmConfigInfo {",
                         "    key: VirtualMachine:" + vm,
                         "  }",
                         "]",
                         "LOG --VM ID - you should see every VM ID here--",
                         "LOG " + vm}));
  EXPECT_THAT(pass.err, IsEmpty());
}


TEST_F(QueryInventoryTest, EachFailureEndsThePassWithItsLines) {
  // The answer as a JSON string, quotes included.
  const std::string envelope =
      json(testing::RetrievePropertiesAnswer("<returnval><obj type=\"PerformanceManager\">PerfMgr</obj></returnval>"))
          .dump();
  struct Case {
    const char* name;
    std::string fault;  // one entry of the scenario's "faults"
    bool inventory;     // whether the pass goes on to the performance query
    Lines out;          // after the set-up, connecting and dump lines
    Lines err;          // "H" stands for the simulator's host and port
    Lines requests;     // Short of each
  };
  const Lines start = {"RetrieveServiceContent", "Login", "RetrieveProperties ViewManager",
                       "RetrieveProperties Folder", "CreateContainerView"};
  const auto upto = [&](std::initializer_list<std::string> more) {
    Lines all = start;
    all.insert(all.end(), more.begin(), more.end());
    all.push_back("Logout");
    return all;
  };
  const std::string view = "RetrieveProperties ContainerView";
  const Case cases[] = {
      {"view manager",
       R"({"operation": "RetrieveProperties", "type": "ViewManager", "fault": {"string": "no view manager"}})", false,
       {}, {"Could not get view manager from vcenter: H", "Error:  ServerFaultCode: no view manager"},
       {"RetrieveServiceContent", "Login", "RetrieveProperties ViewManager", "Logout"}},
      {"root folder", R"({"operation": "RetrieveProperties", "type": "Folder", "status": 503})", false, {},
       {"Could not get root folder from vcenter: H", "Error:  503 Service Unavailable"},
       {"RetrieveServiceContent", "Login", "RetrieveProperties ViewManager", "RetrieveProperties Folder", "Logout"}},
      {"container view retrieval",
       R"({"operation": "RetrieveProperties", "type": "ContainerView", "fault": {"string": "gone"}})", true, {},
       {"Could not get container view from vcenter: H", "Error:  ServerFaultCode: gone"},
       upto({view, "RetrieveProperties ManagedEntity"})},
      {"virtual machine summaries",
       R"({"operation": "RetrieveProperties", "type": "VirtualMachine", "fault": {"string": "no vms"}})", false,
       {"ServerFaultCode: no vms"}, {}, upto({view, "RetrieveProperties VirtualMachine"})},
      {"host summaries", R"({"operation": "RetrieveProperties", "type": "HostSystem", "status": 503})", false,
       {"503 Service Unavailable"}, {},
       upto({view, "RetrieveProperties VirtualMachine", "RetrieveProperties HostSystem"})},
      {"resource pools",
       R"({"operation": "RetrieveProperties", "type": "ResourcePool", "fault": {"string": "no pools"}})", false,
       {"ServerFaultCode: no pools"}, {},
       upto({view, "RetrieveProperties VirtualMachine", "RetrieveProperties HostSystem",
             "RetrieveProperties ResourcePool"})},
      {"clusters",
       R"({"operation": "RetrieveProperties", "type": "ClusterComputeResource", "fault": {"string": "no clusters"}})",
       false, {"ServerFaultCode: no clusters"}, {},
       upto({view, "RetrieveProperties VirtualMachine", "RetrieveProperties HostSystem",
             "RetrieveProperties ResourcePool", "RetrieveProperties ClusterComputeResource"})},
      {"names", R"({"operation": "RetrieveProperties", "type": "ManagedEntity", "fault": {"string": "no names"}})",
       false, {}, {"Could not retrieve object names from vcenter: H", "Error:  ServerFaultCode: no names"},
       upto({view, "RetrieveProperties VirtualMachine", "RetrieveProperties HostSystem",
             "RetrieveProperties ResourcePool", "RetrieveProperties ClusterComputeResource",
             "RetrieveProperties ManagedEntity"})},
      {"names of no managed entity",
       R"({"operation": "RetrieveProperties", "type": "ManagedEntity", "body": )" + envelope + "}", false, {},
       {"Could not retrieve object names from vcenter: H",
        "Error:  RetrievePropertiesResponse/returnval[1]/obj: \"PerformanceManager\" is not a managed entity type"},
       upto({view, "RetrieveProperties VirtualMachine", "RetrieveProperties HostSystem",
             "RetrieveProperties ResourcePool", "RetrieveProperties ClusterComputeResource",
             "RetrieveProperties ManagedEntity"})},
  };
  for (const Case& c : cases) {
    std::string scenario = kScenario;
    scenario.insert(scenario.rfind('}'), R"(, "faults": [)" + c.fault + "]");
    testing::VcenterSim sim(scenario);
    const Pass pass = Run(sim, {"VirtualMachine", "HostSystem"}, false);
    EXPECT_EQ(pass.inventory.has_value(), c.inventory) << c.name;
    Lines out = {"LOG Setting up query inventory of vcenter:  " + sim.hostport(),
                 "LOG connecting to vcenter: " + sim.hostport()};
    // The dump follows the views, so it is there once the root folder was read.
    if (std::find(c.requests.begin(), c.requests.end(), "CreateContainerView") != c.requests.end()) {
      const Lines dumped = Dumped(pass);
      out.push_back("mors: " + std::to_string(dumped.size()));
      out.insert(out.end(), dumped.begin(), dumped.end());
    }
    out.insert(out.end(), c.out.begin(), c.out.end());
    EXPECT_EQ(pass.out, out) << c.name;
    Lines err;
    for (const std::string& line : c.err) {
      err.push_back("LOG " + (line[0] == 'C' ? line.substr(0, line.size() - 1) + sim.hostport() : line));
    }
    EXPECT_EQ(pass.err, err) << c.name;
    Lines requests;
    for (const std::string& request : pass.requests) requests.push_back(Short(request));
    EXPECT_TRUE(testing::SentInAnOrderOf(requests, c.requests)) << c.name;
  }
}

TEST_F(QueryInventoryTest, ConnectFailureIsReportedTwiceAndNothingFollows) {
  testing::VcenterSim sim(kScenario);
  const Pass pass = Run(sim, {"VirtualMachine"}, true, "wrong");
  EXPECT_FALSE(pass.inventory.has_value());
  EXPECT_EQ(pass.out, (Lines{"LOG Setting up query inventory of vcenter:  " + sim.hostport(),
                             "LOG connecting to vcenter: " + sim.hostport()}));
  const std::string refused = "LOG Could not connect to vcenter:  " + sim.hostport();
  EXPECT_EQ(pass.err, (Lines{refused, "LOG Error:  ServerFaultCode: Login failure", refused,
                             "LOG Error:  ServerFaultCode: Login failure"}));
  EXPECT_THAT(pass.requests, ElementsAre(kOpen, kLogin));
}

}  // namespace
}  // namespace vcharvest::vcenter
