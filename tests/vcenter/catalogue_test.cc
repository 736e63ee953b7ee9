/*
 * Checks how ResolveMetricGroups turns configured metric entries into groups per object type whose
 * definitions carry counter keys, against one small fixed catalogue. Each case starts from a copy
 * of its given groups, lets the function add to that copy in place and compares the rendered text,
 * so order, repeats and empty groups all count. No session or network takes part.
 */
#include "vcenter/catalogue.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace vcharvest::vcenter {
namespace {

// A catalogue as a vCenter sends it: keys in no particular order, one name twice, two counters that
// cannot be named.
const std::vector<vim::PerfCounterInfo> kCatalogue = {
    {1, "cpu", "usage", "none"},          {2, "cpu", "usage", "average"},
    {24, "mem", "usage", "average"},      {30, std::nullopt, "ghost", "average"},
    {31, "disk", std::nullopt, "latest"}, {91, "net", "usage", "average"},
    {90, "net", "usage", "average"},
};

// Groups shown as "Type[metric/instances/key ...] ..." so that a failure shows the whole result.
std::string Render(const std::vector<config::MetricGroup>& groups) {
  std::string out;
  for (const config::MetricGroup& group : groups) {
    // Each group leaves at least "[]" behind, so `out` is empty only before the first one.
    if (!out.empty()) out += " ";
    out += group.ObjectType + "[";
    for (std::size_t i = 0; i < group.Metrics.size(); ++i) {
      const config::MetricDef& def = group.Metrics[i];
      if (i > 0) out += " ";
      // Empty instances leave two slashes side by side, as in "cpu.usage.average//2".
      out += def.Metric + "/" + def.Instances + "/" + std::to_string(def.Key);
    }
    out += "]";
  }
  return out;
}

// The expected texts show that the catalogue drives the order: with mem listed before cpu, cpu
// (key 2) still comes first, because it stands before key 24 in kCatalogue. A group is opened at
// the first counter that matches for its type, so VirtualMachine with cpu.usage.none (key 1) comes
// ahead of a HostSystem entry listed earlier.
TEST(ResolveMetricGroupsTest, OrderAndDuplicates) {
  struct Case {
    const char* name;
    std::vector<config::Metric> metrics;
    // Groups present before the call. A match is appended to the first group of its type: in the
    // last case the second, empty VirtualMachine group stays empty.
    std::vector<config::MetricGroup> given;
    // Empty when no counter matches, since a type without a match gets no group, not even
    // "VirtualMachine[]".
    std::string want;
  };
  // The third value of a metric is the configured key, which gives way to the catalogue's: 777
  // becomes 24. A name that two counters share yields both, 91 before 90, as the catalogue lists
  // them and not by number.
  const Case cases[] = {
      {"one entry for two types",
       {{{"VirtualMachine", "HostSystem"}, {{"cpu.usage.average", "", 0}}}},
       {},
       "VirtualMachine[cpu.usage.average//2] HostSystem[cpu.usage.average//2]"},
      {"letter case differs", {{{"VirtualMachine"}, {{"CPU.usage.average", "", 0}}}}, {}, ""},
      {"surrounding space is not trimmed", {{{"VirtualMachine"}, {{"cpu.usage.average ", "", 0}}}}, {}, ""},
      {"same definition in two entries",
       {{{"VirtualMachine"}, {{"cpu.usage.average", "", 0}}}, {{"VirtualMachine"}, {{"cpu.usage.average", "*", 0}}}},
       {},
       "VirtualMachine[cpu.usage.average//2 cpu.usage.average/*/2]"},
      {"catalogue order, not file order",
       {{{"VirtualMachine"}, {{"mem.usage.average", "", 0}, {"cpu.usage.average", "", 0}}}},
       {},
       "VirtualMachine[cpu.usage.average//2 mem.usage.average//24]"},
      {"groups in the order of their first counter",
       {{{"HostSystem"}, {{"mem.usage.average", "", 0}}}, {{"VirtualMachine"}, {{"cpu.usage.none", "", 0}}}},
       {},
       "VirtualMachine[cpu.usage.none//1] HostSystem[mem.usage.average//24]"},
      {"configured key replaced",
       {{{"VirtualMachine"}, {{"mem.usage.average", "", 777}}}},
       {},
       "VirtualMachine[mem.usage.average//24]"},
      {"instances copied",
       {{{"HostSystem"}, {{"cpu.usage.average", "*", 0}, {"cpu.usage.none", "0", 0}}}},
       {},
       "HostSystem[cpu.usage.none/0/1 cpu.usage.average/*/2]"},
      {"type listed twice",
       {{{"VirtualMachine", "VirtualMachine"}, {{"cpu.usage.average", "", 0}}}},
       {},
       "VirtualMachine[cpu.usage.average//2 cpu.usage.average//2]"},
      {"two counters of one name",
       {{{"HostSystem"}, {{"net.usage.average", "", 0}}}},
       {},
       "HostSystem[net.usage.average//91 net.usage.average//90]"},
      {"counters without group or name are skipped",
       {{{"HostSystem"}, {{".ghost.average", "", 0}, {"disk..latest", "", 0}, {"ghost.average", "", 0}}}},
       {},
       ""},
      {"entry without types", {{{}, {{"cpu.usage.average", "", 0}}}}, {}, ""},
      {"unknown name", {{{"VirtualMachine"}, {{"cpu.ready.summation", "", 0}}}}, {}, ""},
      {"type names compared exactly",
       {{{"virtualmachine", "VirtualMachine"}, {{"cpu.usage.average", "", 0}}}},
       {},
       "virtualmachine[cpu.usage.average//2] VirtualMachine[cpu.usage.average//2]"},
      {"given groups stay first and are added to",
       {{{"VirtualMachine", "HostSystem"}, {{"cpu.usage.average", "", 0}}}},
       {{"Datastore", {{"disk.used.latest", "", 5}}},
        {"VirtualMachine", {{"mem.usage.average", "", 24}}},
        {"VirtualMachine", {}}},
       "Datastore[disk.used.latest//5] VirtualMachine[mem.usage.average//24 cpu.usage.average//2] "
       "VirtualMachine[] HostSystem[cpu.usage.average//2]"},
  };
  for (const Case& c : cases) {
    // The call changes its argument, so it gets a copy and the table can stay const.
    std::vector<config::MetricGroup> groups = c.given;
    ResolveMetricGroups(kCatalogue, c.metrics, groups);
    EXPECT_EQ(Render(groups), c.want) << c.name;
  }
}

}  // namespace
}  // namespace vcharvest::vcenter
