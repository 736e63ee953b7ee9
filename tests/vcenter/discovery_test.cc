/*
 * Checks the steps that decide which vCenter objects are looked at and what is remembered about
 * them, on hand-made references and records. Datacenters picks the starting points, ObjectTypes
 * names the types to list, MeasuredRowsOf marks the rows to measure, and SortRefs uses those marks
 * while filing references by type. KeepPools and KeepClusters fill a Kept with the pool and
 * cluster name of each virtual machine. Small helpers turn the results into one line of text, so
 * that a failure shows all of it.
 */
#include "vcenter/internal/discovery.h"

#include <algorithm>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/log_capture.h"
#include "vcenter/internal/summaries.h"

namespace vcharvest::vcenter {
namespace {

using Lines = std::vector<std::string>;
using testing::LogCapture;

// Keeps the order and the repeats of `refs`, because the tests check both. No references give an
// empty text.
std::string Join(const std::vector<MoRef>& refs) {
  std::string out;
  for (const MoRef& ref : refs) out += (out.empty() ? "" : " ") + ref.ToString();
  return out;
}

// A relation shown sorted by reference, "type:value=name" separated by spaces.
std::string Render(const RefMap<std::string>& relation) {
  std::vector<std::string> entries;
  for (const auto& [ref, name] : relation) entries.push_back(ref.ToString() + "=" + name);
  // Sorting keeps the expected text independent of the order in which the map is walked.
  std::sort(entries.begin(), entries.end());
  std::string out;
  for (const std::string& entry : entries) out += (out.empty() ? "" : " ") + entry;
  return out;
}

// A limit the vCenter did not send is std::nullopt, which the debug lines show as "(no limit)".
// Both limits have the same type, so swapped arguments would compile; the CPU limit comes first.
vim::ObjectRecord Pool(MoRef obj, std::string name, std::vector<MoRef> vm, std::optional<std::int64_t> cpu,
                       std::optional<std::int64_t> memory) {
  vim::ObjectRecord pool;
  pool.obj = std::move(obj);
  pool.name = std::move(name);
  pool.vm = std::move(vm);
  pool.cpuAllocationLimit = cpu;
  pool.memoryAllocationLimit = memory;
  return pool;
}

// The configuration is a list of entries that each hold one machine: {{{kVm1}, {kVm2}}} makes two
// entries, and {} makes a cluster without any.
vim::ObjectRecord Cluster(MoRef obj, std::string name, vim::ClusterConfiguration configuration) {
  vim::ObjectRecord cluster;
  cluster.obj = std::move(obj);
  cluster.name = std::move(name);
  cluster.configuration = std::move(configuration);
  return cluster;
}

// The lookup result is dereferenced without a check, so `type` must be one that FindObjectType
// knows. The returned reference points into `sorted` and must not outlive it.
const std::vector<MoRef>& RefsOf(const SortedRefs& sorted, std::string_view type) {
  return sorted.by_type[*FindObjectType(type)];
}

const MoRef kVm1{"VirtualMachine", "vm-1"};
const MoRef kVm2{"VirtualMachine", "vm-2"};
const MoRef kVm3{"VirtualMachine", "vm-3"};

// The type is compared as a whole and with its letter case, so "datacenter" and "DatacenterX" are
// both left out. A folder is passed over and not searched. The children's order is kept:
// datacenter-3 comes before dc-21.
TEST(DiscoveryTest, DatacentersAreExactDirectChildren) {
  const std::vector<MoRef> children = {{"Folder", "group-d2"},    {"Datacenter", "datacenter-3"},
                                       {"datacenter", "dc-x"},    {"DatacenterX", "dc-y"},
                                       {"Datacenter", "dc-21"}};
  EXPECT_EQ(Join(Datacenters(children)), "Datacenter:datacenter-3 Datacenter:dc-21");
  EXPECT_EQ(Join(Datacenters({})), "");
}

// The property name is the same each time, since the tests here depend only on the types of a set.
config::PropertySet Chosen(std::vector<std::string> types) { return {std::move(types), {"name"}}; }

// The groups carry no metric definitions; for the functions tested here a group counts by its type
// alone.
std::vector<config::MetricGroup> Groups(const std::vector<std::string>& types) {
  std::vector<config::MetricGroup> groups;
  for (const std::string& type : types) groups.push_back(config::MetricGroup{type, {}});
  return groups;
}

// The list is built in stretches: the groups' types with their repeats, then types that only the
// property sets name, then ClusterComputeResource and ResourcePool. The last two are added even
// when a group has named one already, so ResourcePool can appear twice.
TEST(DiscoveryTest, ObjectTypes) {
  struct Case {
    const char* name;
    std::vector<std::string> groups;
    std::vector<config::PropertySet> properties;
    std::vector<std::string> want;
  };
  // In the last case HostSystem is skipped because a group names it, the second Datastore because
  // the first is already in the list, and ClusterComputeResource because it follows at the end
  // anyway. A Datacenter is removed whether it comes from a group or from a property set.
  const Case cases[] = {
      {"no groups", {}, {}, {"ClusterComputeResource", "ResourcePool"}},
      {"virtual machines only", {"VirtualMachine"}, {}, {"VirtualMachine", "ClusterComputeResource", "ResourcePool"}},
      {"order and repeats kept",
       {"HostSystem", "VirtualMachine", "HostSystem", "ResourcePool"},
       {},
       {"HostSystem", "VirtualMachine", "HostSystem", "ResourcePool", "ClusterComputeResource", "ResourcePool"}},
      {"datastores and types without a row passed on", {"Datastore", "Network"}, {},
       {"Datastore", "Network", "ClusterComputeResource", "ResourcePool"}},
      // A datacenter's view lists what is inside it, never a datacenter.
      {"datacenters left out", {"Datacenter", "VirtualMachine"}, {Chosen({"Datacenter"})},
       {"VirtualMachine", "ClusterComputeResource", "ResourcePool"}},
      {"types only Properties names, once, in their order",
       {"HostSystem"},
       {Chosen({"Datastore", "HostSystem", "ClusterComputeResource"}), Chosen({"VirtualMachine", "Datastore"})},
       {"HostSystem", "Datastore", "VirtualMachine", "ClusterComputeResource", "ResourcePool"}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ObjectTypes(Groups(c.groups), c.properties), c.want) << c.name;
  }
  // The calls above leave out the third argument and get no Folder. A plan with the folder tag
  // adds that type after the two fixed ones.
  EXPECT_EQ(ObjectTypes(Groups({"VirtualMachine"}), {}, TagPlan{.folder = true}),
            (std::vector<std::string>{"VirtualMachine", "ClusterComputeResource", "ResourcePool", "Folder"}));
}

// The result is one flag for each row of kObjectTypes, so names come back in the table's order:
// asking for HostSystem and VirtualMachine gives VirtualMachine first. Network and Folder set no
// flag. Unlike ObjectTypes, this adds no cluster or pool that was not asked for, and it does
// accept Datacenter.
TEST(DiscoveryTest, MeasuredRowsFollowTheGroupsAndProperties) {
  const auto measured = [](const std::vector<std::string>& groups, const std::vector<config::PropertySet>& properties) {
    const MeasuredRows rows = MeasuredRowsOf(Groups(groups), properties);
    std::vector<std::string> types;
    for (std::size_t row = 0; row < kObjectTypes.size(); ++row) {
      if (rows[row]) types.emplace_back(kObjectTypes[row].name);
    }
    return types;
  };
  using Types = std::vector<std::string>;
  EXPECT_EQ(measured({}, {}), Types{});
  EXPECT_EQ(measured({"HostSystem", "VirtualMachine", "Network", "Folder"}, {}), (Types{"VirtualMachine", "HostSystem"}));
  EXPECT_EQ(measured({"ClusterComputeResource"}, {Chosen({"Datastore", "Datacenter"}), Chosen({"ResourcePool"})}),
            (Types{"ResourcePool", "ClusterComputeResource", "Datastore", "Datacenter"}));
}

// Filing by type does not depend on what is measured, so the checks for the five types from the
// views are the same in each case. Only the measured list and the datacenters' row change with the
// groups and properties.
TEST(DiscoveryTest, SortKeepsOrderAndDropsOtherTypes) {
  // vm-4 is listed twice and has to stay twice. "virtualmachine" and "VirtualApp" match no type
  // and disappear. datacenter-9 is dropped as well, because datacenters are taken only from the
  // list passed separately.
  const std::vector<MoRef> mors = {
      {"HostSystem", "host-9"}, {"VirtualMachine", "vm-4"},          {"Datastore", "datastore-1"},
      {"ResourcePool", "resgroup-8"}, {"ClusterComputeResource", "domain-c7"}, {"VirtualMachine", "vm-2"},
      {"virtualmachine", "vm-x"}, {"VirtualApp", "resgroup-v1"},      {"HostSystem", "host-3"},
      {"ResourcePool", "resgroup-1"}, {"VirtualMachine", "vm-4"},    {"Datacenter", "datacenter-9"},
  };
  const std::vector<MoRef> datacenters = {{"Datacenter", "datacenter-2"}, {"Datacenter", "datacenter-3"}};
  struct Case {
    const char* name;
    std::vector<std::string> groups;
    std::vector<config::PropertySet> properties;
    std::string measured;
    std::string datacenters;  // filed under the datacenters' row
  };
  // The measured list mixes the types in the order of `mors` and does not group them: host-9,
  // vm-4, vm-2, host-3, vm-4. The two separate datacenters are filed and measured only when their
  // row is marked, so the first case expects no text for them.
  const Case cases[] = {
      {"machines and hosts", {"VirtualMachine", "HostSystem"}, {},
       "HostSystem:host-9 VirtualMachine:vm-4 VirtualMachine:vm-2 HostSystem:host-3 VirtualMachine:vm-4", ""},
      {"pools and datastores by group, clusters by Properties, datacenters after the views' objects",
       {"ResourcePool", "Datastore", "Datacenter"},
       {Chosen({"ClusterComputeResource"})},
       "Datastore:datastore-1 ResourcePool:resgroup-8 ClusterComputeResource:domain-c7 ResourcePool:resgroup-1 "
       "Datacenter:datacenter-2 Datacenter:datacenter-3",
       "Datacenter:datacenter-2 Datacenter:datacenter-3"},
      {"nothing measured", {}, {}, "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const SortedRefs sorted = SortRefs(mors, MeasuredRowsOf(Groups(c.groups), c.properties), datacenters);
    EXPECT_EQ(Join(RefsOf(sorted, "VirtualMachine")), "VirtualMachine:vm-4 VirtualMachine:vm-2 VirtualMachine:vm-4");
    EXPECT_EQ(Join(RefsOf(sorted, "HostSystem")), "HostSystem:host-9 HostSystem:host-3");
    EXPECT_EQ(Join(RefsOf(sorted, "ClusterComputeResource")), "ClusterComputeResource:domain-c7");
    EXPECT_EQ(Join(RefsOf(sorted, "ResourcePool")), "ResourcePool:resgroup-8 ResourcePool:resgroup-1");
    EXPECT_EQ(Join(RefsOf(sorted, "Datastore")), "Datastore:datastore-1");
    EXPECT_EQ(Join(RefsOf(sorted, "Datacenter")), c.datacenters) << "a datacenter a view lists is dropped";
    EXPECT_EQ(Join(sorted.measured), c.measured);
  }
}

// vm-2 is in resgroup-1 and again in resgroup-2, so the later record replaces "Resources" with
// "gold". An empty pool name is stored like any other, which leaves vm-3 with an empty text, and a
// pool without machines adds no entry.
TEST(DiscoveryTest, PoolRelationLastWriteStays) {
  std::vector<vim::ObjectRecord> pools = {
      Pool({"ResourcePool", "resgroup-1"}, "Resources", {kVm1, kVm2}, -1, -1),
      Pool({"ResourcePool", "resgroup-2"}, "gold", {kVm2}, 4000, 8192),
      Pool({"ResourcePool", "resgroup-3"}, "", {kVm3}, std::nullopt, std::nullopt),
      Pool({"ResourcePool", "resgroup-4"}, "empty", {}, 1, 2),
  };
  LogCapture capture(/*debug=*/false);
  Kept kept;
  KeepPools(pools, capture.log(), kept);
  const RefMap<std::string>& vmToPool = kept.vmToPool;
  EXPECT_EQ(Render(vmToPool), "VirtualMachine:vm-1=Resources VirtualMachine:vm-2=gold VirtualMachine:vm-3=");
  EXPECT_EQ(capture.Out(), Lines{});
  EXPECT_EQ(capture.Err(), Lines{});
}

TEST(DiscoveryTest, PoolDebugLines) {
  std::vector<vim::ObjectRecord> pools = {
      Pool({"ResourcePool", "resgroup-2"}, "gold", {kVm1, kVm2}, 4000, 8192),
      Pool({"ResourcePool", "resgroup-3"}, "bare", {}, std::nullopt, std::nullopt),
  };
  // Without an argument the capture has debug output on, unlike the one in the test before.
  LogCapture capture;
  Kept kept;
  KeepPools(pools, capture.log(), kept);
  const RefMap<std::string>& vmToPool = kept.vmToPool;
  // The memory limit is printed before the CPU limit, the reverse of Pool's parameters, so 4000
  // and 8192 appear as 8192, 4000. The heading for machines is repeated before each machine and
  // not printed once per pool; "bare" has no machines and so no such heading.
  EXPECT_EQ(capture.Out(), (Lines{
                               "LOG ---resourcepool name - you should see every resourcepool here (+VMs inside)----",
                               "LOG gold",
                               "LOG 8192",
                               "LOG 4000",
                               "LOG --VM ID - you should see every VM ID here--",
                               "LOG VirtualMachine:vm-1",
                               "LOG --VM ID - you should see every VM ID here--",
                               "LOG VirtualMachine:vm-2",
                               "LOG ---resourcepool name - you should see every resourcepool here (+VMs inside)----",
                               "LOG bare",
                               "LOG (no limit)",
                               "LOG (no limit)",
                           }));
  EXPECT_EQ(Render(vmToPool), "VirtualMachine:vm-1=gold VirtualMachine:vm-2=gold");
}

// The same rule as for pools: C2 comes after C1 and takes over vm-2, while vm-1 stays with C1. C3
// has an empty configuration and leaves nothing in the relation.
TEST(DiscoveryTest, ClusterRelationLastWriteStays) {
  std::vector<vim::ObjectRecord> clusters = {
      Cluster({"ClusterComputeResource", "domain-c1"}, "C1", {{{kVm1}, {kVm2}}}),
      Cluster({"ClusterComputeResource", "domain-c2"}, "C2", {{{kVm2}}}),
      Cluster({"ClusterComputeResource", "domain-c3"}, "C3", {}),
  };
  LogCapture capture(/*debug=*/false);
  Kept kept;
  KeepClusters(clusters, capture.log(), kept);
  const RefMap<std::string>& vmToCluster = kept.vmToCluster;
  EXPECT_EQ(Render(vmToCluster), "VirtualMachine:vm-1=C1 VirtualMachine:vm-2=C2");
  EXPECT_EQ(capture.Out(), Lines{});
}

// After the heading, the name and a hint come three dumps, each a part of the one before: the
// cluster, its configuration and the list of machines. vm-1 therefore appears three times before
// its own line. The dumps carry no LOG prefix because they do not go through the logger's line
// format.
TEST(DiscoveryTest, ClusterDebugLinesAndDumps) {
  std::vector<vim::ObjectRecord> clusters = {
      Cluster({"ClusterComputeResource", "domain-c1"}, "C1", {{{kVm1}}}),
  };
  LogCapture capture;
  Kept kept;
  KeepClusters(clusters, capture.log(), kept);
  const RefMap<std::string>& vmToCluster = kept.vmToCluster;
  // The two neighbouring literals after the cluster's name form one line. The text is compared
  // letter for letter, so a change of wording has to be made here and in the code together. The
  // last line shows only the reference's value, "vm-1", where the pool lines show type and value.
  EXPECT_EQ(capture.Out(), (Lines{
                               "LOG ---cluster name - you should see every cluster here---",
                               "LOG C1",
                               "LOG You should see the cluster object, clsuter configuration object, and cluster "
                               "configuration dasvmconfig which should contain all VMs",
                               "ClusterComputeResource {",
                               "  obj: ClusterComputeResource:domain-c1",
                               "  name: \"C1\"",
                               "  configuration: ClusterConfigInfo {",
                               "    dasVmConfig: [",
                               "      ClusterDasVmConfigInfo {",
                               "        key: VirtualMachine:vm-1",
                               "      }",
                               "    ]",
                               "  }",
                               "}",
                               "ClusterConfigInfo {",
                               "  dasVmConfig: [",
                               "    ClusterDasVmConfigInfo {",
                               "      key: VirtualMachine:vm-1",
                               "    }",
                               "  ]",
                               "}",
                               "dasVmConfig: [",
                               "  ClusterDasVmConfigInfo {",
                               "    key: VirtualMachine:vm-1",
                               "  }",
                               "]",
                               "LOG --VM ID - you should see every VM ID here--",
                               "LOG vm-1",
                           }));
  EXPECT_EQ(Render(vmToCluster), "VirtualMachine:vm-1=C1");
}

}  // namespace
}  // namespace vcharvest::vcenter
