// Whole passes that ask the vCenter only for what they read, in pages through the container views: the same
// lines as a pass that receives the whole properties in one answer, every retrieval paged, no object named in
// a retrieval, and a page that fails ends the vCenter's pass with today's report after its token is cancelled.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <nlohmann/json.hpp>
#include <map>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "support/influx_server.h"
#include "support/pass.h"
#include "support/sim_requests.h"
#include "support/vcenter_sim.h"

namespace vcharvest {
namespace {

using ::testing::Contains;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using json = nlohmann::json;
using Lines = std::vector<std::string>;
using testing::VcenterSim;

// Two datacenters, a few thousand objects: clusters with pools and DAS entries, standalone hosts.
json Inventory() {
  return json::parse(R"([
    {"name": "DC0", "datastores": ["ds0", "ds1"],
     "clusters": [{"name": "C0", "hosts": 10, "vms": 1500, "das": true, "pools": [{"name": "gold", "vms": 120}]},
                  {"name": "C1", "hosts": 6, "vms": 400}],
     "hosts": [{"name": "solo", "vms": ["x", "y"]}]},
    {"name": "DC1", "clusters": [{"name": "C2", "hosts": 4, "vms": 600, "das": true,
                                  "pools": [{"name": "silver", "pools": [{"name": "bronze", "vms": 30}]}]}]}
  ])");
}

std::string Scenario(json extra) {
  extra["datacenters"] = Inventory();
  return extra.dump();
}

struct PassRun {
  testing::Pass pass;
  Lines stored;
};

PassRun PassOver(const VcenterSim& sim, const std::string& database) {
  testing::InfluxServer& server = testing::SharedInfluxServer();
  server.CreateDatabase(database);
  const json configuration = testing::PassConfiguration(
      json::array({{{"Hostname", sim.hostport()}, {"Username", "user"}, {"Password", "pass"}}}), ".corp",
      {{"Hostname", server.Url()}, {"Database", database}});
  PassRun run{testing::RunPass(configuration, {sim.ca_file()}), {}};
  run.stored = testing::StoredLines(server, database, run.pass);
  // The vCenter's port is the one difference between two simulators of one scenario.
  for (Lines* lines : {&run.pass.out, &run.pass.err, &run.stored}) {
    for (std::string& line : *lines) line = std::regex_replace(line, std::regex(sim.hostport()), "VC");
  }
  return run;
}

// The inventory objects a retrieval names in its object specs (container views, the service's managers and
// the root folder are no inventory objects).
Lines NamedObjects(const std::vector<json>& requests) {
  static const std::set<std::string> kNotInventory = {"ContainerView", "ViewManager", "Folder", "PerformanceManager",
                                                      "SessionManager"};
  Lines named;
  for (const json& e : requests) {
    for (const json& object : e.value("objectSet", json::array())) {
      const std::string type = object["obj"].value("type", "");
      if (!kNotInventory.contains(type)) named.push_back(testing::RequestKind(e) + " " + type);
    }
  }
  return named;
}

TEST(LightPassTest, PagedLightRetrievalsGiveTheLinesOfWholePropertiesInOneAnswer) {
  VcenterSim paged(Scenario({{"page_cap", 100}}));
  VcenterSim whole(Scenario({{"whole_properties", true}}));
  const PassRun light = PassOver(paged, "light_paged");
  const PassRun full = PassOver(whole, "light_whole");
  EXPECT_THAT(light.pass.err, IsEmpty());
  EXPECT_EQ(light.pass.out, full.pass.out);
  // cpu.usage.average of 2,652 machines and 21 hosts, one sample time each at least.
  ASSERT_GE(light.stored.size(), 2673u);
  EXPECT_EQ(light.stored, full.stored);

  const std::vector<json> requests = paged.Requests();
  EXPECT_THAT(NamedObjects(requests), IsEmpty());
  std::map<std::string, int> pages;  // by retrieval
  for (const json& e : requests) {
    const std::string kind = testing::RequestKind(e);
    if (kind.starts_with("RetrievePropertiesEx") || kind.starts_with("ContinueRetrievePropertiesEx")) {
      EXPECT_LE(e.value("objects", 0), 100) << kind;
      ++pages[kind.substr(kind.find(' ') + 1)];
    }
    EXPECT_FALSE(kind.starts_with("CancelRetrievePropertiesEx")) << "nothing failed";
  }
  EXPECT_EQ(pages["VirtualMachine"], 27);  // 2,652 machines
  EXPECT_EQ(pages["HostSystem"], 1);
  EXPECT_EQ(pages["VirtualMachine,HostSystem"], 27);  // 2,673 names
  // The whole-properties pass asked the same (light) paths; its simulator answered the whole properties.
  for (const json& e : whole.Requests()) {
    if (e.value("operation", "") == "RetrievePropertiesEx" && e["propSet"][0]["type"] == "HostSystem") {
      EXPECT_EQ(e["propSet"][0]["pathSet"], json::parse(R"(["summary.config.name", "summary.hardware.numCpuThreads"])"));
    }
  }
}

TEST(LightPassTest, AFailedPageEndsThePassWithTodaysReportAfterItsTokenIsCancelled) {
  VcenterSim sim(Scenario({{"page_cap", 100},
                           {"faults", {{{"operation", "ContinueRetrievePropertiesEx"}, {"type", "VirtualMachine"},
                                        {"occurrence", 3}, {"fault", {{"string", "page lost"}}}}}}}));
  const PassRun run = PassOver(sim, "light_failed_page");
  EXPECT_THAT(run.stored, IsEmpty()) << "nothing is written for the vCenter";
  EXPECT_THAT(run.pass.out, Contains(HasSubstr("ServerFaultCode: page lost")));
  const std::vector<json> requests = sim.Requests();
  std::string failed_token;
  std::vector<std::string> cancelled;
  for (const json& e : requests) {
    if (e.value("injected", "") == "fault") failed_token = e.value("token", "");
    if (e.value("operation", "") == "CancelRetrievePropertiesEx") cancelled.push_back(e.value("token", ""));
  }
  ASSERT_FALSE(failed_token.empty());
  EXPECT_EQ(cancelled, std::vector<std::string>{failed_token});
  EXPECT_EQ(std::count_if(requests.begin(), requests.end(),
                          [](const json& e) { return e.value("operation", "") == "QueryPerf"; }),
            0);
}

}  // namespace
}  // namespace vcharvest
