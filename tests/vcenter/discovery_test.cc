#include "vcenter/discovery.h"

#include <algorithm>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/log_capture.h"

namespace vcharvest::vcenter {
namespace {

using Lines = std::vector<std::string>;
using testing::LogCapture;

std::string Join(const std::vector<MoRef>& refs) {
  std::string out;
  for (const MoRef& ref : refs) out += (out.empty() ? "" : " ") + ref.ToString();
  return out;
}

// A relation shown sorted by reference, "type:value=name" separated by spaces.
std::string Render(const RefMap<std::string>& relation) {
  std::vector<std::string> entries;
  for (const auto& [ref, name] : relation) entries.push_back(ref.ToString() + "=" + name);
  std::sort(entries.begin(), entries.end());
  std::string out;
  for (const std::string& entry : entries) out += (out.empty() ? "" : " ") + entry;
  return out;
}

const MoRef kVm1{"VirtualMachine", "vm-1"};
const MoRef kVm2{"VirtualMachine", "vm-2"};
const MoRef kVm3{"VirtualMachine", "vm-3"};

TEST(DiscoveryTest, DatacentersAreExactDirectChildren) {
  const std::vector<MoRef> children = {{"Folder", "group-d2"},    {"Datacenter", "datacenter-3"},
                                       {"datacenter", "dc-x"},    {"DatacenterX", "dc-y"},
                                       {"Datacenter", "dc-21"}};
  EXPECT_EQ(Join(Datacenters(children)), "Datacenter:datacenter-3 Datacenter:dc-21");
  EXPECT_EQ(Join(Datacenters({})), "");
}

TEST(DiscoveryTest, ObjectTypes) {
  struct Case {
    const char* name;
    std::vector<std::string> groups;
    std::vector<std::string> want;
  };
  const Case cases[] = {
      {"no groups", {}, {"ClusterComputeResource", "ResourcePool"}},
      {"virtual machines only", {"VirtualMachine"}, {"VirtualMachine", "ClusterComputeResource", "ResourcePool"}},
      {"order and repeats kept",
       {"HostSystem", "VirtualMachine", "HostSystem", "ResourcePool"},
       {"HostSystem", "VirtualMachine", "HostSystem", "ResourcePool", "ClusterComputeResource", "ResourcePool"}},
      {"other types passed on", {"Datastore"}, {"Datastore", "ClusterComputeResource", "ResourcePool"}},
  };
  for (const Case& c : cases) {
    std::vector<config::MetricGroup> groups;
    for (const std::string& type : c.groups) groups.push_back(config::MetricGroup{type, {}});
    EXPECT_EQ(ObjectTypes(groups), c.want) << c.name;
  }
}

TEST(DiscoveryTest, SortKeepsOrderAndDropsOtherTypes) {
  const std::vector<MoRef> mors = {
      {"HostSystem", "host-9"}, {"VirtualMachine", "vm-4"},          {"Datastore", "datastore-1"},
      {"ResourcePool", "resgroup-8"}, {"ClusterComputeResource", "domain-c7"}, {"VirtualMachine", "vm-2"},
      {"virtualmachine", "vm-x"}, {"VirtualApp", "resgroup-v1"},      {"HostSystem", "host-3"},
      {"ResourcePool", "resgroup-1"}, {"VirtualMachine", "vm-4"},
  };
  const SortedRefs sorted = SortRefs(mors);
  EXPECT_EQ(Join(sorted.vm_refs), "VirtualMachine:vm-4 VirtualMachine:vm-2 VirtualMachine:vm-4");
  EXPECT_EQ(Join(sorted.host_refs), "HostSystem:host-9 HostSystem:host-3");
  EXPECT_EQ(Join(sorted.cluster_refs), "ClusterComputeResource:domain-c7");
  EXPECT_EQ(Join(sorted.respool_refs), "ResourcePool:resgroup-8 ResourcePool:resgroup-1");
  EXPECT_EQ(Join(sorted.new_mors),
            "HostSystem:host-9 VirtualMachine:vm-4 VirtualMachine:vm-2 HostSystem:host-3 VirtualMachine:vm-4");
}

TEST(DiscoveryTest, PoolRelationLastWriteStays) {
  const std::vector<vim::ResourcePool> pools = {
      {{"ResourcePool", "resgroup-1"}, "Resources", {kVm1, kVm2}, -1, -1},
      {{"ResourcePool", "resgroup-2"}, "gold", {kVm2}, 4000, 8192},
      {{"ResourcePool", "resgroup-3"}, "", {kVm3}, std::nullopt, std::nullopt},
      {{"ResourcePool", "resgroup-4"}, "empty", {}, 1, 2},
  };
  LogCapture capture(/*debug=*/false);
  RefMap<std::string> vmToPool;
  RelateVmsToPools(pools, capture.log(), vmToPool);
  EXPECT_EQ(Render(vmToPool), "VirtualMachine:vm-1=Resources VirtualMachine:vm-2=gold VirtualMachine:vm-3=");
  EXPECT_EQ(capture.Out(), Lines{});
  EXPECT_EQ(capture.Err(), Lines{});
}

TEST(DiscoveryTest, PoolDebugLines) {
  const std::vector<vim::ResourcePool> pools = {
      {{"ResourcePool", "resgroup-2"}, "gold", {kVm1, kVm2}, 4000, 8192},
      {{"ResourcePool", "resgroup-3"}, "bare", {}, std::nullopt, std::nullopt},
  };
  LogCapture capture;
  RefMap<std::string> vmToPool;
  RelateVmsToPools(pools, capture.log(), vmToPool);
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

TEST(DiscoveryTest, ClusterRelationLastWriteStays) {
  const std::vector<vim::ClusterComputeResource> clusters = {
      {{"ClusterComputeResource", "domain-c1"}, "C1", {{{kVm1}, {kVm2}}}},
      {{"ClusterComputeResource", "domain-c2"}, "C2", {{{kVm2}}}},
      {{"ClusterComputeResource", "domain-c3"}, "C3", {}},
  };
  LogCapture capture(/*debug=*/false);
  RefMap<std::string> vmToCluster;
  RelateVmsToClusters(clusters, capture.log(), vmToCluster);
  EXPECT_EQ(Render(vmToCluster), "VirtualMachine:vm-1=C1 VirtualMachine:vm-2=C2");
  EXPECT_EQ(capture.Out(), Lines{});
}

TEST(DiscoveryTest, ClusterDebugLinesAndDumps) {
  const std::vector<vim::ClusterComputeResource> clusters = {
      {{"ClusterComputeResource", "domain-c1"}, "C1", {{{kVm1}}}},
  };
  LogCapture capture;
  RefMap<std::string> vmToCluster;
  RelateVmsToClusters(clusters, capture.log(), vmToCluster);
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
