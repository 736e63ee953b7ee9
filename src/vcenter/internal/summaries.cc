#include "vcenter/internal/summaries.h"

#include <charconv>
#include <iterator>
#include <string>
#include <utility>

#include "vcenter/internal/dump.h"
#include "vcenter/tag_values.h"

namespace vcharvest::vcenter {
namespace {

constexpr std::string_view kVmIdLine = "--VM ID - you should see every VM ID here--";

void AddIfNamed(const RefMap<std::string>& relation, const MoRef& vm, std::string_view key, TagDraft& tags) {
  auto found = relation.find(vm);
  if (found != relation.end() && !found->second.empty()) tags.Set(key, found->second);
}

// "cluster": the name of the host's parent when that is a cluster; a standalone host's is no cluster.
const std::string* ClusterOf(const Kept& kept, const MoRef& host_parent) {
  if (host_parent.type != "ClusterComputeResource") return nullptr;
  auto name = kept.clusterNames.find(host_parent);
  return name == kept.clusterNames.end() ? nullptr : &name->second;
}

void SetClusterTag(const std::string* cluster, TagDraft& tags) {
  if (cluster != nullptr) SetTag(tags, "cluster", *cluster);
}

// The datacenter whose view listed `obj`; none when it is not known.
const DatacenterRecord* DatacenterOf(const Kept& kept, const MoRef& obj) {
  auto datacenter = kept.datacenterOf.find(obj);
  if (datacenter == kept.datacenterOf.end()) return nullptr;
  auto record = kept.datacenters.find(datacenter->second);
  return record == kept.datacenters.end() ? nullptr : &record->second;
}

// DatacenterOf for the objects of one row in turn: most follow one of the same datacenter, whose record is
// then not looked up again.
class DatacenterLookup {
 public:
  explicit DatacenterLookup(const Kept& kept) : kept_(kept) {}

  const DatacenterRecord* Of(const MoRef& obj) {
    auto datacenter = kept_.datacenterOf.find(obj);
    if (datacenter == kept_.datacenterOf.end()) return nullptr;
    if (last_ == nullptr || *last_ != datacenter->second) {
      last_ = &datacenter->second;
      auto record = kept_.datacenters.find(*last_);
      record_ = record == kept_.datacenters.end() ? nullptr : &record->second;
    }
    return record_;
  }

 private:
  const Kept& kept_;
  const MoRef* last_ = nullptr;  // the datacenter of the object asked last
  const DatacenterRecord* record_ = nullptr;
};

// Folder paths, each made once for the many machines of a folder. A path stays valid until the next Of.
class FolderPaths {
 public:
  explicit FolderPaths(const FolderRecords& folders) : folders_(folders) {}

  const std::optional<std::string>& Of(const MoRef& vm_folder, const MoRef& folder) {
    auto [found, added] = paths_.try_emplace(folder);
    Path& path = found->second;
    if (added || path.vm_folder != vm_folder) {
      path.vm_folder = vm_folder;
      path.path = FolderPath(folders_, vm_folder, folder);
    }
    return path.path;
  }

 private:
  struct Path {
    MoRef vm_folder;  // the VM folder the path leads to
    std::optional<std::string> path;
  };
  const FolderRecords& folders_;
  RefMap<Path> paths_;
};

// "folder": the machine's folder path below the VM folder of `datacenter`, whose view listed it.
void SetFolderTag(const DatacenterRecord* datacenter, const VmRecord& vm, FolderPaths& paths, TagDraft& tags) {
  if (datacenter == nullptr) return;
  if (const std::optional<std::string>& path = paths.Of(datacenter->vmFolder, vm.folder)) SetTag(tags, "folder", *path);
}

// The tags of machines and hosts alike: "moid", "datacenter" and the custom attributes.
void SetSourceTags(const Kept& kept, const MoRef& obj, const DatacenterRecord* datacenter,
                   const std::vector<vim::CustomFieldValue>& values, TagDraft& tags, Inventory& inventory) {
  if (kept.plan.moid) SetTag(tags, "moid", obj.value);
  if (kept.plan.datacenter && datacenter != nullptr) SetTag(tags, "datacenter", datacenter->name);
  if (kept.attributes) kept.attributes->Tag(obj.type, values, tags, inventory.left_out_attributes);
}

// A pool without that allocation, or an allocation without a limit, has nothing to show.
void PrintLimit(Log& log, const std::optional<std::int64_t>& limit) {
  if (limit) {
    log.out.Println(*limit);
  } else {
    log.out.Println("(no limit)");
  }
}

// The chosen paths' values of an object of a row without tags of its own, when its retrieval asked any.
void KeepChosen(vim::ObjectRecord& record, Kept& kept) {
  if (!record.properties.empty()) kept.properties.insert_or_assign(record.obj, std::move(record.properties));
}

// The common record of a measured object of a row without tags of its own: the tag "datacenter" (of the
// view that listed it; a datacenter's own name, which is its name too) and its chosen values.
void SetCommonRecord(const Kept& kept, const MoRef& obj, ObjectInfo& object) {
  TagDraft tags(object.tags);
  if (auto own = kept.datacenters.find(obj); own != kept.datacenters.end()) {
    object.name = own->second.name;
    SetTag(tags, "datacenter", own->second.name);
  } else if (const DatacenterRecord* datacenter = DatacenterOf(kept, obj)) {
    SetTag(tags, "datacenter", datacenter->name);
  }
  object.tags = tags.Make();
  if (auto values = kept.properties.find(obj); values != kept.properties.end()) object.properties = values->second;
}

}  // namespace

void WriteConfigSummaryLine(const vim::VirtualMachineConfigSummary& config, std::string& line) {
  line.assign(config.name);
  const auto add = [&line](std::string_view field) {
    line.push_back(' ');
    line.append(field);
  };
  add(config.template_ ? "true" : "false");
  add(config.vmPathName);
  for (std::int32_t number : {config.memorySizeMB, config.cpuReservation, config.memoryReservation, config.numCpu,
                              config.numEthernetCards, config.numVirtualDisks}) {
    char digits[16];
    add(std::string_view(digits, std::to_chars(digits, std::end(digits), number).ptr));
  }
  for (const std::string* field :
       {&config.uuid, &config.instanceUuid, &config.guestId, &config.guestFullName, &config.annotation}) {
    add(*field);
  }
}

std::string ConfigSummaryLine(const vim::VirtualMachineConfigSummary& config) {
  std::string line;
  WriteConfigSummaryLine(config, line);
  return line;
}

std::string DatastoreOf(std::string_view config_summary_line) {
  const std::string_view line = config_summary_line;
  // The lazy match from the leftmost "[" that a "]" closes before any line feed; bytes are compared as
  // bytes, so UTF-8 text and bytes that are no UTF-8 pass alike.
  for (std::size_t open = line.find('['); open != std::string_view::npos; open = line.find('[', open + 1)) {
    const std::size_t end = line.find_first_of("]\n", open + 1);
    if (end == std::string_view::npos) return "";
    if (line[end] == '\n') continue;
    std::string datastore;
    for (char c : line.substr(open + 1, end - open - 1)) {
      if (c != '[') datastore.push_back(c);
    }
    return datastore;
  }
  return "";
}

void KeepVms(std::vector<vim::ObjectRecord>& records, Log&, Kept& kept) {
  const TagPlan& plan = kept.plan;
  std::vector<VmRecord>& page = kept.vms.emplace_back();
  page.reserve(records.size());
  std::string line;  // one line's room for the page
  for (vim::ObjectRecord& vm : records) {
    WriteConfigSummaryLine(vm.vmSummary.config, line);
    VmRecord& record = page.emplace_back(VmRecord{vm.obj, DatastoreOf(line), vm.vmSummary.runtimeHost});
    if (plan.folder) record.folder = std::move(vm.parent);
    if (plan.guest) record.guest = std::move(vm.vmSummary.config.guestId);
    if (!plan.attributes.empty()) record.customValue = std::move(vm.customValue);
    record.properties = std::move(vm.properties);
  }
}

void KeepHosts(std::vector<vim::ObjectRecord>& records, Log&, Kept& kept) {
  const TagPlan& plan = kept.plan;
  for (vim::ObjectRecord& host : records) {
    HostRecord& record = kept.hosts.emplace_back(
        HostRecord{host.obj, std::move(host.hostSummary.configName), host.hostSummary.numCpuThreads});
    if (plan.cluster) record.parent = std::move(host.parent);
    if (!plan.attributes.empty()) record.customValue = std::move(host.customValue);
    record.properties = std::move(host.properties);
  }
}

void KeepFolders(std::vector<vim::ObjectRecord>& records, Log&, Kept& kept) {
  for (vim::ObjectRecord& folder : records) {
    kept.folders.insert_or_assign(folder.obj, FolderRecord{std::move(folder.name), std::move(folder.parent)});
  }
}

void KeepPools(std::vector<vim::ObjectRecord>& records, Log& log, Kept& kept) {
  for (vim::ObjectRecord& pool : records) {
    if (log.debug) {
      log.out.Println("---resourcepool name - you should see every resourcepool here (+VMs inside)----");
      log.out.Println(pool.name);
      PrintLimit(log, pool.memoryAllocationLimit);
      PrintLimit(log, pool.cpuAllocationLimit);
    }
    for (const MoRef& vm : pool.vm) {
      if (log.debug) {
        log.out.Println(kVmIdLine);
        log.out.Println(vm.ToString());
      }
      kept.vmToPool[vm] = pool.name;
    }
    KeepChosen(pool, kept);
  }
}

void KeepClusters(std::vector<vim::ObjectRecord>& records, Log& log, Kept& kept) {
  for (vim::ObjectRecord& cluster : records) {
    const std::vector<vim::ClusterDasVmConfig>& das = cluster.configuration.dasVmConfig;
    if (log.debug) {
      log.out.Println("---cluster name - you should see every cluster here---");
      log.out.Println(cluster.name);
      log.out.Println(
          "You should see the cluster object, clsuter configuration object, and cluster configuration dasvmconfig "
          "which should contain all VMs");
      log.out.Raw(DumpCluster(cluster));
      log.out.Raw(DumpClusterConfiguration(cluster.configuration));
      log.out.Raw(DumpDasVmConfig(das));
    }
    for (const vim::ClusterDasVmConfig& entry : das) {
      if (log.debug) {
        log.out.Println(kVmIdLine);
        log.out.Println(entry.key.value);
      }
      kept.vmToCluster[entry.key] = cluster.name;
    }
    if (kept.plan.cluster) kept.clusterNames.insert_or_assign(cluster.obj, cluster.name);
    KeepChosen(cluster, kept);
  }
}

void KeepProperties(std::vector<vim::ObjectRecord>& records, Log&, Kept& kept) {
  for (vim::ObjectRecord& record : records) KeepChosen(record, kept);
}

void VmTags(Kept& kept, Inventory& inventory) {
  const TagPlan& plan = kept.plan;
  // What a machine takes from its host, found once per host.
  struct HostPart {
    const std::string* name;
    const std::string* cluster;
  };
  RefMap<HostPart> hosts;
  for (const HostRecord& host : kept.hosts) {
    hosts.insert_or_assign(host.obj, HostPart{&host.name, plan.cluster ? ClusterOf(kept, host.parent) : nullptr});
  }
  FolderPaths folder_paths(kept.folders);
  DatacenterLookup datacenters(kept);
  TagDraft tags;
  for (std::vector<VmRecord>& page : kept.vms) {
    for (VmRecord& vm : page) {
      tags.Set("datastore", vm.datastore);
      AddIfNamed(kept.vmToCluster, vm.obj, "cluster", tags);
      AddIfNamed(kept.vmToPool, vm.obj, "respool", tags);
      auto host = vm.host ? hosts.find(*vm.host) : hosts.end();
      tags.Set("esx", host == hosts.end() ? std::string_view() : *host->second.name);
      if (plan.cluster) {
        // Every machine of a cluster, through its host, in place of the HA list's few.
        tags.Erase("cluster");
        if (host != hosts.end()) SetClusterTag(host->second.cluster, tags);
      }
      // Looked up once for both tags that need it.
      const DatacenterRecord* datacenter = plan.datacenter || plan.folder ? datacenters.Of(vm.obj) : nullptr;
      if (plan.folder) SetFolderTag(datacenter, vm, folder_paths, tags);
      if (plan.guest) SetTag(tags, "guest", vm.guest);
      SetSourceTags(kept, vm.obj, datacenter, vm.customValue, tags, inventory);
      ObjectInfo& object = inventory.objects[vm.obj];
      object.tags = tags.Make();
      object.properties = std::move(vm.properties);
    }
    // The page's records are done with: their room goes back before the next page's objects are made.
    std::vector<VmRecord>().swap(page);
  }
}

void HostTags(Kept& kept, Inventory& inventory) {
  TagDraft tags;
  for (HostRecord& host : kept.hosts) {
    ObjectInfo& object = inventory.objects[host.obj];
    tags.Set("name", host.name);
    if (kept.plan.cluster) SetClusterTag(ClusterOf(kept, host.parent), tags);
    const DatacenterRecord* datacenter = kept.plan.datacenter ? DatacenterOf(kept, host.obj) : nullptr;
    SetSourceTags(kept, host.obj, datacenter, host.customValue, tags, inventory);
    object.tags = tags.Make();
    object.fields.clear();
    if (host.numCpuThreads) object.fields.emplace_back("cpu_corecount_total", *host.numCpuThreads);
    object.properties = std::move(host.properties);
  }
}

Inventory InventoryOf(Kept&& kept, std::vector<MoRef> mors, std::vector<vim::ObjectName> names) {
  Inventory inventory;
  // The names first, so that their list is gone before the tags are made beside the kept records. The
  // names retrieval goes through the views, which list no datacenter: a datacenter's own name below
  // takes no name's place.
  for (vim::ObjectName& object : names) inventory.objects[std::move(object.obj)].name = std::move(object.name);
  std::vector<vim::ObjectName>().swap(names);
  for (const ObjectType& type : kObjectTypes) {
    if (type.tags != nullptr) type.tags(kept, inventory);
  }
  for (const MoRef& obj : mors) {
    const std::optional<std::size_t> row = FindObjectType(obj.type);
    if (row && kObjectTypes[*row].tags == nullptr) SetCommonRecord(kept, obj, inventory.objects[obj]);
  }
  inventory.mors = std::move(mors);
  return inventory;
}

}  // namespace vcharvest::vcenter
