// Whole passes with chosen properties of machines and hosts: their values as fields of the objects' points,
// asked in the summary retrievals themselves, and what cannot be a field named once per type.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "support/pass.h"
#include "support/recorder.h"
#include "support/vcenter_sim.h"

namespace vcharvest {
namespace {

using ::testing::Contains;
using ::testing::HasSubstr;
using ::testing::Not;
using json = nlohmann::json;

constexpr char kScenario[] = R"({
  "datacenters": [{"name": "DC0", "clusters": [{"name": "C1", "hosts": [{"name": "ESX1"}], "vms": ["App01"]}]}],
  "perf": {"default": [5]}
})";

// The lines of the object points of `measurement` in the one write.
std::vector<std::string> ObjectLines(const std::string& body, const std::string& measurement) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  while (start < body.size()) {
    std::size_t end = body.find('\n', start);
    if (end == std::string::npos) end = body.size();
    const std::string line = body.substr(start, end - start);
    if (line.starts_with(measurement + ",")) lines.push_back(line);
    start = end + 1;
  }
  return lines;
}

// The field sets of point lines (the part after the series key; no tag here holds a space).
std::vector<std::string> FieldSets(const std::vector<std::string>& lines) {
  std::vector<std::string> sets;
  for (const std::string& line : lines) {
    const std::size_t space = line.find(' ');
    sets.push_back(line.substr(space + 1, line.rfind(' ') - space - 1));
  }
  return sets;
}

class PropertiesPassTest : public ::testing::Test {
 protected:
  void Run(const json& properties) {
    json configuration = testing::PassConfiguration(
        json::array({{{"Hostname", sim_.hostport()}, {"Username", "user"}, {"Password", "pass"}}}), "",
        {{"Hostname", influx_.Url()}, {"Database", "perf"}});
    if (!properties.is_null()) configuration["Properties"] = properties;
    pass_ = testing::RunPass(configuration, {sim_.ca_file()});
    const std::vector<testing::RecordedRequest> writes = influx_.Requests();
    ASSERT_EQ(writes.size(), 1u);
    body_ = writes[0].body;
  }

  // The pathSet of every retrieval of `type` but the names'.
  std::vector<json> PathSets(const std::string& type) const {
    std::vector<json> sets;
    for (const json& request : sim_.Requests()) {
      const std::string operation = request.value("operation", "");
      if ((operation != "RetrieveProperties" && operation != "RetrievePropertiesEx") || !request.contains("propSet")) {
        continue;
      }
      for (const json& spec : request["propSet"]) {
        if (spec.value("type", "") == type && spec["pathSet"] != json::array({"name"})) sets.push_back(spec["pathSet"]);
      }
    }
    return sets;
  }

  testing::VcenterSim sim_{kScenario};
  testing::Recorder influx_;
  testing::Pass pass_;
  std::string body_;
};

TEST_F(PropertiesPassTest, ScalarsOfEachKindOnTheObjectPointsFromTheSummaryRetrievals) {
  Run(json::parse(R"([
    {"ObjectType": ["VirtualMachine"],
     "Paths": ["runtime.powerState", "summary.config.template", "summary.config.numCpu", "summary.nonsense",
               "datastore", "summary"]},
    {"ObjectType": ["HostSystem", "VirtualMachine"], "Paths": ["runtime.powerState"]},
    {"ObjectType": ["HostSystem"], "Paths": ["runtime.inMaintenanceMode", "summary.hardware.cpuMhz"]}
  ])"));
  // One retrieval per type, the chosen paths after the row's own, each once.
  EXPECT_THAT(PathSets("VirtualMachine"),
              ::testing::ElementsAre(json::parse(R"(["summary.config", "summary.runtime.host", "runtime.powerState",
                                                     "summary.config.template", "summary.config.numCpu",
                                                     "summary.nonsense", "datastore", "summary"])")));
  EXPECT_THAT(PathSets("HostSystem"),
              ::testing::ElementsAre(json::parse(R"(["summary.config.name", "summary.hardware.numCpuThreads",
                                                     "runtime.powerState", "runtime.inMaintenanceMode",
                                                     "summary.hardware.cpuMhz"])")));

  const std::vector<std::string> vm = FieldSets(ObjectLines(body_, "virtualmachine"));
  ASSERT_EQ(vm.size(), 1u) << body_;
  EXPECT_THAT(vm[0], ::testing::StartsWith("cpu_usage_average=5i,"));
  EXPECT_THAT(vm[0], HasSubstr("runtime_powerState=\"poweredOff\""));
  EXPECT_THAT(vm[0], HasSubstr("summary_config_numCpu=1i"));
  EXPECT_THAT(vm[0], HasSubstr("summary_config_template=false"));
  // A path the vCenter reports missing, and values that are no scalar, give no field.
  EXPECT_THAT(vm[0], Not(HasSubstr("summary_nonsense")));
  EXPECT_THAT(vm[0], Not(HasSubstr("datastore=")));
  EXPECT_THAT(vm[0], Not(HasSubstr("summary=")));
  const std::vector<std::string> host = FieldSets(ObjectLines(body_, "hostsystem"));
  ASSERT_EQ(host.size(), 1u) << body_;
  EXPECT_THAT(host[0], HasSubstr("runtime_inMaintenanceMode=false"));
  EXPECT_THAT(host[0], HasSubstr("runtime_powerState=\"poweredOn\""));
  EXPECT_THAT(host[0], ::testing::ContainsRegex("summary_hardware_cpuMhz=[0-9]+i"));
  // Instance points carry no property fields.
  EXPECT_THAT(ObjectLines(body_, "cpu"), ::testing::Each(Not(HasSubstr("runtime_"))));

  // The summary, which the row's rules read as well, is named like any other value that is not a scalar.
  EXPECT_THAT(pass_.err, Contains("Properties of VirtualMachine that are not one scalar: datastore "
                                  "(ArrayOfManagedObjectReference), summary (VirtualMachineSummary)"));
  EXPECT_EQ(std::count_if(pass_.err.begin(), pass_.err.end(),
                          [](const std::string& line) { return line.starts_with("Properties of"); }),
            1);
}

TEST_F(PropertiesPassTest, WithoutPropertiesTheSummaryRetrievalsAskTheirOwnPathsAlone) {
  Run(json());
  EXPECT_THAT(PathSets("VirtualMachine"),
              ::testing::ElementsAre(json::parse(R"(["summary.config", "summary.runtime.host"])")));
  EXPECT_THAT(PathSets("HostSystem"),
              ::testing::ElementsAre(json::parse(R"(["summary.config.name", "summary.hardware.numCpuThreads"])")));
  EXPECT_THAT(body_, Not(HasSubstr("runtime_")));
  EXPECT_THAT(pass_.err, ::testing::IsEmpty());
}

}  // namespace
}  // namespace vcharvest
