/*
 * Feeds hand-made host, machine, cluster, pool, datastore and datacenter records through the keep
 * functions into a Kept, turns that into an Inventory with InventoryOf, and compares the tags,
 * fields, names and property paths that come out. Kept is the state the steps share: the keep
 * calls and the tests both write to it, and it is then moved into InventoryOf, so everything has
 * to be in it by then. Most results are compared as sorted text, which keeps the expectations free
 * of the map's iteration order.
 */
#include "vcenter/internal/summaries.h"

#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>
#include <type_traits>
#include <vector>

#include <gtest/gtest.h>

#include "support/log_capture.h"
#include "vcenter/tag_plan.h"

namespace vcharvest::vcenter {
namespace {

// Without a thread count both counts stay unset. With one, cores are set to half of it, so the two
// can be told apart in the result: 16 threads give 8 cores, and an expected 16 can come from the
// threads alone.
vim::ObjectRecord HostSummary(const std::string& value, const std::string& name,
                              std::optional<std::int16_t> threads) {
  vim::ObjectRecord record;
  record.obj = {"HostSystem", value};
  record.hostSummary.configName = name;
  record.hostSummary.numCpuThreads = threads;
  if (threads) record.hostSummary.numCpuCores = static_cast<std::int16_t>(*threads / 2);
  return record;
}

vim::ObjectRecord VmSummary(const std::string& value, const std::string& name, const std::string& path,
                            const std::string& host) {
  vim::ObjectRecord record;
  record.obj = {"VirtualMachine", value};
  record.vmSummary.config.name = name;
  record.vmSummary.config.vmPathName = path;
  record.vmSummary.config.memorySizeMB = 512;
  record.vmSummary.config.numCpu = 1;
  if (!host.empty()) record.vmSummary.runtimeHost = MoRef{"HostSystem", host};
  return record;
}

// Turns a whole map into text such as "HostSystem:host-21{cpu_corecount_total=16}", with a space
// between objects. Inside the braces the order is that of the inner container. An empty one still
// prints "{}", so a kept object without fields can be told from an absent one.
template <typename Value>
std::string Render(const RefMap<Value>& map) {
  std::vector<std::string> entries;
  for (const auto& [ref, inner] : map) {
    std::string entry = ref.ToString() + "{";
    bool first = true;
    for (const auto& [key, value] : inner) {
      if (!first) entry += ",";
      first = false;
      // std::to_string has no overload for text, so with a plain "if" the template would not
      // compile for tags.
      if constexpr (std::is_arithmetic_v<std::remove_cvref_t<decltype(value)>>) {
        entry += std::string(key) + "=" + std::to_string(value);
      } else {
        entry += std::string(key) + "=" + std::string(value);
      }
    }
    entries.push_back(entry + "}");
  }
  // Sorted as text and not by number, so vm-10 would come before vm-2; expected strings must
  // follow that order.
  std::sort(entries.begin(), entries.end());
  std::string out;
  for (const std::string& entry : entries) out += (out.empty() ? "" : " ") + entry;
  return out;
}

struct Maps {
  std::string host_summary;
  std::string host_extra_metrics;
  std::string vm_summary;
};

// The records kept by the rows' `keep` and made into the inventory, its per-object parts by type.
Maps Build(std::vector<vim::ObjectRecord> hosts, std::vector<vim::ObjectRecord> vms,
           const RefMap<std::string>& vmToPool, const RefMap<std::string>& vmToCluster) {
  testing::LogCapture capture(/*debug=*/false);
  Kept kept;
  KeepHosts(hosts, capture.log(), kept);
  KeepVms(vms, capture.log(), kept);
  // Assigned whole, so these replace whatever the keep calls left in the two maps, and it has to
  // happen before kept is moved away below.
  kept.vmToPool = vmToPool;
  kept.vmToCluster = vmToCluster;
  const Inventory inventory = InventoryOf(std::move(kept), {}, {});
  RefMap<ObjectTags> host_tags;
  RefMap<IntegerFields> host_fields;
  RefMap<ObjectTags> vm_tags;
  for (const auto& [ref, object] : inventory.objects) {
    if (ref.type == "HostSystem") {
      host_tags[ref] = object.tags;
      host_fields[ref] = object.fields;
    } else {
      vm_tags[ref] = object.tags;
    }
  }
  return {Render(host_tags), Render(host_fields), Render(vm_tags)};
}

TEST(SummariesTest, TagsFromRecords) {
  std::vector<vim::ObjectRecord> hosts = {HostSummary("host-21", "esx1.corp", 16),
                                          HostSummary("host-22", "esx2.corp", 4),
                                          HostSummary("host-23", "esx3.corp", std::nullopt)};
  // The datastore is the text between brackets: "[ds 1] web/web.vmx" gives "ds 1". vm-2 has
  // brackets in its name too, and the 2 from there is what is expected, not the ds01 of its path.
  // vm-3 has neither brackets nor a host, and vm-4 names a host without a record.
  std::vector<vim::ObjectRecord> vms = {VmSummary("vm-1", "web", "[ds 1] web/web.vmx", "host-21"),
                                        VmSummary("vm-2", "db[2]", "[ds01] db/db.vmx", "host-22"),
                                        VmSummary("vm-3", "lone", "no-brackets.vmx", ""),
                                        VmSummary("vm-4", "elsewhere", "[ds9] e.vmx", "host-99")};
  const RefMap<std::string> vmToPool = {{{"VirtualMachine", "vm-1"}, "gold"}, {{"VirtualMachine", "vm-2"}, ""}};
  const RefMap<std::string> vmToCluster = {{{"VirtualMachine", "vm-1"}, "C1"}, {{"VirtualMachine", "vm-4"}, ""}};
  const Maps maps = Build(std::move(hosts), std::move(vms), vmToPool, vmToCluster);
  EXPECT_EQ(maps.host_summary,
            "HostSystem:host-21{name=esx1.corp} HostSystem:host-22{name=esx2.corp} HostSystem:host-23{name=esx3.corp}");
  // Threads, not cores; a host without a hardware part has no extra metric but keeps its entry.
  EXPECT_EQ(maps.host_extra_metrics,
            "HostSystem:host-21{cpu_corecount_total=16} HostSystem:host-22{cpu_corecount_total=4} "
            "HostSystem:host-23{}");
  // datastore and esx are present with an empty value when nothing was found for them. cluster and
  // respool are left out instead, whether the map holds an empty text for the machine (vm-2, vm-4)
  // or no entry (vm-3).
  EXPECT_EQ(maps.vm_summary,
            "VirtualMachine:vm-1{cluster=C1,datastore=ds 1,esx=esx1.corp,respool=gold} "
            "VirtualMachine:vm-2{datastore=2,esx=esx2.corp} "
            "VirtualMachine:vm-3{datastore=,esx=} "
            "VirtualMachine:vm-4{datastore=ds9,esx=}");
}

// Machines of several datacenters in any order: each takes the datacenter and folder of the view that
// listed it; one whose datacenter has no record, or that no view listed, takes neither.
TEST(SummariesTest, DatacenterAndFolderOfMachinesInTurn) {
  testing::LogCapture capture(/*debug=*/false);
  const MoRef dc1{"Datacenter", "datacenter-2"}, dc2{"Datacenter", "datacenter-9"}, gone{"Datacenter", "datacenter-7"};
  const MoRef vm_folder1{"Folder", "group-v3"}, vm_folder2{"Folder", "group-v11"}, web{"Folder", "group-v40"};
  Kept kept;
  kept.plan = TagPlan::Of({"datacenter", "folder"});
  // A datacenter's record carries its name and the folder its machines' paths start from; a
  // folder's record carries its name and its parent. web lies below the folder of dc2, so seen
  // from there its path is "/web".
  kept.datacenters = {{dc1, {"DC One", vm_folder1}}, {dc2, {"DC Two", vm_folder2}}};
  kept.folders = {{vm_folder1, {"vm", dc1}}, {vm_folder2, {"vm", dc2}}, {web, {"web", vm_folder2}}};
  std::vector<vim::ObjectRecord> vms;
  const auto add = [&](const std::string& value, const MoRef& folder, const MoRef* datacenter) {
    vms.push_back(VmSummary(value, value, "[ds] x.vmx", ""));
    vms.back().parent = folder;
    if (datacenter != nullptr) kept.datacenterOf.insert_or_assign(vms.back().obj, *datacenter);
  };
  // The order matters to the test: vm-2 and vm-3 repeat a folder and datacenter, vm-4 interrupts
  // with an unknown one, and vm-5 returns to the values of vm-1, so a result carried over from the
  // machine before would show.
  add("vm-1", vm_folder1, &dc1);
  add("vm-2", web, &dc2);
  add("vm-3", web, &dc2);
  add("vm-4", vm_folder1, &gone);
  add("vm-5", vm_folder1, &dc1);
  add("vm-6", vm_folder1, nullptr);
  add("vm-7", web, &dc1);  // a folder of another datacenter
  KeepVms(vms, capture.log(), kept);
  const Inventory inventory = InventoryOf(std::move(kept), {}, {});
  RefMap<ObjectTags> tags;
  for (const auto& [ref, object] : inventory.objects) tags[ref] = object.tags;
  // vm-7 keeps its datacenter but gets no folder: going up from web leads to the folder of dc2 and
  // not to that of dc1. vm-4 has a known folder, yet without a datacenter record there is nothing
  // to start its path from.
  EXPECT_EQ(Render(tags),
            "VirtualMachine:vm-1{datacenter=DC One,datastore=ds,esx=,folder=/} "
            "VirtualMachine:vm-2{datacenter=DC Two,datastore=ds,esx=,folder=/web} "
            "VirtualMachine:vm-3{datacenter=DC Two,datastore=ds,esx=,folder=/web} "
            "VirtualMachine:vm-4{datastore=ds,esx=} "
            "VirtualMachine:vm-5{datacenter=DC One,datastore=ds,esx=,folder=/} "
            "VirtualMachine:vm-6{datastore=ds,esx=} "
            "VirtualMachine:vm-7{datacenter=DC One,datastore=ds,esx=}");
}

TEST(SummariesTest, NoHostsDiscovered) {
  const Maps maps = Build({}, {VmSummary("vm-1", "a", "[ds] a", "host-21")}, {}, {});
  EXPECT_EQ(maps.host_summary, "");
  EXPECT_EQ(maps.host_extra_metrics, "");
  EXPECT_EQ(maps.vm_summary, "VirtualMachine:vm-1{datastore=ds,esx=}");
}

// The later record replaces the earlier one whole instead of being merged into it: the 4 threads
// of "first" are gone because "second" has no count. The machine's esx follows the name that won.
TEST(SummariesTest, RepeatedReferenceKeepsLastRecord) {
  const Maps maps =
      Build({HostSummary("host-21", "first", 4), HostSummary("host-21", "second", std::nullopt)},
            {VmSummary("vm-1", "a", "[old] a", "host-21"), VmSummary("vm-1", "a", "[new] a", "host-21")}, {}, {});
  EXPECT_EQ(maps.host_summary, "HostSystem:host-21{name=second}");
  EXPECT_EQ(maps.host_extra_metrics, "HostSystem:host-21{}");
  EXPECT_EQ(maps.vm_summary, "VirtualMachine:vm-1{datastore=new,esx=second}");
}

// The 16-bit count is widened on its way into the fields; -2 has to stay -2 and not turn into
// 65534.
TEST(SummariesTest, NegativeThreadCountWidenedWithSign) {
  const Maps maps = Build({HostSummary("host-1", "h", -2)}, {}, {}, {});
  EXPECT_EQ(maps.host_extra_metrics, "HostSystem:host-1{cpu_corecount_total=-2}");
}

// Clusters, pools, datastores and datacenters: the tag "datacenter" of the view that listed them (a
// datacenter's own name, also its name), their chosen values as the keep functions took them, and the names
// retrieval's names.
TEST(SummariesTest, CommonRecordOfTheOtherTypes) {
  const MoRef dc1{"Datacenter", "datacenter-2"}, dc2{"Datacenter", "datacenter-9"};
  const MoRef ds{"Datastore", "datastore-5"}, cluster{"ClusterComputeResource", "domain-c7"},
      pool{"ResourcePool", "resgroup-8"}, unlisted{"Datastore", "datastore-6"}, vm{"VirtualMachine", "vm-1"};
  const auto with = [](MoRef obj, std::vector<vim::ObjectProperty> properties) {
    vim::ObjectRecord record;
    record.obj = std::move(obj);
    record.properties = std::move(properties);
    return record;
  };
  testing::LogCapture capture(/*debug=*/false);
  Kept kept;
  kept.datacenters = {{dc1, {"DC One", {}}}, {dc2, {"DC Two", {}}}};
  // unlisted has no entry here, and neither have the datacenters, whose tag comes from their own
  // record in kept.datacenters.
  kept.datacenterOf = {{ds, dc1}, {cluster, dc1}, {pool, dc2}, {vm, dc1}};
  std::vector<vim::ObjectRecord> datastores = {with(ds, {{"summary.freeSpace", std::int64_t{250}}}),
                                               with(unlisted, {})};
  KeepProperties(datastores, capture.log(), kept);
  std::vector<vim::ObjectRecord> clusters = {with(cluster, {{"summary.numHosts", std::int64_t{3}}})};
  KeepClusters(clusters, capture.log(), kept);
  std::vector<vim::ObjectRecord> pools = {with(pool, {})};
  KeepPools(pools, capture.log(), kept);
  std::vector<vim::ObjectRecord> datacenters = {with(dc1, {{"overallStatus", std::string("green")}})};
  KeepProperties(datacenters, capture.log(), kept);
  std::vector<vim::ObjectRecord> vms = {with(vm, {})};
  KeepVms(vms, capture.log(), kept);

  // The list holds all seven objects but the names just five: the two datacenters take theirs from
  // kept.datacenters. No property record was kept for dc2, so being listed is enough to be in the
  // inventory.
  const Inventory inventory = InventoryOf(std::move(kept), {vm, ds, cluster, pool, unlisted, dc1, dc2},
                                          {{ds, "DS 1"}, {cluster, "C1"}, {pool, "gold"}, {unlisted, "x"}, {vm, "web"}});
  const auto shown = [&](const MoRef& obj) {
    const ObjectInfo& object = inventory.objects.at(obj);
    std::string out = object.name + " {";
    for (const auto& [key, value] : object.tags) out += std::string(key) + "=" + std::string(value) + ";";
    out += "}";
    for (const vim::ObjectProperty& property : object.properties) out += " " + property.path;
    return out;
  };
  EXPECT_EQ(shown(ds), "DS 1 {datacenter=DC One;} summary.freeSpace");
  EXPECT_EQ(shown(cluster), "C1 {datacenter=DC One;} summary.numHosts");
  EXPECT_EQ(shown(pool), "gold {datacenter=DC Two;}");
  EXPECT_EQ(shown(unlisted), "x {}") << "no view listed it";
  EXPECT_EQ(shown(dc1), "DC One {datacenter=DC One;} overallStatus");
  EXPECT_EQ(shown(dc2), "DC Two {datacenter=DC Two;}");
  // A machine keeps its own tags: its "datacenter" is the tag source's, off here.
  EXPECT_EQ(shown(vm), "web {datastore=;esx=;}");
  // Objects that were both kept and listed are not counted twice.
  EXPECT_EQ(inventory.objects.size(), 7u);
}

}  // namespace
}  // namespace vcharvest::vcenter
