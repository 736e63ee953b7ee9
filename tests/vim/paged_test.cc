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

const net::CurlGlobal curl_global;
const MoRef kCollector{"PropertyCollector", "propertyCollector"};
const MoRef kSessionManager{"SessionManager", "SessionManager"};
constexpr std::string_view kSummary[] = {"summary"};
constexpr std::string_view kPoolPaths[] = {"name", "config", "vm"};
constexpr std::string_view kClusterPaths[] = {"name", "configuration"};

TEST(PagedRequestsTest, ThroughTheViewWithItsPageSize) {
  Result<std::string> request = RetrievePropertiesExRequest(
      kCollector, ThroughView({"ContainerView", "session[1]<v>"}, "HostSystem", {"summary.config.name", "parent"}), 100);
  ASSERT_TRUE(request.ok()) << request.error().message();
  EXPECT_EQ(*request,
            "<RetrievePropertiesEx><_this type=\"PropertyCollector\">propertyCollector</_this><specSet>"
            "<propSet><type>HostSystem</type><pathSet>summary.config.name</pathSet><pathSet>parent</pathSet></propSet>"
            "<objectSet><obj type=\"ContainerView\">session[1]&lt;v&gt;</obj><skip>true</skip>"
            "<selectSet xsi:type=\"TraversalSpec\"><type>ContainerView</type><path>view</path><skip>false</skip>"
            "</selectSet></objectSet></specSet><options><maxObjects>100</maxObjects></options></RetrievePropertiesEx>");
  // maxObjects is a 32-bit field: a larger page size asks for its largest.
  Result<std::string> huge = RetrievePropertiesExRequest(kCollector, ThroughView({"ContainerView", "v"}, "VirtualMachine", {}),
                                                         std::int64_t{1} << 40);
  ASSERT_TRUE(huge.ok());
  EXPECT_THAT(*huge, HasSubstr("<maxObjects>2147483647</maxObjects>"));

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
  EXPECT_FALSE(ContinueRetrievePropertiesExRequest(kCollector, "bad\x01").ok());
}

std::string Objects(const std::string& value, const std::string& props) {
  return "<objects><obj type=\"HostSystem\">" + value + "</obj>" + props + "</objects>";
}

std::string Prop(const std::string& name, const std::string& type, const std::string& inner) {
  return "<propSet><name>" + name + "</name><val xsi:type=\"" + type + "\">" + inner + "</val></propSet>";
}

std::string PageAnswer(const std::string& response, const std::string& result) {
  return SoapEnvelope("<" + response + " xmlns=\"urn:vim25\">" + result + "</" + response + ">");
}

TEST(PageDecodeTest, ObjectsAreAppendedAndTheTokenRead) {
  std::vector<ObjectRecord> hosts(1);  // a record of an earlier page
  std::string token = "stale";
  const std::string first = PageAnswer(
      "RetrievePropertiesExResponse",
      "<returnval xsi:type=\"RetrieveResult\"><token>t-1</token>" +
          Objects("host-1", Prop("summary.config.name", "xsd:string", "esx &amp; 1") +
                                Prop("summary.hardware.numCpuThreads", "xsd:short", "16")) +
          Objects("host-2", "") + "</returnval>");
  ASSERT_TRUE(internal::DecodeObjectsPage({first, "RetrievePropertiesExResponse"}, kHostSystemRules, hosts, token).ok());
  EXPECT_EQ(token, "t-1");
  ASSERT_EQ(hosts.size(), 3u);
  EXPECT_EQ(hosts[1].obj, (MoRef{"HostSystem", "host-1"}));
  EXPECT_EQ(hosts[1].hostSummary.configName, "esx & 1");
  EXPECT_EQ(hosts[1].hostSummary.numCpuThreads, 16);
  EXPECT_EQ(hosts[2].obj, (MoRef{"HostSystem", "host-2"}));
  EXPECT_FALSE(hosts[2].hostSummary.numCpuThreads.has_value());

  const std::string last = PageAnswer("ContinueRetrievePropertiesExResponse",
                                      "<returnval>" + Objects("host-3", "") + "</returnval>");
  ASSERT_TRUE(internal::DecodeObjectsPage({last, "ContinueRetrievePropertiesExResponse"}, kHostSystemRules, hosts, token).ok());
  EXPECT_EQ(token, "");
  EXPECT_EQ(hosts.size(), 4u);

  // Nothing matched: no returnval at all.
  std::vector<ObjectName> names;
  ASSERT_TRUE(internal::DecodeNamesPage({PageAnswer("RetrievePropertiesExResponse", ""), "RetrievePropertiesExResponse"},
                                       names, token)
                  .ok());
  EXPECT_TRUE(names.empty());
  EXPECT_EQ(token, "");
}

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
  EXPECT_EQ(vms[0].vmSummary.runtimeHost, (MoRef{"HostSystem", "host-9"}));

  std::vector<ObjectRecord> pools;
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
  const std::string cluster_page = PageAnswer(
      "RetrievePropertiesExResponse",
      "<returnval><objects><obj type=\"ClusterComputeResource\">domain-c1</obj>" + Prop("name", "xsd:string", "prod") +
          Prop("configuration.dasVmConfig", "ArrayOfClusterDasVmConfigInfo",
               "<ClusterDasVmConfigInfo><key type=\"VirtualMachine\">vm-7</key><restartPriority>high</restartPriority>"
               "</ClusterDasVmConfigInfo><ClusterDasVmConfigInfo><key type=\"VirtualMachine\">vm-8</key>"
               "</ClusterDasVmConfigInfo>") +
          "</objects></returnval>");
  ASSERT_TRUE(internal::DecodeObjectsPage({cluster_page, "RetrievePropertiesExResponse"}, kClusterRules, clusters, token).ok());
  ASSERT_EQ(clusters.size(), 1u);
  EXPECT_EQ(clusters[0].name, "prod");
  ASSERT_EQ(clusters[0].configuration.dasVmConfig.size(), 2u);
  EXPECT_EQ(clusters[0].configuration.dasVmConfig[1].key, (MoRef{"VirtualMachine", "vm-8"}));
}

TEST(PageDecodeTest, FailuresNameTheirPlaceAndKeepTheToken) {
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
    std::vector<ObjectRecord> hosts;
    std::string token;
    const std::string_view response = c.body.find("Continue") != std::string::npos
                                          ? "ContinueRetrievePropertiesExResponse"
                                          : "RetrievePropertiesExResponse";
    Status status = internal::DecodeObjectsPage({c.body, response}, kHostSystemRules, hosts, token);
    ASSERT_FALSE(status.ok()) << c.name;
    EXPECT_EQ(status.error().message(), c.want) << c.name;
    EXPECT_EQ(token, c.token) << c.name;
  }
}

TEST(CurrentSessionDecodeTest, TheSessionOrNone) {
  const std::string session =
      "<returnval><obj type=\"SessionManager\">SessionManager</obj><propSet><name>currentSession</name>"
      "<val xsi:type=\"UserSession\"><key>52a1</key><userName>VSPHERE.LOCAL\\svc</userName>"
      "<fullName>svc</fullName></val></propSet></returnval>";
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
    if (current->has_value() && c.user) {
      EXPECT_EQ((*current)->userName, *c.user) << c.name;
    }
  }
  Result<std::optional<UserSession>> keyless = internal::DecodeCurrentSession(
      testing::RetrievePropertiesAnswer("<returnval><obj type=\"SessionManager\">SessionManager</obj><propSet><name>"
                                        "currentSession</name><val xsi:type=\"UserSession\"><userName>u</userName>"
                                        "</val></propSet></returnval>"),
      kSessionManager);
  ASSERT_FALSE(keyless.ok());
  EXPECT_EQ(keyless.error().message(),
            "RetrievePropertiesResponse/returnval[1]/propSet[currentSession]/val/key missing");
}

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

class PagedSimulatorTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { sim_ = std::make_unique<VcenterSim>(kScenario); }
  static void TearDownTestSuite() { sim_.reset(); }

  void SetUp() override {
    net::TransportOptions options;
    options.authorities.file = sim_->ca_file().string();
    client_ = std::make_unique<Client>(sim_->url(), std::move(options));
    Result<ServiceContent> content = RetrieveServiceContent(*client_);
    ASSERT_TRUE(content.ok()) << content.error().message();
    content_ = *content;
    ASSERT_TRUE(Login(*client_, content_.sessionManager, "user", "pass", "en_US").ok());
    testing::SimRef dc = sim_->Ref("DC", "Datacenter");
    Result<MoRef> view = CreateContainerView(*client_, content_.viewManager, {dc.type, dc.value},
                                             {"VirtualMachine", "HostSystem", "ResourcePool", "ClusterComputeResource",
                                              "Datastore"},
                                             true);
    ASSERT_TRUE(view.ok()) << view.error().message();
    view_ = *view;
    Result<std::vector<MoRef>> all = RetrieveView(*client_, content_.propertyCollector, view_);
    ASSERT_TRUE(all.ok());
    for (const MoRef& ref : *all) of_type_[ref.type].push_back(ref);
    sim_->ClearRequests();
  }
  void TearDown() override { (void)Logout(*client_, content_.sessionManager); }

  std::vector<ObjectRecord> Paged(const std::string& type, std::vector<std::string> paths, const ObjectRules& rules,
                                  std::int64_t page_size = 1000) {
    Result<std::vector<ObjectRecord>> records = RetrieveObjectPages(
        *client_, content_.propertyCollector, ThroughView(view_, type, std::move(paths)), page_size, rules);
    EXPECT_TRUE(records.ok()) << records.error().message();
    return records.ok() ? *records : std::vector<ObjectRecord>{};
  }

  // Every retrieval logged names the view alone, and no page holds more than the cap.
  void ExpectPagedThroughTheView() const {
    for (const nlohmann::json& e : sim_->Requests()) {
      if (e["operation"] == "RetrievePropertiesEx") {
        ASSERT_EQ(e["objectSet"].size(), 1u);
        EXPECT_EQ(e["objectSet"][0]["obj"]["value"], view_.value);
      }
      if (e.contains("objects")) {
        EXPECT_LE(e["objects"], 3);
      }
    }
  }

  static inline std::unique_ptr<VcenterSim> sim_;
  std::unique_ptr<Client> client_;
  ServiceContent content_;
  MoRef view_;
  std::map<std::string, std::vector<MoRef>> of_type_;
};

template <typename Record>
std::unordered_map<MoRef, Record, MoRefHash> ByObject(const std::vector<Record>& records) {
  std::unordered_map<MoRef, Record, MoRefHash> out;
  for (const Record& r : records) out.emplace(r.obj, r);
  return out;
}

TEST_F(PagedSimulatorTest, LightPathsInPagesGiveWhatTheFullPathsGive) {
  const MoRef& pc = content_.propertyCollector;
  Result<std::vector<ObjectRecord>> full_vms =
      RetrieveObjects(*client_, pc, "VirtualMachine", kSummary, kVirtualMachineRules, of_type_["VirtualMachine"]);
  ASSERT_TRUE(full_vms.ok());
  std::vector<ObjectRecord> vms = Paged("VirtualMachine", {"summary.config", "summary.runtime.host"}, kVirtualMachineRules, 2);
  ASSERT_EQ(vms.size(), of_type_["VirtualMachine"].size());
  ASSERT_GE(vms.size(), 12u);
  const auto full = ByObject(*full_vms);
  for (const auto& vm : vms) {
    const VirtualMachineSummary& want = full.at(vm.obj).vmSummary;
    EXPECT_EQ(vm.vmSummary.config.name, want.config.name);
    EXPECT_EQ(vm.vmSummary.config.vmPathName, want.config.vmPathName);
    EXPECT_EQ(vm.vmSummary.config.numCpu, want.config.numCpu);
    EXPECT_EQ(vm.vmSummary.config.memorySizeMB, want.config.memorySizeMB);
    EXPECT_EQ(vm.vmSummary.config.instanceUuid, want.config.instanceUuid);
    EXPECT_EQ(vm.vmSummary.runtimeHost, want.runtimeHost) << vm.vmSummary.config.name;
  }
  EXPECT_FALSE(ByObject(vms).at(MoRef{"VirtualMachine", sim_->Ref("orphan").value}).vmSummary.runtimeHost.has_value());

  Result<std::vector<ObjectRecord>> full_hosts = RetrieveObjects(*client_, pc, "HostSystem", kSummary, kHostSystemRules, of_type_["HostSystem"]);
  ASSERT_TRUE(full_hosts.ok());
  std::vector<ObjectRecord> hosts = Paged("HostSystem", {"summary.config.name", "summary.hardware.numCpuThreads"}, kHostSystemRules);
  ASSERT_EQ(hosts.size(), 5u);
  const auto hosts_by_object = ByObject(*full_hosts);
  for (const auto& host : hosts) {
    EXPECT_EQ(host.hostSummary.configName, hosts_by_object.at(host.obj).hostSummary.configName);
    EXPECT_EQ(host.hostSummary.numCpuThreads, hosts_by_object.at(host.obj).hostSummary.numCpuThreads);
  }

  Result<std::vector<ObjectRecord>> full_pools = RetrieveObjects(*client_, pc, "ResourcePool", kPoolPaths, kResourcePoolRules, of_type_["ResourcePool"]);
  ASSERT_TRUE(full_pools.ok());
  std::vector<ObjectRecord> pools = Paged("ResourcePool", {"name", "vm", "config.cpuAllocation.limit", "config.memoryAllocation.limit"},
      kResourcePoolRules);
  ASSERT_EQ(pools.size(), full_pools->size());
  const auto pools_by_object = ByObject(*full_pools);
  for (const ObjectRecord& pool : pools) {
    const ObjectRecord& want = pools_by_object.at(pool.obj);
    EXPECT_EQ(pool.name, want.name);
    EXPECT_EQ(pool.vm, want.vm);
    EXPECT_EQ(pool.cpuAllocationLimit, want.cpuAllocationLimit);
    EXPECT_EQ(pool.memoryAllocationLimit, want.memoryAllocationLimit);
  }

  Result<std::vector<ObjectRecord>> full_clusters =
      RetrieveObjects(*client_, pc, "ClusterComputeResource", kClusterPaths, kClusterRules, of_type_["ClusterComputeResource"]);
  ASSERT_TRUE(full_clusters.ok());
  std::vector<ObjectRecord> clusters = Paged("ClusterComputeResource", {"name", "configuration.dasVmConfig"}, kClusterRules);
  ASSERT_EQ(clusters.size(), 2u);
  const auto clusters_by_object = ByObject(*full_clusters);
  for (const ObjectRecord& cluster : clusters) {
    const ObjectRecord& want = clusters_by_object.at(cluster.obj);
    EXPECT_EQ(cluster.name, want.name);
    ASSERT_EQ(cluster.configuration.dasVmConfig.size(), want.configuration.dasVmConfig.size()) << cluster.name;
    for (std::size_t i = 0; i < want.configuration.dasVmConfig.size(); ++i) {
      EXPECT_EQ(cluster.configuration.dasVmConfig[i].key, want.configuration.dasVmConfig[i].key);
    }
  }
  EXPECT_EQ(ByObject(clusters).at(MoRef{"ClusterComputeResource", sim_->Ref("Prod").value}).configuration.dasVmConfig.size(),
            8u);  // seven machines and "web" of its pool

  Result<std::vector<ObjectName>> paged_names =
      RetrieveNamePages(*client_, pc, ThroughView(view_, "ManagedEntity", {"name"}), 1000);
  ASSERT_TRUE(paged_names.ok()) << paged_names.error().message();
  const std::vector<ObjectName>& names = *paged_names;
  std::size_t objects = 0;
  for (const auto& [type, refs] : of_type_) objects += refs.size();
  EXPECT_EQ(names.size(), objects);
  ExpectPagedThroughTheView();
}

TEST_F(PagedSimulatorTest, AFailedPageFailsTheRetrievalAndCancelsItsToken) {
  std::vector<ObjectName> names;
  Status status = RetrievePaged(
      *client_, content_.propertyCollector, ThroughView(view_, "Datastore", {"name"}), 1,
      [&](const Page& page, std::string& token) { return internal::DecodeNamesPage(page, names, token); });
  ASSERT_FALSE(status.ok());
  EXPECT_EQ(status.error().message(), "ServerFaultCode: page lost");
  std::vector<nlohmann::json> log = sim_->Requests();
  ASSERT_EQ(log.size(), 3u);
  EXPECT_EQ(log[1]["operation"], "ContinueRetrievePropertiesEx");
  EXPECT_EQ(log[1]["injected"], "fault");
  EXPECT_EQ(log[2]["operation"], "CancelRetrievePropertiesEx");
  EXPECT_EQ(log[2]["token"], log[0]["newToken"]);
  EXPECT_EQ(log[2]["status"], 200);
  EXPECT_EQ(names.size(), 1u);  // the first page's
}

TEST_F(PagedSimulatorTest, TheSessionIsReadBackAndGoneAfterLogout) {
  Result<std::optional<UserSession>> current =
      RetrieveCurrentSession(*client_, content_.propertyCollector, content_.sessionManager);
  ASSERT_TRUE(current.ok()) << current.error().message();
  ASSERT_TRUE(current->has_value());
  EXPECT_EQ((*current)->userName, "user");
  ASSERT_TRUE(Logout(*client_, content_.sessionManager).ok());
  current = RetrieveCurrentSession(*client_, content_.propertyCollector, content_.sessionManager);
  ASSERT_TRUE(current.ok()) << current.error().message();
  EXPECT_FALSE(current->has_value());
}

}  // namespace
}  // namespace vcharvest::vim
