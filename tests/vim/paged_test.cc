// Paged retrievals through container views: the requests, the pages' decoding, the session check, and
// whole retrievals against the simulated vCenter with a page cap, compared with the full-path retrievals.
#include <map>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "support/sim_vim_session.h"
#include "support/soap.h"
#include "support/vcenter_sim.h"
#include "vim/client.h"
#include "vim/internal/decoders.h"
#include "vim/internal/object_rules.h"
#include "vim/objects.h"
#include "vim/requests.h"

namespace vcharvest::vim {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using testing::SoapEnvelope;
using testing::VcenterSim;

// Built before main starts and destroyed after it returns, so its lifetime spans the whole test
// run, including the suite's shared simulator and each test's client.
const net::CurlGlobal curl_global;
// Fixed references for the tests that work on text alone; the simulator tests take theirs from the
// ServiceContent that the login returns.
const MoRef kCollector{"PropertyCollector", "propertyCollector"};
const MoRef kSessionManager{"SessionManager", "SessionManager"};

// Compares whole request strings, so the order of the elements is pinned as well as their content.
// A change that merely reorders propSet, objectSet or options fails here.
TEST(PagedRequestsTest, ThroughTheViewWithItsPageSize) {
  // The id holds angle brackets to show that values are escaped: `<v>` has to come out as
  // `&lt;v&gt;` in the obj element below.
  const MoRef view[] = {{"ContainerView", "session[1]<v>"}};
  Result<std::string> request = RetrievePropertiesExRequest(
      kCollector, ThroughViews(view, {{"HostSystem", false, {"summary.config.name", "parent"}}}), 100);
  ASSERT_TRUE(request.ok()) << request.error().message();
  // The view is only the starting point: its own skip is true, so it is not reported itself, while
  // the traversal along its `view` property has skip false, so the objects it lists are.
  EXPECT_EQ(*request,
            "<RetrievePropertiesEx><_this type=\"PropertyCollector\">propertyCollector</_this><specSet>"
            "<propSet><type>HostSystem</type><pathSet>summary.config.name</pathSet><pathSet>parent</pathSet></propSet>"
            "<objectSet><obj type=\"ContainerView\">session[1]&lt;v&gt;</obj><skip>true</skip>"
            "<selectSet xsi:type=\"TraversalSpec\"><type>ContainerView</type><path>view</path><skip>false</skip>"
            "</selectSet></objectSet></specSet><options><maxObjects>100</maxObjects></options></RetrievePropertiesEx>");
  // maxObjects is a 32-bit field: a larger page size asks for its largest.
  Result<std::string> huge = RetrievePropertiesExRequest(kCollector, ThroughViews(view, {{"VirtualMachine", false, {}}}),
                                                         std::int64_t{1} << 40);
  // The page size here is 2^40, whose low 32 bits are all zero. Plain narrowing would send 0, so
  // the expected 2147483647 shows that the value is clamped and not cut.
  ASSERT_TRUE(huge.ok());
  EXPECT_THAT(*huge, HasSubstr("<maxObjects>2147483647</maxObjects>"));

  // The requests are built while the array is initialised and kept as results, so a refusal shows
  // up in the loop under the case's name. The first token has an ampersand to check escaping in
  // token text.
  struct Case {
    const char* name;
    Result<std::string> request;
    const char* want;
  } cases[] = {
      {"continue", ContinueRetrievePropertiesExRequest(kCollector, "tok&1"),
       "<ContinueRetrievePropertiesEx><_this type=\"PropertyCollector\">propertyCollector</_this>"
       "<token>tok&amp;1</token></ContinueRetrievePropertiesEx>"},
      {"cancel", CancelRetrievePropertiesExRequest(kCollector, "tok-2"),
       "<CancelRetrievePropertiesEx><_this type=\"PropertyCollector\">propertyCollector</_this>"
       "<token>tok-2</token></CancelRetrievePropertiesEx>"},
  };
  for (const Case& c : cases) {
    ASSERT_TRUE(c.request.ok()) << c.name;
    EXPECT_EQ(*c.request, c.want) << c.name;
  }
  // XML 1.0 has no way to write the character U+0001, not even as a character reference, so the
  // request must be refused instead of escaped.
  EXPECT_FALSE(ContinueRetrievePropertiesExRequest(kCollector, "bad\x01").ok());
}

// One host as it stands in a page. Both arguments are pasted in as raw XML, so callers escape text
// themselves and may pass an empty `props` for an object without properties.
std::string Objects(const std::string& value, const std::string& props) {
  return "<objects><obj type=\"HostSystem\">" + value + "</obj>" + props + "</objects>";
}

// The value's xsi:type is a parameter because the decoder checks it against the type the path
// calls for; a test can thus send a wrong one on purpose. `inner` is raw XML too.
std::string Prop(const std::string& name, const std::string& type, const std::string& inner) {
  return "<propSet><name>" + name + "</name><val xsi:type=\"" + type + "\">" + inner + "</val></propSet>";
}

// The default namespace is set on the response element, so the unprefixed elements inside it fall
// into urn:vim25 without repeating it.
std::string PageAnswer(const std::string& response, const std::string& result) {
  return SoapEnvelope("<" + response + " xmlns=\"urn:vim25\">" + result + "</" + response + ">");
}

// Decodes two pages into the same vector and token, the way a retrieval gathers its pages: records
// add up, while the token is replaced by that of the latest page.
TEST(PageDecodeTest, ObjectsAreAppendedAndTheTokenRead) {
  std::vector<ObjectRecord> hosts(1);  // a record of an earlier page
  std::string token = "stale";
  // This page states its result type in xsi:type and the last page below leaves it out; both forms
  // have to be accepted.
  const std::string first = PageAnswer(
      "RetrievePropertiesExResponse",
      "<returnval xsi:type=\"RetrieveResult\"><token>t-1</token>" +
          Objects("host-1", Prop("summary.config.name", "xsd:string", "esx &amp; 1") +
                                Prop("summary.hardware.numCpuThreads", "xsd:short", "16")) +
          Objects("host-2", "") + "</returnval>");
  ASSERT_TRUE(internal::DecodeObjectsPage({first, "RetrievePropertiesExResponse"}, kHostSystemRules, hosts, token).ok());
  EXPECT_EQ(token, "t-1");
  // One record was there before and the page brings two. Index 0 is the earlier record, so this
  // page's objects start at index 1.
  ASSERT_EQ(hosts.size(), 3u);
  EXPECT_EQ(hosts[1].obj, (MoRef{"HostSystem", "host-1"}));
  EXPECT_EQ(hosts[1].hostSummary.configName, "esx & 1");
  EXPECT_EQ(hosts[1].hostSummary.numCpuThreads, 16);
  EXPECT_EQ(hosts[2].obj, (MoRef{"HostSystem", "host-2"}));
  // An object without any propSet still yields a record, and its thread count stays unset instead
  // of becoming 0.
  EXPECT_FALSE(hosts[2].hostSummary.numCpuThreads.has_value());

  // A last page carries no token. The "t-1" left from the page before must then be cleared, since
  // an empty token is what marks the end; keeping it would ask for a page that does not exist.
  const std::string last = PageAnswer("ContinueRetrievePropertiesExResponse",
                                      "<returnval>" + Objects("host-3", "") + "</returnval>");
  ASSERT_TRUE(
      internal::DecodeObjectsPage({last, "ContinueRetrievePropertiesExResponse"}, kHostSystemRules, hosts, token).ok());
  EXPECT_EQ(token, "");
  EXPECT_EQ(hosts.size(), 4u);

  // Nothing matched: no returnval at all.
  std::vector<ObjectName> names;
  // The response element is there but empty, which counts as success with no names. Names have a
  // page decoder of their own, so it is checked apart from the record decoder.
  ASSERT_TRUE(internal::DecodeNamesPage({PageAnswer("RetrievePropertiesExResponse", ""), "RetrievePropertiesExResponse"},
                                       names, token)
                  .ok());
  EXPECT_TRUE(names.empty());
  EXPECT_EQ(token, "");
}

// Each page uses narrow property paths, or a whole sub-object such as summary.config, and the
// values must land in the same record fields that the wider paths fill.
TEST(PageDecodeTest, LightPathsFillTheRecordsTheFullPathsFill) {
  std::string token;
  std::vector<ObjectRecord> vms;
  const std::string vm_page = PageAnswer(
      "RetrievePropertiesExResponse",
      "<returnval><objects><obj type=\"VirtualMachine\">vm-7</obj>" +
          Prop("summary.config", "VirtualMachineConfigSummary",
               "<name>db</name><template>true</template><vmPathName>[ds] db/db.vmx</vmPathName><numCpu>4</numCpu>") +
          // A reference value carries its own type attribute beside xsi:type.
          "<propSet><name>summary.runtime.host</name><val type=\"HostSystem\" xsi:type=\"ManagedObjectReference\">"
          "host-9</val></propSet></objects></returnval>");
  ASSERT_TRUE(internal::DecodeObjectsPage({vm_page, "RetrievePropertiesExResponse"}, kVirtualMachineRules, vms, token).ok());
  ASSERT_EQ(vms.size(), 1u);
  EXPECT_EQ(vms[0].vmSummary.config.name, "db");
  EXPECT_TRUE(vms[0].vmSummary.config.template_);
  EXPECT_EQ(vms[0].vmSummary.config.vmPathName, "[ds] db/db.vmx");
  EXPECT_EQ(vms[0].vmSummary.config.numCpu, 4);
  // The reference's type must come from the plain `type` attribute. Taking xsi:type by mistake
  // would give "ManagedObjectReference" in place of "HostSystem".
  EXPECT_EQ(vms[0].vmSummary.runtimeHost, (MoRef{"HostSystem", "host-9"}));

  std::vector<ObjectRecord> pools;
  // The memory limit is 2^53 + 1, the first positive integer a double cannot hold. Decoding it by
  // way of a double would give 9007199254740992, so the check below shows that 64-bit values stay
  // exact. The CPU limit covers a negative value.
  const std::string pool_page = PageAnswer(
      "RetrievePropertiesExResponse",
      "<returnval><objects><obj type=\"ResourcePool\">resgroup-1</obj>" + Prop("name", "xsd:string", "gold") +
          Prop("config.cpuAllocation.limit", "xsd:long", "-1") +
          Prop("config.memoryAllocation.limit", "xsd:long", "9007199254740993") +
          Prop("vm", "ArrayOfManagedObjectReference",
               "<ManagedObjectReference type=\"VirtualMachine\">vm-7</ManagedObjectReference>") +
          "</objects></returnval>");
  ASSERT_TRUE(internal::DecodeObjectsPage({pool_page, "RetrievePropertiesExResponse"}, kResourcePoolRules, pools, token).ok());
  ASSERT_EQ(pools.size(), 1u);
  EXPECT_EQ(pools[0].name, "gold");
  EXPECT_EQ(pools[0].cpuAllocationLimit, -1);
  EXPECT_EQ(pools[0].memoryAllocationLimit, 9007199254740993);
  EXPECT_THAT(pools[0].vm, ElementsAre(MoRef{"VirtualMachine", "vm-7"}));

  std::vector<ObjectRecord> clusters;
  // The second entry has a key but no restartPriority, and it must still be decoded as an entry of
  // its own.
  const std::string cluster_page = PageAnswer(
      "RetrievePropertiesExResponse",
      "<returnval><objects><obj type=\"ClusterComputeResource\">domain-c1</obj>" + Prop("name", "xsd:string", "prod") +
          Prop("configuration.dasVmConfig", "ArrayOfClusterDasVmConfigInfo",
               "<ClusterDasVmConfigInfo><key type=\"VirtualMachine\">vm-7</key><restartPriority>high</restartPriority>"
               "</ClusterDasVmConfigInfo><ClusterDasVmConfigInfo><key type=\"VirtualMachine\">vm-8</key>"
               "</ClusterDasVmConfigInfo>") +
          "</objects></returnval>");
  ASSERT_TRUE(
      internal::DecodeObjectsPage({cluster_page, "RetrievePropertiesExResponse"}, kClusterRules, clusters, token).ok());
  ASSERT_EQ(clusters.size(), 1u);
  EXPECT_EQ(clusters[0].name, "prod");
  // Fatal on purpose: the next line indexes the second entry, which would be out of bounds in a
  // shorter list.
  ASSERT_EQ(clusters[0].configuration.dasVmConfig.size(), 2u);
  EXPECT_EQ(clusters[0].configuration.dasVmConfig[1].key, (MoRef{"VirtualMachine", "vm-8"}));
}

// Checks the exact error text, whose path leads to the failing value with objects counted from 1,
// and the token left behind. A token read before the failure must survive it, because the caller
// needs it to cancel the retrieval on the server.
TEST(PageDecodeTest, FailuresNameTheirPlaceAndKeepTheToken) {
  // In the first case the token and a good object come before the bad value, so "t-9" is kept and
  // the path says objects[2]. In the second the text "8" would parse as a number, yet it is
  // refused because its declared type is string and not short.
  struct Case {
    const char* name;
    std::string body;
    std::string want;
    std::string token;  // the token kept
  } cases[] = {
      {"a value of the wrong kind in the second object",
       PageAnswer("RetrievePropertiesExResponse",
                  "<returnval><token>t-9</token>" + Objects("host-1", "") +
                      Objects("host-2", Prop("summary.hardware.numCpuThreads", "xsd:short", "many")) + "</returnval>"),
       "RetrievePropertiesExResponse/returnval/objects[2]/propSet[summary.hardware.numCpuThreads]/val: \"many\" is "
       "not a 16-bit integer",
       "t-9"},
      {"a value of another type",
       PageAnswer("ContinueRetrievePropertiesExResponse",
                  "<returnval>" + Objects("host-1", Prop("summary.hardware.numCpuThreads", "xsd:string", "8")) +
                      "</returnval>"),
       "ContinueRetrievePropertiesExResponse/returnval/objects[1]/propSet[summary.hardware.numCpuThreads]/val: type "
       "\"{http://www.w3.org/2001/XMLSchema}string\" where \"{http://www.w3.org/2001/XMLSchema}short\" was expected",
       ""},
      {"the result of another type",
       PageAnswer("RetrievePropertiesExResponse", "<returnval xsi:type=\"ObjectContent\"></returnval>"),
       "RetrievePropertiesExResponse/returnval: type \"ObjectContent\" where \"RetrieveResult\" was expected", ""},
      {"the answer of another call", PageAnswer("RetrievePropertiesResponse", ""),
       "Envelope/Body: \"RetrievePropertiesResponse\" where \"RetrievePropertiesExResponse\" was expected", ""},
      {"a fault", SoapEnvelope("<soapenv:Fault><faultcode>ServerFaultCode</faultcode><faultstring>gone"
                               "</faultstring></soapenv:Fault>"),
       "ServerFaultCode: gone", ""},
  };
  for (const Case& c : cases) {
    // Fresh for each case, so that a token kept by one case cannot pass for the result of the
    // next.
    std::vector<ObjectRecord> hosts;
    std::string token;
    // The expected response name is picked from the body: only the second case contains
    // "Continue". The body with RetrievePropertiesResponse therefore gets decoded as
    // RetrievePropertiesExResponse, which produces the mismatch that case wants.
    const std::string_view response = c.body.find("Continue") != std::string::npos
                                          ? "ContinueRetrievePropertiesExResponse"
                                          : "RetrievePropertiesExResponse";
    Status status = internal::DecodeObjectsPage({c.body, response}, kHostSystemRules, hosts, token);
    ASSERT_FALSE(status.ok()) << c.name;
    EXPECT_EQ(status.error().message(), c.want) << c.name;
    EXPECT_EQ(token, c.token) << c.name;
  }
}

// Having no session is an answer and not an error: the result is ok and holds an empty optional. A
// session that is present but incomplete is an error.
TEST(CurrentSessionDecodeTest, TheSessionOrNone) {
  const std::string session =
      "<returnval><obj type=\"SessionManager\">SessionManager</obj><propSet><name>currentSession</name>"
      "<val xsi:type=\"UserSession\"><key>52a1</key><userName>VSPHERE.LOCAL\\svc</userName>"
      "<fullName>svc</fullName></val></propSet></returnval>";
  // `user` is the expected user name, or nullopt where no session should be found.
  struct Case {
    const char* name;
    std::string contents;
    std::optional<std::string> user;
  } cases[] = {
      {"a valid session", session, "VSPHERE.LOCAL\\svc"},
      {"no session: no property", "<returnval><obj type=\"SessionManager\">SessionManager</obj></returnval>",
       std::nullopt},
      {"no session: a missing property",
       "<returnval><obj type=\"SessionManager\">SessionManager</obj><missingSet><path>currentSession</path>"
       "<fault><fault xsi:type=\"NotAuthenticated\"></fault></fault></missingSet></returnval>",
       std::nullopt},
      {"no object content at all", "", std::nullopt},
  };
  for (const Case& c : cases) {
    Result<std::optional<UserSession>> current =
        internal::DecodeCurrentSession(testing::RetrievePropertiesAnswer(c.contents), kSessionManager);
    ASSERT_TRUE(current.ok()) << c.name << ": " << current.error().message();
    EXPECT_EQ(current->has_value(), c.user.has_value()) << c.name;
    // Both sides are tested before they are dereferenced. If only one is set, the check above has
    // already reported it, and reading the empty one would be undefined behaviour.
    if (current->has_value() && c.user) {
      EXPECT_EQ((*current)->userName, *c.user) << c.name;
    }
  }
  // The value is a UserSession without its key. It must not be taken for a missing session, so
  // decoding fails and names the absent element.
  Result<std::optional<UserSession>> keyless = internal::DecodeCurrentSession(
      testing::RetrievePropertiesAnswer("<returnval><obj type=\"SessionManager\">SessionManager</obj><propSet><name>"
                                        "currentSession</name><val xsi:type=\"UserSession\"><userName>u</userName>"
                                        "</val></propSet></returnval>"),
      kSessionManager);
  ASSERT_FALSE(keyless.ok());
  EXPECT_EQ(keyless.error().message(),
            "RetrievePropertiesResponse/returnval[1]/propSet[currentSession]/val/key missing");
}

// The cap of 3 is below the number of machines and of hosts (2 + 2 + 1 = 5), so those retrievals
// need several pages even when the client asks for large ones. The fault is tied to Datastore,
// which leaves the continued retrievals of other types undisturbed. The counts here are repeated
// as literals in the tests below, so change them together.
constexpr char kScenario[] = R"({
  "page_cap": 3,
  "datacenters": [{
    "name": "DC",
    "datastores": ["ds0", "ds1", "ds2"],
    "clusters": [
      {"name": "Prod", "hosts": [{"name": "esx-1", "threads": 16}, {"name": "esx-2", "threads": 8}], "vms": 7,
       "pools": [{"name": "Gold", "vms": ["web"]}, {"name": "Silver"}], "das": true},
      {"name": "Test", "hosts": 2, "vms": 4}],
    "hosts": [{"name": "solo", "vms": [{"name": "orphan", "no_host": true}]}]
  }],
  "faults": [{"operation": "ContinueRetrievePropertiesEx", "type": "Datastore", "occurrence": 1,
              "fault": {"string": "page lost", "detail": ""}}]
})";

// One simulator serves the whole suite, while each test gets its own client, login and container
// view. Tests must therefore leave the simulated inventory as they found it.
class PagedSimulatorTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { sim_ = std::make_unique<VcenterSim>(kScenario); }
  // Destroys the simulator when the suite ends, instead of leaving it to the destruction of static
  // objects at exit.
  static void TearDownTestSuite() { sim_.reset(); }

  // The order matters: the login supplies the references used afterwards, and the view is created
  // within that session. If an assertion fails here, GoogleTest skips the test body but still runs
  // TearDown.
  void SetUp() override {
    client_ = testing::SimClient(*sim_);
    Result<ServiceContent> content = testing::LogInToSim(*client_);
    ASSERT_TRUE(content.ok()) << content.error().message();
    content_ = *content;
    testing::SimRef dc = sim_->Ref("DC", "Datacenter");
    // The final true makes the view recursive, so it also holds objects nested in folders,
    // clusters and pools below the datacenter and not just its direct children.
    Result<MoRef> view = CreateContainerView(*client_, content_.viewManager, {dc.type, dc.value},
                                             {"VirtualMachine", "HostSystem", "ResourcePool", "ClusterComputeResource",
                                              "Datastore"},
                                             true);
    ASSERT_TRUE(view.ok()) << view.error().message();
    views_[0] = *view;
    // Drops the login and the view's creation from the log, so that log[0] in a test is the first
    // call the test itself made.
    sim_->ClearRequests();
  }
  // The result is ignored because a test may have logged out already. The view is not destroyed
  // explicitly: in vSphere a view lives no longer than its session.
  void TearDown() override { (void)Logout(*client_, content_.sessionManager); }

  // The records of every object of `type` in the view, keyed by object.
  std::unordered_map<MoRef, ObjectRecord, MoRefHash> Paged(std::string_view type,
                                                           std::span<const std::string_view> paths,
                                                           const ObjectRules& rules, std::int64_t page_size = 1000) {
    Result<std::vector<ObjectRecord>> records =
        RetrieveObjects(*client_, content_.propertyCollector, views_, type, {paths, &rules}, page_size);
    // An EXPECT, because the fatal ASSERT macros need a function returning void. After a failure
    // the caller gets an empty map, so it should check the size before looking up objects.
    EXPECT_TRUE(records.ok()) << records.error().message();
    std::unordered_map<MoRef, ObjectRecord, MoRefHash> out;
    if (records.ok()) {
      // The key is copied from the record before the record is moved, since std::move is only a
      // cast and a pair builds its first member before its second. A repeated object would be
      // dropped here, so duplicates across pages do not show up in the map.
      for (ObjectRecord& record : *records) out.emplace(record.obj, std::move(record));
    }
    return out;
  }

  // Every retrieval logged names the view alone, and no page holds more than the cap.
  void ExpectPagedThroughTheView() const {
    // Continue requests name no object set and so get only the size check; entries without an
    // object count are passed over.
    for (const nlohmann::json& e : sim_->Requests()) {
      if (e["operation"] == "RetrievePropertiesEx") {
        // A failure here returns from this helper only; the test that called it goes on.
        ASSERT_EQ(e["objectSet"].size(), 1u);
        EXPECT_EQ(e["objectSet"][0]["obj"]["value"], views_[0].value);
      }
      if (e.contains("objects")) {
        // Must match page_cap in kScenario.
        EXPECT_LE(e["objects"], 3);
      }
    }
  }

  // Static, because SetUpTestSuite and TearDownTestSuite run without a fixture object.
  static inline std::unique_ptr<VcenterSim> sim_;
  std::unique_ptr<Client> client_;
  ServiceContent content_;
  // An array of one, since the retrieval functions take a range of views.
  MoRef views_[1];
};

constexpr std::string_view kSummary[] = {"summary"};

// Fetches each type twice, once with wide paths and once with narrow ones, and compares the
// records object by object. Maps are used so that the order in which the pages deliver objects
// does not matter.
TEST_F(PagedSimulatorTest, LightPathsInPagesGiveWhatTheFullPathsGive) {
  constexpr std::string_view kVmPaths[] = {"summary.config", "summary.runtime.host"};
  const auto full_vms = Paged("VirtualMachine", kSummary, kVirtualMachineRules);
  // A page size of 2 is below the simulator's cap, so here the client's own limit applies; the
  // full retrieval above asks for up to 1000 and is split by the cap of 3.
  const auto vms = Paged("VirtualMachine", kVmPaths, kVirtualMachineRules, 2);
  // Prod has 7 machines and "web", and Test has 4, which makes 12 before the orphan. The lower
  // bound also keeps two empty maps from passing as equal.
  ASSERT_GE(vms.size(), 12u);
  ASSERT_EQ(vms.size(), full_vms.size());
  for (const auto& [obj, vm] : vms) {
    // With equal sizes and unique keys, finding every object through at() proves that both
    // retrievals returned the same set; a missing one throws and fails the test.
    const VirtualMachineSummary& want = full_vms.at(obj).vmSummary;
    EXPECT_EQ(vm.vmSummary.config.name, want.config.name);
    EXPECT_EQ(vm.vmSummary.config.vmPathName, want.config.vmPathName);
    EXPECT_EQ(vm.vmSummary.config.numCpu, want.config.numCpu);
    EXPECT_EQ(vm.vmSummary.config.memorySizeMB, want.config.memorySizeMB);
    EXPECT_EQ(vm.vmSummary.config.instanceUuid, want.config.instanceUuid);
    EXPECT_EQ(vm.vmSummary.runtimeHost, want.runtimeHost) << vm.vmSummary.config.name;
  }
  // The machine without a host must have no reference at all, not an empty one. Agreement with the
  // full retrieval would not show this if both were wrong.
  EXPECT_FALSE(vms.at(MoRef{"VirtualMachine", sim_->Ref("orphan").value}).vmSummary.runtimeHost.has_value());

  constexpr std::string_view kHostPaths[] = {"summary.config.name", "summary.hardware.numCpuThreads"};
  const auto full_hosts = Paged("HostSystem", kSummary, kHostSystemRules);
  const auto hosts = Paged("HostSystem", kHostPaths, kHostSystemRules);
  ASSERT_EQ(hosts.size(), 5u);
  for (const auto& [obj, host] : hosts) {
    EXPECT_EQ(host.hostSummary.configName, full_hosts.at(obj).hostSummary.configName);
    EXPECT_EQ(host.hostSummary.numCpuThreads, full_hosts.at(obj).hostSummary.numCpuThreads);
  }

  // The wide form reads the whole config object and the narrow one only its two limits; both must
  // fill the same two fields.
  constexpr std::string_view kFullPoolPaths[] = {"name", "config", "vm"};
  constexpr std::string_view kPoolPaths[] = {"name", "vm", "config.cpuAllocation.limit", "config.memoryAllocation.limit"};
  const auto full_pools = Paged("ResourcePool", kFullPoolPaths, kResourcePoolRules);
  const auto pools = Paged("ResourcePool", kPoolPaths, kResourcePoolRules);
  ASSERT_EQ(pools.size(), full_pools.size());
  for (const auto& [obj, pool] : pools) {
    const ObjectRecord& want = full_pools.at(obj);
    EXPECT_EQ(pool.name, want.name);
    EXPECT_EQ(pool.vm, want.vm);
    EXPECT_EQ(pool.cpuAllocationLimit, want.cpuAllocationLimit);
    EXPECT_EQ(pool.memoryAllocationLimit, want.memoryAllocationLimit);
  }

  constexpr std::string_view kFullClusterPaths[] = {"name", "configuration"};
  constexpr std::string_view kClusterPaths[] = {"name", "configuration.dasVmConfig"};
  const auto full_clusters = Paged("ClusterComputeResource", kFullClusterPaths, kClusterRules);
  const auto clusters = Paged("ClusterComputeResource", kClusterPaths, kClusterRules);
  ASSERT_EQ(clusters.size(), 2u);
  for (const auto& [obj, cluster] : clusters) {
    const ObjectRecord& want = full_clusters.at(obj);
    EXPECT_EQ(cluster.name, want.name);
    // Fatal, because the loop below indexes both lists by the same position. It also expects both
    // retrievals to give the entries in the same order.
    ASSERT_EQ(cluster.configuration.dasVmConfig.size(), want.configuration.dasVmConfig.size()) << cluster.name;
    for (std::size_t i = 0; i < want.configuration.dasVmConfig.size(); ++i) {
      EXPECT_EQ(cluster.configuration.dasVmConfig[i].key, want.configuration.dasVmConfig[i].key);
    }
  }
  // Seven machines and "web" of its pool.
  EXPECT_EQ(clusters.at(MoRef{"ClusterComputeResource", sim_->Ref("Prod").value}).configuration.dasVmConfig.size(), 8u);
  // The log was cleared in SetUp and not since, so this covers all eight retrievals above.
  ExpectPagedThroughTheView();
}

// A failure halfway returns no partial records, and the client releases the server's remaining
// pages by cancelling the token before it reports the error.
TEST_F(PagedSimulatorTest, AFailedPageFailsTheRetrievalAndCancelsItsToken) {
  constexpr std::string_view kName[] = {"name"};
  Result<std::vector<ObjectRecord>> records =
      RetrieveObjects(*client_, content_.propertyCollector, views_, "Datastore", {kName, &kClusterRules}, 1);
  ASSERT_FALSE(records.ok());
  EXPECT_EQ(records.error().message(), "ServerFaultCode: page lost");
  std::vector<nlohmann::json> log = sim_->Requests();
  // Exactly three calls: the first page, the continue that fails, and the cancel. A retry or a
  // further continue would change the count.
  ASSERT_EQ(log.size(), 3u);
  EXPECT_EQ(log[1]["operation"], "ContinueRetrievePropertiesEx");
  EXPECT_EQ(log[1]["injected"], "fault");
  EXPECT_EQ(log[2]["operation"], "CancelRetrievePropertiesEx");
  // The failed continue brought no new token, so the one to cancel is still the token handed out
  // with the first page.
  EXPECT_EQ(log[2]["token"], log[0]["newToken"]);
  EXPECT_EQ(log[2]["status"], 200);
}

TEST_F(PagedSimulatorTest, TheSessionIsReadBackAndGoneAfterLogout) {
  // What tells this vCenter and its software apart.
  EXPECT_FALSE(content_.about.instanceUuid.empty());
  EXPECT_FALSE(content_.about.build.empty());
  Result<std::optional<UserSession>> current =
      RetrieveCurrentSession(*client_, content_.propertyCollector, content_.sessionManager);
  ASSERT_TRUE(current.ok()) << current.error().message();
  ASSERT_TRUE(current->has_value());
  EXPECT_EQ((*current)->userName, "user");
  ASSERT_TRUE(Logout(*client_, content_.sessionManager).ok());
  // The same client asks again without a session. The call must still succeed and hold no session,
  // which lets callers tell an ended session from a failed request. TearDown then logs out a
  // second time and ignores the result.
  current = RetrieveCurrentSession(*client_, content_.propertyCollector, content_.sessionManager);
  ASSERT_TRUE(current.ok()) << current.error().message();
  EXPECT_FALSE(current->has_value());
}

}  // namespace
}  // namespace vcharvest::vim
