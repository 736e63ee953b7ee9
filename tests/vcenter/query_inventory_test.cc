// Discovery, summaries and names against the simulated vCenter: the requests as the simulator logged them,
// the lines written, the failures returned or reported, and the per-object records handed to point assembly.
#include "vcenter/query_inventory.h"

#include <algorithm>
#include <chrono>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <type_traits>
#include <variant>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "net/http.h"
#include "support/failure_recorder.h"
#include "support/log_capture.h"
#include "support/mors_dump.h"
#include "support/side_retrievals.h"
#include "support/sim_requests.h"
#include "support/soap.h"
#include "support/vcenter_sim.h"

namespace vcharvest::vcenter {
namespace {

using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using ::testing::Not;
using json = nlohmann::json;
using Lines = std::vector<std::string>;
using testing::OfTypes;

// Namespace scope keeps this object alive from before the first test until after the last, so the
// passes that run on std::async threads find it already constructed instead of racing to create
// it.
const net::CurlGlobal curl_global;

// Exactly one of `inventory` and `failure` is set by RunPass: a returned error leaves the optional
// empty, and a success leaves the string empty. `reported` is independent of both, since a pass
// can report a failed view and still return an inventory.
struct Pass {
  std::optional<Inventory> inventory;
  std::string failure;  // "<step>: <text>" of the returned error; empty on success
  Lines reported;       // the failures handed to the reporter, likewise
  Lines out;
  Lines err;
  Lines requests;  // DescribeRequest of each, after the session's logout
  Lines kinds;     // RequestKind of each
};

struct Options {
  bool debug = true;
  std::string password = "pass";
  std::shared_ptr<net::AbortSignal> stop{};
  std::vector<config::PropertySet> properties{};
};

// Opens the session, runs discovery, summaries and names, and drops the session (its logout).
Pass RunPass(const testing::VcenterSim& sim, const std::vector<std::string>& types, const Options& options = {}) {
  // The simulator's own CA file is the authority given for the connection, so the client can
  // verify the certificate of a server that exists only for this test.
  const SessionControl control{.abort_signal = options.stop, .authorities = {.file = sim.ca_file().string()}};
  config::VCenter vcenter{sim.hostport(), "user", options.password, {}};
  // Each type becomes a metric group with nothing else chosen. The order of `types` matters to the
  // tests, because it reappears in the type list of the CreateContainerView request.
  for (const std::string& type : types) vcenter.MetricGroups.push_back(config::MetricGroup{type, {}});
  Pass pass;
  // Declared outside the block below because its lines are read after the session and the log
  // capture are gone.
  testing::FailureRecorder reporter;
  {
    // The capture is declared before the session, so it is destroyed after it and the log handed
    // to the session stays valid for the session's whole life. Out() and Err() have to be read
    // inside this block, while the capture still exists.
    testing::LogCapture capture(options.debug);
    Result<Session> session = OpenQuerySession(vcenter, control, capture.log());
    // Holds the error of either step until the session has been logged out, so that both ways of
    // failing are turned into text at one place below. It stays empty when the inventory is
    // returned.
    std::optional<Error> failure;
    if (session.ok()) {
      Result<Inventory> inventory = QueryInventory(*session, vcenter, TagPlan{}, options.properties, reporter,
                                                   capture.log());
      if (inventory.ok()) {
        // Moved out because the result it sits in ends with this block, while the inventory has to
        // reach the test.
        pass.inventory = std::move(*inventory);
      } else {
        failure = inventory.error();
      }
      (void)session->Logout();
    } else {
      failure = session.error();
    }
    // The step comes first, so tests can compare the whole text or only the part before the first
    // colon. A fault "no hosts" in the host summaries gives "host_summaries: ServerFaultCode: no
    // hosts".
    if (failure) pass.failure = failure->parts().step + ": " + failure->message();
    pass.out = capture.Out();
    pass.err = capture.Err();
  }
  pass.reported = reporter.Lines();
  // Read after the logout, so that a pass whose session opened can show "Logout" as its last
  // request. Both lists grow together, which means that the same index in `requests` and `kinds`
  // stands for the same request.
  for (const json& request : sim.Requests()) {
    pass.requests.push_back(testing::DescribeRequest(request));
    pass.kinds.push_back(testing::RequestKind(request));
  }
  return pass;
}

// The "type:value" form has to equal both the references in the dump and MoRef::ToString(),
// because the tests compare all three as plain text.
std::string ToText(const testing::SimRef& ref) { return ref.type + ":" + ref.value; }
MoRef ToRef(const testing::SimRef& ref) { return MoRef{ref.type, ref.value}; }

// Takes a copy, so the caller's list keeps its order for the checks that depend on it.
Lines Sorted(Lines lines) {
  std::sort(lines.begin(), lines.end());
  return lines;
}

// The first of `requests` that begins with `start`; empty when none does.
std::string Find(const Lines& requests, std::string_view start) {
  // Matching is by prefix, so `start` must reach far enough to be unambiguous: ending it in
  // "paths=name [" excludes a request whose path list merely begins with "name,". The first match
  // in the simulator's log wins.
  const auto found = std::find_if(requests.begin(), requests.end(),
                                  [&](const std::string& request) { return request.starts_with(start); });
  return found == requests.end() ? "" : *found;
}

// The object's record; one without name, tags or fields for an object the inventory lacks.
ObjectInfo Object(const Pass& pass, const testing::SimRef& ref) {
  // Requires a pass that returned an inventory, as the optional is dereferenced unchecked; callers
  // assert has_value() first. An object that is missing yields an empty record, so the comparison
  // that follows fails on its own line rather than throwing from a lookup.
  auto found = pass.inventory->objects.find(ToRef(ref));
  return found == pass.inventory->objects.end() ? ObjectInfo{} : found->second;
}

// Counts records with a non-empty name. Tests compare it with the number of queried objects to
// show that the names retrieval reached each of them.
std::size_t Named(const Inventory& inventory) {
  return static_cast<std::size_t>(std::count_if(inventory.objects.begin(), inventory.objects.end(),
                                                [](const auto& entry) { return !entry.second.name.empty(); }));
}

// The first lines of every pass: the set-up line, the connect line and the dump.
Lines Head(const testing::VcenterSim& sim, const Pass& pass) {
  // The references and their count are taken from the pass's own output, so a comparison with Head
  // checks the form and position of these lines, not which objects were found. Tests that care
  // about the objects compare the dump with the simulator's references.
  const Lines dumped = testing::DumpedRefs(pass.out);
  Lines head = {"LOG Setting up query inventory of vcenter:  " + sim.hostport(),
                "LOG connecting to vcenter: " + sim.hostport(), "mors: " + std::to_string(dumped.size())};
  head.insert(head.end(), dumped.begin(), dumped.end());
  return head;
}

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

// The last '}' of kScenario closes its root object, so the insertion makes "faults" a member
// beside "datacenters". `faults` is the inside of the array: one entry, or several separated by
// commas.
std::string WithFaults(const std::string& faults) {
  std::string scenario = kScenario;
  scenario.insert(scenario.rfind('}'), R"(, "faults": [)" + faults + "]");
  return scenario;
}

// Fits passes that ask for VirtualMachine and HostSystem, in that order; the cluster and pool
// types follow although no metric group names them, since the tags are drawn from them. The
// leading space lets it be appended directly to the datacenter's reference.
const std::string kTypes = " types=VirtualMachine,HostSystem,ClusterComputeResource,ResourcePool recursive=true";
// A paged retrieval through the one view, no object named.
const std::string kThroughView = " [ContainerView:<view>(skip=true)(ContainerView.view)] max=1000";

// The broadest check of an ordinary pass: what is dumped, which requests go out, which objects are
// queried, and the name, tags and fields each one ends up with. Debug is on here, so the dump has
// to be picked out from among the debug lines.
TEST(QueryInventoryTest, RequestsInOrderAndTheObjects) {
  testing::VcenterSim sim(kScenario);
  const Pass pass = RunPass(sim, {"VirtualMachine", "HostSystem"});
  ASSERT_TRUE(pass.inventory.has_value()) << pass.failure;
  EXPECT_THAT(pass.err, IsEmpty());
  EXPECT_THAT(pass.reported, IsEmpty());

  // Names are looked up together with a type wherever the expected object has to be of that type.
  // The root pools are not looked up at all, because both are called "Resources"; they are taken
  // from the dump instead.
  const std::string web = ToText(sim.Ref("web", "VirtualMachine")), db = ToText(sim.Ref("db[2]", "VirtualMachine")),
                    g1 = ToText(sim.Ref("g1", "VirtualMachine")), x = ToText(sim.Ref("x", "VirtualMachine")),
                    esx1 = ToText(sim.Ref("esx1", "HostSystem")), solo = ToText(sim.Ref("solo", "HostSystem")),
                    c1 = ToText(sim.Ref("C1", "ClusterComputeResource")), gold = ToText(sim.Ref("gold"));
  const Lines dumped = testing::DumpedRefs(pass.out);
  const Lines pools = OfTypes(dumped, {"ResourcePool"});
  // This has to be an ASSERT: the next comparison indexes pools[0] to pools[2] and would read past
  // the end of a shorter list.
  ASSERT_EQ(pools.size(), 3u) << "the cluster's and the standalone host's root pools and gold";
  EXPECT_EQ(Sorted(dumped), Sorted({web, db, g1, x, esx1, solo, c1, pools[0], pools[1], pools[2]}));
  EXPECT_THAT(pools, Contains(gold));

  // Keeps the dump's order, unlike the sorted comparison above, because the objects to be queried
  // must come in the same order as the views listed them.
  const Lines mors = OfTypes(dumped, {"VirtualMachine", "HostSystem"});
  // Written as a pass that sends one request after another. The side retrievals may overlap the
  // summaries, so the arrival order is not fixed, and the list is checked through SentInAnOrderOf
  // instead of by equality.
  const Lines serial = {"RetrieveServiceContent",
                        "Login",
                        "RetrieveProperties ViewManager all=true [ViewManager:ViewManager]",
                        "RetrieveProperties Folder all=true [Folder:group-d1]",
                        "CreateContainerView " + ToText(sim.Ref("DC0")) + kTypes,
                        "RetrieveProperties ContainerView all=true [ContainerView:<view>]",
                        "RetrievePropertiesEx VirtualMachine paths=summary.config,summary.runtime.host" + kThroughView,
                        "RetrievePropertiesEx HostSystem paths=summary.config.name,summary.hardware.numCpuThreads" +
                            kThroughView,
                        "RetrievePropertiesEx ResourcePool paths=name,vm,config.cpuAllocation.limit,"
                        "config.memoryAllocation.limit" + kThroughView,
                        "RetrievePropertiesEx ClusterComputeResource paths=name,configuration.dasVmConfig" +
                            kThroughView,
                        "RetrievePropertiesEx VirtualMachine paths=name HostSystem paths=name" + kThroughView,
                        "Logout"};
  EXPECT_TRUE(testing::SentInAnOrderOf(pass.requests, serial));

  Lines queried;
  for (const MoRef& ref : pass.inventory->mors) queried.push_back(ref.ToString());
  EXPECT_EQ(queried, mors);
  // "web" and "g1" have DAS entries and so carry the cluster tag; "db[2]" has `"das": false` and
  // goes without, although it runs in C1. Its datastore tag is "2", the text between the brackets
  // of its name. "x" sits on a standalone host, hence no cluster either. A host's
  // cpu_corecount_total follows its threads, not its cores: esx1 has 8 cores and 16 threads and
  // yields 16, solo has 2 and 4 and yields 4.
  const struct {
    const char* name;
    const char* type;
    ObjectInfo want;
  } objects[] = {
      {"web", "VirtualMachine",
       {"web", {{"cluster", "C1"}, {"datastore", "ds 1"}, {"esx", "esx1"}, {"respool", "Resources"}}, {}}},
      {"db[2]", "VirtualMachine", {"db[2]", {{"datastore", "2"}, {"esx", "esx1"}, {"respool", "Resources"}}, {}}},
      {"g1", "VirtualMachine",
       {"g1", {{"cluster", "C1"}, {"datastore", "LocalDS_0"}, {"esx", "esx1"}, {"respool", "gold"}}, {}}},
      {"x", "VirtualMachine", {"x", {{"datastore", "LocalDS_0"}, {"esx", "solo"}, {"respool", "Resources"}}, {}}},
      {"esx1", "HostSystem", {"esx1", {{"name", "esx1"}}, {{"cpu_corecount_total", 16}}}},
      {"solo", "HostSystem", {"solo", {{"name", "solo"}}, {{"cpu_corecount_total", 4}}}},
  };
  for (const auto& object : objects) {
    const ObjectInfo got = Object(pass, sim.Ref(object.name, object.type));
    EXPECT_EQ(got.name, object.want.name) << object.name;
    EXPECT_EQ(got.tags, object.want.tags) << object.name;
    EXPECT_EQ(got.fields, object.want.fields) << object.name;
  }
  // Four machines and two hosts. The cluster and the three pools are dumped and feed the tags, but
  // get no record of their own in this pass.
  EXPECT_EQ(pass.inventory->objects.size(), 6u);
}

// The side retrievals go out while the machine summaries are awaited: with the summaries held by the vCenter
// until the pass is stopped, the pools, clusters and names still arrive.
TEST(QueryInventoryTest, SideRetrievalsGoOutWhileTheSummariesAreAwaited) {
  // The fault's type is "VirtualMachine" alone, which is the summary retrieval; the names
  // retrieval asks for two types at once and counts as "VirtualMachine,HostSystem", so it is not
  // held.
  testing::VcenterSim sim(WithFaults(R"({"operation": "RetrievePropertiesEx", "type": "VirtualMachine", "hang": true})"));
  auto stop = std::make_shared<net::AbortSignal>();
  // RunPass blocks until the stop, so it needs a thread of its own. The explicit launch policy
  // matters: a deferred task would not start before get(), and the polling below would wait for
  // requests that nobody sends.
  std::future<Pass> running = std::async(std::launch::async, [&] {
    return RunPass(sim, {"VirtualMachine", "HostSystem"}, {.debug = false, .stop = stop});
  });
  const Lines side = {"RetrievePropertiesEx ResourcePool", "RetrievePropertiesEx ClusterComputeResource",
                      "RetrievePropertiesEx VirtualMachine,HostSystem"};
  // Scans the simulator's whole log on each call and asks only that each kind is present, because
  // the side retrievals have no fixed order among themselves.
  const auto arrived = [&] {
    Lines kinds;
    for (const json& request : sim.Requests()) kinds.push_back(testing::RequestKind(request));
    return std::all_of(side.begin(), side.end(), [&](const std::string& kind) {
      return std::find(kinds.begin(), kinds.end(), kind) != kinds.end();
    });
  };
  // Bounded only to catch a pass that never sends them.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (!arrived() && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  // Sampled before the abort, so that a request sent only as the pass winds down cannot count. The
  // expectation itself waits until the pass has been stopped and collected, so that a failing run
  // also ends in order.
  const bool all_arrived = arrived();
  stop->Abort();
  const Pass pass = running.get();
  EXPECT_TRUE(all_arrived);
  EXPECT_FALSE(pass.inventory.has_value());
  // Only the step is compared; the wording of an aborted request is not what this test is about.
  // The next line shows that a stopped pass still logs out of its session.
  EXPECT_EQ(pass.failure.substr(0, pass.failure.find(':')), "vm_summaries");
  EXPECT_EQ(pass.kinds.back(), "Logout");
}

// A failed summary retrieval ends the pass at once: the side retrieval in flight is abandoned, not waited
// for (here the vCenter would hold the names answer for ever, and no timeout is set).
TEST(QueryInventoryTest, AFailedSummaryRetrievalAbandonsTheSideRetrievals) {
  // Two faults work together: the names answer is held for good, while the host summaries are
  // refused. The types keep them apart, as "HostSystem" alone is the summary retrieval and
  // "VirtualMachine,HostSystem" the names.
  testing::VcenterSim sim(WithFaults(
      R"({"operation": "RetrievePropertiesEx", "type": "VirtualMachine,HostSystem", "hang": true},
         {"operation": "RetrievePropertiesEx", "type": "HostSystem", "fault": {"string": "no hosts"}})"));
  auto stop = std::make_shared<net::AbortSignal>();
  std::future<Pass> running = std::async(std::launch::async, [&] {
    return RunPass(sim, {"VirtualMachine", "HostSystem"}, {.debug = false, .stop = stop});
  });
  // Bounded only to catch a pass that waits for the names; the stop then ends it.
  const bool ended = running.wait_for(std::chrono::seconds(60)) == std::future_status::ready;
  // Matters only if the wait above timed out, where it releases the pass so that get() can return;
  // a pass that has already ended has its result ready.
  stop->Abort();
  const Pass pass = running.get();
  EXPECT_TRUE(ended);
  // The refused summary must be the error returned, not an error of the retrieval that was
  // abandoned because of it.
  EXPECT_EQ(pass.failure, "host_summaries: ServerFaultCode: no hosts");
}

// Varies the shape of the inventory and the types asked for, then checks four things for each: the
// types given to the views, the number of objects queried and named, the retrievals that must not
// be sent, and that only machines and hosts are queried.
TEST(QueryInventoryTest, DiscoveryShapes) {
  struct Case {
    const char* name;
    std::string scenario;
    std::vector<std::string> types;
    Lines view_types;     // the views' type lists, in order
    std::size_t queried;  // objects for the performance query
    Lines absent;         // request kinds that must not be sent
  };
  const std::string folder = R"({"datacenters": [{"name": "DC0", "folder": "F0", "hosts": 1}]})";
  const std::string solo = R"({"datacenters": [{"hosts": [{"name": "solo", "vms": ["x", "y"]}]}]})";
  // The counts come from the scenarios. kScenario holds four machines (web, db[2], g1, x), so a
  // pass without hosts queries 4; `solo` has two machines and their host, so 3. "Network" goes
  // into the view's type list but is neither retrieved nor queried. In the last case the cluster
  // type is asked for as usual, yet no cluster is listed, so its retrieval is left out. The
  // datacenter inside a folder gives no view at all, and therefore nothing to query.
  const Case cases[] = {
      {"a datacenter inside a folder is not found", folder, {"VirtualMachine", "HostSystem"}, {}, 0,
       {"CreateContainerView", "RetrievePropertiesEx VirtualMachine", "RetrievePropertiesEx HostSystem"}},
      {"machines only: no host is retrieved", kScenario, {"VirtualMachine"},
       {"VirtualMachine,ClusterComputeResource,ResourcePool"}, 4, {"RetrievePropertiesEx HostSystem"}},
      {"a type without a row is listed and dropped", kScenario, {"VirtualMachine", "Network"},
       {"VirtualMachine,Network,ClusterComputeResource,ResourcePool"}, 4,
       {"RetrievePropertiesEx HostSystem", "RetrievePropertiesEx Network"}},
      {"pools without clusters", solo, {"VirtualMachine", "HostSystem"},
       {"VirtualMachine,HostSystem,ClusterComputeResource,ResourcePool"}, 3,
       {"RetrievePropertiesEx ClusterComputeResource"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testing::VcenterSim sim(c.scenario);
    const Pass pass = RunPass(sim, c.types, {.debug = false});
    ASSERT_TRUE(pass.inventory.has_value()) << pass.failure;
    EXPECT_THAT(pass.err, IsEmpty());
    Lines view_types;
    for (const std::string& request : pass.requests) {
      if (!request.starts_with("CreateContainerView")) continue;
      // " types=" is seven characters long, so adding 7 lands on the first type, and the list ends
      // at the next space, before "recursive=true".
      const std::size_t types = request.find(" types=") + 7;
      view_types.push_back(request.substr(types, request.find(' ', types) - types));
    }
    EXPECT_EQ(view_types, c.view_types);
    EXPECT_EQ(pass.inventory->mors.size(), c.queried);
    for (const MoRef& ref : pass.inventory->mors) {
      EXPECT_TRUE(ref.type == "VirtualMachine" || ref.type == "HostSystem") << ref.ToString();
    }
    EXPECT_EQ(Named(*pass.inventory), c.queried);
    // The names, unless the views listed nothing measured.
    EXPECT_EQ(Find(pass.requests, "RetrievePropertiesEx VirtualMachine paths=name") != "", c.queried > 0);
    // Contains compares whole elements, so forbidding "RetrievePropertiesEx HostSystem" does not
    // also forbid the names retrieval, whose kind lists both types.
    for (const std::string& kind : c.absent) EXPECT_THAT(pass.kinds, Not(Contains(kind))) << kind;
  }
}

// With HostSystem not asked for, no host is retrieved and no host name is known. The tag is still
// set: Find returns an optional, and comparing it with "" holds only for a tag that is present and
// empty, not for an absent one.
TEST(QueryInventoryTest, MachinesWithoutHostsHaveAnEmptyEsxTag) {
  testing::VcenterSim sim(kScenario);
  const Pass pass = RunPass(sim, {"VirtualMachine"}, {.debug = false});
  ASSERT_TRUE(pass.inventory.has_value()) << pass.failure;
  for (const MoRef& vm : pass.inventory->mors) {
    EXPECT_EQ(pass.inventory->objects.at(vm).tags.Find("esx"), "") << vm.ToString();
  }
}

TEST(QueryInventoryTest, AFailedViewSkipsOnlyItsDatacenter) {
  // Occurrence 1 is the first view created, the one for datacenter A. B has the same shape under
  // other names, so whatever the pass returns can be traced to one of the two.
  testing::VcenterSim sim(R"({
    "datacenters": [{"name": "A", "hosts": [{"name": "ha", "vms": ["va"]}]},
                    {"name": "B", "hosts": [{"name": "hb", "vms": ["vb"]}]}],
    "faults": [{"operation": "CreateContainerView", "occurrence": 1,
                "fault": {"string": "view refused", "detail": "InvalidArgument"}}]
  })");
  const Pass pass = RunPass(sim, {"VirtualMachine", "HostSystem"}, {.debug = false});
  ASSERT_TRUE(pass.inventory.has_value()) << pass.failure;
  EXPECT_THAT(pass.reported, ElementsAre("container_view: ServerFaultCode: view refused"));
  EXPECT_THAT(pass.err, IsEmpty());
  const std::string vb = ToText(sim.Ref("vb", "VirtualMachine")), hb = ToText(sim.Ref("hb", "HostSystem"));
  const Lines dumped = testing::DumpedRefs(pass.out);
  EXPECT_EQ(Sorted(OfTypes(dumped, {"VirtualMachine", "HostSystem"})), Sorted({vb, hb}));
  EXPECT_EQ(OfTypes(dumped, {"ResourcePool"}).size(), 1u) << "the root pool of hb only";
  EXPECT_THAT(pass.requests, Contains("CreateContainerView " + ToText(sim.Ref("A")) + kTypes));
  EXPECT_THAT(pass.requests, Contains("CreateContainerView " + ToText(sim.Ref("B")) + kTypes));
  // Both creations are requested, but only B's view exists to be read, hence one ContainerView
  // retrieval.
  EXPECT_EQ(std::count(pass.kinds.begin(), pass.kinds.end(), "RetrieveProperties ContainerView"), 1);
  // The host hb and its machine vb; nothing of A gets a record.
  EXPECT_EQ(Named(*pass.inventory), 2u);
  EXPECT_EQ(Object(pass, sim.Ref("vb", "VirtualMachine")).name, "vb");
}

TEST(QueryInventoryTest, DebugOffWritesOnlyTheSetUpLineAndTheDump) {
  testing::VcenterSim sim(kScenario);
  const Pass pass = RunPass(sim, {"VirtualMachine", "HostSystem"}, {.debug = false});
  ASSERT_TRUE(pass.inventory.has_value()) << pass.failure;
  // Compares the complete output, so one extra line with debug off makes this fail.
  EXPECT_EQ(pass.out, Head(sim, pass));
  // Four machines, two hosts, one cluster and three pools. Head takes its count from the output
  // itself, so this number is what ties the dump to the scenario.
  EXPECT_EQ(testing::DumpedRefs(pass.out).size(), 10u);
  EXPECT_THAT(pass.err, IsEmpty());
}

TEST(QueryInventoryTest, DebugOnWritesThePoolAndClusterLines) {
  // Kept to one machine, one host and one cluster so that the whole debug output can be spelled
  // out, with one entry in each list.
  testing::VcenterSim sim(R"({"datacenters": [{"clusters": [{"name": "C1", "hosts": 1, "vms": ["only"],
                                                             "das": true}]}]})");
  const Pass pass = RunPass(sim, {"VirtualMachine"});
  ASSERT_TRUE(pass.inventory.has_value()) << pass.failure;
  const std::string vm = sim.Ref("only", "VirtualMachine").value;
  const std::string cluster = sim.Ref("C1", "ClusterComputeResource").value;
  // Head covers the set-up line, the connect line and the dump. The lines in `rest` must follow
  // directly, with nothing in between.
  Lines want = Head(sim, pass);
  // The two pool limit lines, at offsets 3 and 4 after the head, are copied from the actual
  // output, so their presence is checked but not their text. The size checks put "" in their place
  // when the output is too short, which makes the comparison fail instead of reading out of range.
  // The pool section prints a machine as "VirtualMachine:<id>", the cluster section as the bare
  // id. The cluster is printed at three depths: whole, its configuration, then its dasVmConfig.
  const Lines rest = {
      "LOG going inside ResourcePools",
      "LOG ---resourcepool name - you should see every resourcepool here (+VMs inside)----",
      "LOG Resources",
      // The simulator's root pool limits.
      pass.out.size() > want.size() + 3 ? pass.out[want.size() + 3] : "",
      pass.out.size() > want.size() + 4 ? pass.out[want.size() + 4] : "",
      "LOG --VM ID - you should see every VM ID here--",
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
      "LOG " + vm,
  };
  want.insert(want.end(), rest.begin(), rest.end());
  EXPECT_EQ(pass.out, want);
  EXPECT_THAT(pass.err, IsEmpty());
}

// Each failure that ends the pass is returned, named by its step, and no retrieval after it in the pass's
// order is sent; a failed view is reported and the pass goes on.
TEST(QueryInventoryTest, EachFailureEndsThePassAtItsStep) {
  // The answer as a JSON string, quotes included.
  const std::string envelope =
      json(testing::SoapEnvelope("<RetrievePropertiesExResponse xmlns=\"urn:vim25\"><returnval><objects><obj "
                                 "type=\"PerformanceManager\">PerfMgr</obj></objects></returnval>"
                                 "</RetrievePropertiesExResponse>"))
          .dump();
  // An empty `failure` means that the pass must succeed; only the container view case does so,
  // with its error in `reported` instead.
  struct Case {
    const char* name;
    std::string fault;  // one entry of the scenario's "faults"
    std::string failure;
    Lines reported;
    Lines requests;  // RequestKind of each, in a serial pass's order
  };
  // What a pass over the scenario's single datacenter sends before its first summary. The view
  // manager and root folder cases fail within this part and spell out their shorter lists
  // themselves.
  const Lines start = {"RetrieveServiceContent", "Login", "RetrieveProperties ViewManager",
                       "RetrieveProperties Folder", "CreateContainerView", "RetrieveProperties ContainerView"};
  // Adds the retrievals in `more` and the closing "Logout", because a session that was opened is
  // logged out however the pass ends. With `{}` no retrieval is expected: when the view cannot be
  // read, no objects are known.
  const auto upto = [&](const Lines& more) {
    Lines all = start;
    all.insert(all.end(), more.begin(), more.end());
    all.push_back("Logout");
    return all;
  };
  const Lines all_retrievals = {"RetrievePropertiesEx VirtualMachine", "RetrievePropertiesEx HostSystem",
                                "RetrievePropertiesEx ResourcePool", "RetrievePropertiesEx ClusterComputeResource",
                                "RetrievePropertiesEx VirtualMachine,HostSystem"};
  // The cases follow the order of a serial pass, so each list of retrievals is one longer than the
  // one before. A SOAP fault shows up as "ServerFaultCode: " and its string, a bare status as "503
  // Service Unavailable". The last case answers the names retrieval with a well-formed response
  // whose object has an unexpected type; "objects[1]" is the only object in it, so the path in the
  // message counts from one.
  const Case cases[] = {
      {"view manager",
       R"({"operation": "RetrieveProperties", "type": "ViewManager", "fault": {"string": "no view manager"}})",
       "view_manager: ServerFaultCode: no view manager", {},
       {"RetrieveServiceContent", "Login", "RetrieveProperties ViewManager", "Logout"}},
      {"root folder", R"({"operation": "RetrieveProperties", "type": "Folder", "status": 503})",
       "root_folder: 503 Service Unavailable", {},
       {"RetrieveServiceContent", "Login", "RetrieveProperties ViewManager", "RetrieveProperties Folder", "Logout"}},
      {"container view retrieval",
       R"({"operation": "RetrieveProperties", "type": "ContainerView", "fault": {"string": "gone"}})", "",
       {"view: ServerFaultCode: gone"}, upto({})},
      {"virtual machine summaries",
       R"({"operation": "RetrievePropertiesEx", "type": "VirtualMachine", "fault": {"string": "no vms"}})",
       "vm_summaries: ServerFaultCode: no vms", {}, upto({"RetrievePropertiesEx VirtualMachine"})},
      {"host summaries", R"({"operation": "RetrievePropertiesEx", "type": "HostSystem", "status": 503})",
       "host_summaries: 503 Service Unavailable", {},
       upto({"RetrievePropertiesEx VirtualMachine", "RetrievePropertiesEx HostSystem"})},
      {"resource pools",
       R"({"operation": "RetrievePropertiesEx", "type": "ResourcePool", "fault": {"string": "no pools"}})",
       "pools: ServerFaultCode: no pools", {},
       upto({"RetrievePropertiesEx VirtualMachine", "RetrievePropertiesEx HostSystem", "RetrievePropertiesEx ResourcePool"})},
      {"clusters",
       R"({"operation": "RetrievePropertiesEx", "type": "ClusterComputeResource", "fault": {"string": "no clusters"}})",
       "clusters: ServerFaultCode: no clusters", {},
       upto({"RetrievePropertiesEx VirtualMachine", "RetrievePropertiesEx HostSystem", "RetrievePropertiesEx ResourcePool",
             "RetrievePropertiesEx ClusterComputeResource"})},
      {"names", R"({"operation": "RetrievePropertiesEx", "type": "VirtualMachine,HostSystem", "fault": {"string": "no names"}})",
       "names: ServerFaultCode: no names", {}, upto(all_retrievals)},
      {"names of no managed entity",
       R"({"operation": "RetrievePropertiesEx", "type": "VirtualMachine,HostSystem", "body": )" + envelope + "}",
       "names: RetrievePropertiesExResponse/returnval/objects[1]/obj: \"PerformanceManager\" is not a managed entity "
       "type",
       {},
       upto(all_retrievals)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A simulator of its own for each case keeps the request log and the fault from reaching into
    // the next one.
    testing::VcenterSim sim(WithFaults(c.fault));
    const Pass pass = RunPass(sim, {"VirtualMachine", "HostSystem"}, {.debug = false});
    EXPECT_EQ(pass.failure, c.failure);
    // In the container view case the inventory must be returned even though the one view there was
    // could not be read.
    EXPECT_EQ(pass.inventory.has_value(), c.failure.empty());
    EXPECT_EQ(pass.reported, c.reported);
    EXPECT_THAT(pass.err, IsEmpty());
    EXPECT_TRUE(testing::SentInAnOrderOf(pass.kinds, c.requests));
  }
}

// The chosen values of an object as "path=value" lines, in answer order.
Lines Shown(const std::vector<vim::ObjectProperty>& properties) {
  // The notation keeps the kinds of value apart: text is quoted, a value that is not a scalar
  // stands in parentheses as what was sent, and numbers are bare, so the text "1000" and the
  // number 1000 never compare equal.
  Lines shown;
  for (const vim::ObjectProperty& property : properties) {
    // decay_t is needed because `value` is a const reference, which would match none of the types
    // compared. The bool branch has to precede the last one, where to_string would turn true into
    // "1".
    shown.push_back(property.path + "=" + std::visit([](const auto& value) -> std::string {
      using T = std::decay_t<decltype(value)>;
      if constexpr (std::is_same_v<T, std::string>) {
        return "\"" + value + "\"";
      } else if constexpr (std::is_same_v<T, vim::NotAScalar>) {
        return "(" + value.sent + ")";
      } else if constexpr (std::is_same_v<T, bool>) {
        return value ? "true" : "false";
      } else {
        return std::to_string(value);
      }
    }, property.value));
  }
  return shown;
}

// Two datacenters, one in the root folder's second place; datastores, a cluster with a pool, a standalone host.
constexpr char kTypesScenario[] = R"({
  "datacenters": [
    {"name": "DC0", "datastores": [{"name": "ds 1", "capacity": 1000}, {"name": "LocalDS_0", "capacity": 2000}],
     "clusters": [{"name": "C1", "hosts": [{"name": "esx1"}], "vms": ["web"], "pools": [{"name": "gold", "vms": ["g1"]}]}]},
    {"name": "DC1", "datastores": [{"name": "edge", "capacity": 3000}], "hosts": [{"name": "solo", "vms": ["x"]}]}
  ]
})";

config::PropertySet Chosen(std::vector<std::string> types, std::vector<std::string> paths) {
  return {std::move(types), std::move(paths)};
}

// Datastores, clusters and datacenters named by groups, pools by Properties alone: their objects (the
// datacenters, by reference, after the views' objects), their names, the tag "datacenter" and the chosen
// values, each type's values in one retrieval; machines and hosts, named by nothing, are not retrieved.
TEST(QueryInventoryTest, TheOtherTypesWithTheirDatacenterAndChosenValues) {
  testing::VcenterSim sim(kTypesScenario);
  // Three types come from metric groups and ResourcePool from Properties alone, which is enough to
  // have the pools measured too. "summary.nonsense" is a path that the simulator has no value for.
  const Pass pass = RunPass(sim, {"Datastore", "ClusterComputeResource", "Datacenter"},
                            {.debug = false,
                             .properties = {Chosen({"Datastore"}, {"summary.capacity", "summary.nonsense", "name"}),
                                            Chosen({"ClusterComputeResource"}, {"name", "summary.numHosts"}),
                                            Chosen({"ResourcePool"}, {"name"}),
                                            Chosen({"Datacenter"}, {"overallStatus"})}});
  ASSERT_TRUE(pass.inventory.has_value()) << pass.failure;
  EXPECT_THAT(pass.reported, IsEmpty());
  EXPECT_THAT(pass.err, IsEmpty());

  const std::string dc0 = ToText(sim.Ref("DC0")), dc1 = ToText(sim.Ref("DC1"));
  // The group types come first, without Datacenter, which is reached by reference and not through
  // a view. The cluster type appears twice, once from its group and once from the pair appended
  // for the tags; the list is sent without removing the repeat.
  const std::string types = " types=Datastore,ClusterComputeResource,ClusterComputeResource,ResourcePool recursive=true";
  // Both datacenters' views go into a single retrieval, so each type is fetched once and not once
  // per datacenter.
  const std::string views = " [ContainerView:<view>(skip=true)(ContainerView.view)"
                            " ContainerView:<view>(skip=true)(ContainerView.view)] max=1000";
  const std::string datacenters = " [" + dc0 + " " + dc1 + "] max=1000";
  const std::string view = "RetrieveProperties ContainerView all=true [ContainerView:<view>]";
  // Chosen paths are merged with those a row needs for itself: the cluster retrieval asks for
  // "name" once and gains "summary.numHosts", and the pools gain nothing. Datacenters are fetched
  // twice, first for their names, which the tags need, then for the chosen values. For that reason
  // the final names retrieval covers pools, clusters and datastores but leaves the datacenters
  // out.
  const Lines serial = {"RetrieveServiceContent",
                        "Login",
                        "RetrieveProperties ViewManager all=true [ViewManager:ViewManager]",
                        "RetrieveProperties Folder all=true [Folder:group-d1]",
                        "CreateContainerView " + dc0 + types,
                        view,
                        "CreateContainerView " + dc1 + types,
                        view,
                        "RetrievePropertiesEx Datacenter paths=name" + datacenters,
                        "RetrievePropertiesEx ResourcePool paths=name,vm,config.cpuAllocation.limit,"
                        "config.memoryAllocation.limit" + views,
                        "RetrievePropertiesEx ClusterComputeResource paths=name,configuration.dasVmConfig,"
                        "summary.numHosts" + views,
                        "RetrievePropertiesEx Datastore paths=summary.capacity,summary.nonsense,name" + views,
                        "RetrievePropertiesEx Datacenter paths=overallStatus" + datacenters,
                        "RetrievePropertiesEx ResourcePool paths=name ClusterComputeResource paths=name "
                        "Datastore paths=name" + views,
                        "Logout"};
  EXPECT_TRUE(testing::SentInAnOrderOf(pass.requests, serial));
  for (const char* kind : {"RetrievePropertiesEx VirtualMachine", "RetrievePropertiesEx HostSystem"}) {
    EXPECT_THAT(pass.kinds, Not(Contains(kind)));
  }

  // The views' objects of the measured types in view order, then the datacenters, as the dump shows them.
  const Lines dumped = testing::DumpedRefs(pass.out);
  // Guards the `end() - 2` below, which needs at least two entries.
  ASSERT_GE(dumped.size(), 2u);
  EXPECT_EQ(Lines(dumped.end() - 2, dumped.end()), (Lines{dc0, dc1}));
  Lines mors;
  for (const MoRef& ref : pass.inventory->mors) mors.push_back(ref.ToString());
  EXPECT_EQ(mors, OfTypes(dumped, {"Datastore", "ClusterComputeResource", "ResourcePool", "Datacenter"}));

  // Values appear only for chosen paths that were answered: "summary.nonsense" is missing from
  // each datastore, and the pool does not show the limits or machines that its row asked for on
  // its own account. A datacenter's tag is its own name.
  const struct {
    const char* name;
    const char* type;
    const char* datacenter;
    Lines properties;
  } objects[] = {
      {"ds 1", "Datastore", "DC0", {"summary.capacity=1000", "name=\"ds 1\""}},
      {"LocalDS_0", "Datastore", "DC0", {"summary.capacity=2000", "name=\"LocalDS_0\""}},
      {"edge", "Datastore", "DC1", {"summary.capacity=3000", "name=\"edge\""}},
      // "name" is the cluster row's own path too.
      {"C1", "ClusterComputeResource", "DC0", {"name=\"C1\"", "summary.numHosts=1"}},
      {"gold", "ResourcePool", "DC0", {"name=\"gold\""}},
      {"DC0", "Datacenter", "DC0", {"overallStatus=\"green\""}},
      {"DC1", "Datacenter", "DC1", {"overallStatus=\"green\""}},
  };
  for (const auto& object : objects) {
    SCOPED_TRACE(object.name);
    const ObjectInfo got = Object(pass, sim.Ref(object.name, object.type));
    EXPECT_EQ(got.name, object.name);
    // Compares the whole set, so any tag beyond "datacenter" would fail here.
    EXPECT_EQ(got.tags, (ObjectTags{{"datacenter", object.datacenter}}));
    EXPECT_EQ(Shown(got.properties), object.properties);
  }
}

// Without chosen paths a datastore row asks nothing: the names retrieval names its objects, the datacenters'
// retrieval gives their tag. A failed retrieval of a new row ends the pass at the row's step.
TEST(QueryInventoryTest, DatastoresWithoutChosenPathsAndTheNewRowsFailures) {
  {
    // Without Properties there are no chosen values to fetch. The scenario's three datastores must
    // still come out named and tagged.
    testing::VcenterSim sim(kTypesScenario);
    const Pass pass = RunPass(sim, {"Datastore"}, {.debug = false});
    ASSERT_TRUE(pass.inventory.has_value()) << pass.failure;
    // The one retrieval of datastores is the names'.
    EXPECT_EQ(std::count(pass.kinds.begin(), pass.kinds.end(), "RetrievePropertiesEx Datastore"), 1);
    EXPECT_NE(Find(pass.requests, "RetrievePropertiesEx Datastore paths=name [ContainerView"), "");
    EXPECT_NE(Find(pass.requests, "RetrievePropertiesEx Datacenter paths=name ["), "");
    ASSERT_EQ(pass.inventory->mors.size(), 3u);
    // "edge" belongs to the second datacenter, so its tag shows that each object gets the
    // datacenter whose view listed it, not simply the first one.
    const ObjectInfo edge = Object(pass, sim.Ref("edge", "Datastore"));
    EXPECT_EQ(edge.name, "edge");
    EXPECT_EQ(edge.tags, (ObjectTags{{"datacenter", "DC1"}}));
    EXPECT_THAT(edge.properties, IsEmpty());
  }
  struct Case {
    const char* name;
    std::string fault;
    std::string failure;
  };
  // Both datacenter retrievals ask for the same type, so the fault picks one by occurrence: the
  // first fetches the names and fails as "datacenters", the second fetches the chosen values and
  // fails as "datacenter_properties".
  const Case cases[] = {
      {"datastores", R"({"operation": "RetrievePropertiesEx", "type": "Datastore", "fault": {"string": "no datastores"}})",
       "datastores: ServerFaultCode: no datastores"},
      {"datacenters' names", R"({"operation": "RetrievePropertiesEx", "type": "Datacenter", "occurrence": 1,
                                 "fault": {"string": "no names"}})",
       "datacenters: ServerFaultCode: no names"},
      {"datacenters' chosen values", R"({"operation": "RetrievePropertiesEx", "type": "Datacenter", "occurrence": 2,
                                         "fault": {"string": "no values"}})",
       "datacenter_properties: ServerFaultCode: no values"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // WithFaults always starts from kScenario, so the same insertion before the closing brace is
    // repeated here for the scenario with two datacenters.
    std::string scenario = kTypesScenario;
    scenario.insert(scenario.rfind('}'), R"(, "faults": [)" + c.fault + "]");
    testing::VcenterSim sim(scenario);
    // One property set names both types, so each gets a retrieval of chosen values that a fault
    // can hit.
    const Pass pass = RunPass(sim, {"Datastore", "Datacenter"},
                              {.debug = false, .properties = {Chosen({"Datastore", "Datacenter"}, {"overallStatus"})}});
    EXPECT_EQ(pass.failure, c.failure);
    EXPECT_FALSE(pass.inventory.has_value());
    EXPECT_THAT(pass.reported, IsEmpty());
    EXPECT_EQ(pass.kinds.back(), "Logout");
  }
}

TEST(QueryInventoryTest, AConnectFailureSendsNothingMore) {
  testing::VcenterSim sim(kScenario);
  const Pass pass = RunPass(sim, {"VirtualMachine"}, {.password = "wrong"});
  EXPECT_EQ(pass.failure, "connect: ServerFaultCode: Login failure");
  // No "mors:" line follows, because discovery does not start without a session; the full
  // comparison also rules out any debug line.
  EXPECT_EQ(pass.out, (Lines{"LOG Setting up query inventory of vcenter:  " + sim.hostport(),
                             "LOG connecting to vcenter: " + sim.hostport()}));
  EXPECT_THAT(pass.err, IsEmpty());
  // No "Logout" either: the login was refused, so there is no session to end.
  EXPECT_THAT(pass.kinds, ElementsAre("RetrieveServiceContent", "Login"));
}

}  // namespace
}  // namespace vcharvest::vcenter
