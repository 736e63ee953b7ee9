#include "vim/internal/object_rules.h"

#include <algorithm>
#include <array>
#include <string>
#include <utility>

namespace vcharvest::vim {
namespace internal {
namespace {

bool ReadName(Decoding& decoding, const xml::Element& val, std::string& name) {
  return decoding.ExpectType(xml::Space::kXsd, "string") && decoding.Value(val, name);
}

// VirtualMachineSummary: its config part and runtime.host.
constexpr std::array<Field<VirtualMachineConfigSummary>, 14> kVmConfigFields{{
    {"name", &ReadMember<&VirtualMachineConfigSummary::name>},
    {"template", &ReadMember<&VirtualMachineConfigSummary::template_>},
    {"vmPathName", &ReadMember<&VirtualMachineConfigSummary::vmPathName>},
    {"memorySizeMB", &ReadMember<&VirtualMachineConfigSummary::memorySizeMB>},
    {"cpuReservation", &ReadMember<&VirtualMachineConfigSummary::cpuReservation>},
    {"memoryReservation", &ReadMember<&VirtualMachineConfigSummary::memoryReservation>},
    {"numCpu", &ReadMember<&VirtualMachineConfigSummary::numCpu>},
    {"numEthernetCards", &ReadMember<&VirtualMachineConfigSummary::numEthernetCards>},
    {"numVirtualDisks", &ReadMember<&VirtualMachineConfigSummary::numVirtualDisks>},
    {"uuid", &ReadMember<&VirtualMachineConfigSummary::uuid>},
    {"instanceUuid", &ReadMember<&VirtualMachineConfigSummary::instanceUuid>},
    {"guestId", &ReadMember<&VirtualMachineConfigSummary::guestId>},
    {"guestFullName", &ReadMember<&VirtualMachineConfigSummary::guestFullName>},
    {"annotation", &ReadMember<&VirtualMachineConfigSummary::annotation>},
}};

constexpr std::array<Field<VirtualMachineSummary>, 1> kVmRuntimeFields{{
    {"host", &ReadMember<&VirtualMachineSummary::runtimeHost>},
}};

constexpr std::array<Field<VirtualMachineSummary>, 2> kVmSummaryFields{{
    {"config",
     [](Decoding& decoding, const xml::Element& element, VirtualMachineSummary& summary) {
       return ReadObject<kVmConfigFields>(decoding, element, "VirtualMachineConfigSummary", summary.config);
     }},
    {"runtime",
     [](Decoding& decoding, const xml::Element& element, VirtualMachineSummary& summary) {
       return ReadObject<kVmRuntimeFields>(decoding, element, "VirtualMachineRuntimeInfo", summary);
     }},
}};

constexpr std::array<PropertyRule<ObjectRecord>, 1> kVmRules{{
    {"summary",
     [](Decoding& decoding, const xml::Element& val, ObjectRecord& record) {
       return ReadObject<kVmSummaryFields>(decoding, val, "VirtualMachineSummary", record.vmSummary);
     }},
}};

// HostListSummary: config.name and the hardware's CPU counts. The rest, mostly sensor readings, is passed
// over without being kept.
constexpr std::array<Field<HostListSummary>, 1> kHostConfigFields{{
    {"name", &ReadMember<&HostListSummary::configName>},
}};

constexpr std::array<Field<HostListSummary>, 2> kHostHardwareFields{{
    {"numCpuCores", &ReadMember<&HostListSummary::numCpuCores>},
    {"numCpuThreads", &ReadMember<&HostListSummary::numCpuThreads>},
}};

constexpr std::array<Field<HostListSummary>, 2> kHostSummaryFields{{
    {"config",
     [](Decoding& decoding, const xml::Element& element, HostListSummary& summary) {
       return ReadObject<kHostConfigFields>(decoding, element, "HostConfigSummary", summary);
     }},
    {"hardware",
     [](Decoding& decoding, const xml::Element& element, HostListSummary& summary) {
       return ReadObject<kHostHardwareFields>(decoding, element, "HostHardwareSummary", summary);
     }},
}};

constexpr std::array<PropertyRule<ObjectRecord>, 1> kHostRules{{
    {"summary",
     [](Decoding& decoding, const xml::Element& val, ObjectRecord& record) {
       return ReadObject<kHostSummaryFields>(decoding, val, "HostListSummary", record.hostSummary);
     }},
}};

// ResourceConfigSpec: the limits of its allocations, absent when the allocation or its limit is.
constexpr std::array<Field<std::optional<std::int64_t>>, 1> kAllocationFields{{
    {"limit", [](Decoding& decoding, const xml::Element& element,
                 std::optional<std::int64_t>& limit) { return decoding.Value(element, limit); }},
}};

constexpr std::array<Field<ObjectRecord>, 2> kPoolConfigFields{{
    {"cpuAllocation",
     [](Decoding& decoding, const xml::Element& element, ObjectRecord& pool) {
       return ReadObject<kAllocationFields>(decoding, element, "ResourceAllocationInfo", pool.cpuAllocationLimit);
     }},
    {"memoryAllocation",
     [](Decoding& decoding, const xml::Element& element, ObjectRecord& pool) {
       return ReadObject<kAllocationFields>(decoding, element, "ResourceAllocationInfo", pool.memoryAllocationLimit);
     }},
}};

constexpr std::array<PropertyRule<ObjectRecord>, 3> kPoolRules{{
    {"name",
     [](Decoding& decoding, const xml::Element& val, ObjectRecord& pool) { return ReadName(decoding, val, pool.name); }},
    {"config",
     [](Decoding& decoding, const xml::Element& val, ObjectRecord& pool) {
       return ReadObject<kPoolConfigFields>(decoding, val, "ResourceConfigSpec", pool);
     }},
    {"vm",
     [](Decoding& decoding, const xml::Element& val, ObjectRecord& pool) {
       pool.vm.clear();
       return ReadReferenceArray(decoding, val, pool.vm);
     }},
}};

// ClusterConfigInfo: the keys of its DAS entries.
constexpr std::array<Field<ClusterDasVmConfig>, 1> kDasVmConfigFields{{
    {"key", &ReadMember<&ClusterDasVmConfig::key>, Occurs::kRequired},
}};

constexpr std::array<Field<ClusterConfiguration>, 1> kClusterConfigFields{{
    {"dasVmConfig",
     [](Decoding& decoding, const xml::Element& element, ClusterConfiguration& configuration) {
       return ReadObject<kDasVmConfigFields>(decoding, element, "ClusterDasVmConfigInfo", configuration.dasVmConfig.emplace_back());
     },
     Occurs::kEach},
}};

constexpr std::array<PropertyRule<ObjectRecord>, 2> kClusterRules{{
    {"name",
     [](Decoding& decoding, const xml::Element& val, ObjectRecord& cluster) {
       return ReadName(decoding, val, cluster.name);
     }},
    {"configuration",
     [](Decoding& decoding, const xml::Element& val, ObjectRecord& cluster) {
       cluster.configuration.dasVmConfig.clear();
       return ReadObject<kClusterConfigFields>(decoding, val, "ClusterConfigInfo", cluster.configuration);
     }},
}};

constexpr std::array<PropertyRule<ObjectName>, 1> kNameRules{{
    {"name",
     [](Decoding& decoding, const xml::Element& val, ObjectName& object) {
       return ReadName(decoding, val, object.name);
     }},
}};

// The vim25 managed object types that derive from ManagedEntity.
constexpr std::array<std::string_view, 16> kManagedEntityTypes{{
    "ClusterComputeResource",
    "ComputeResource",
    "Datacenter",
    "Datastore",
    "DistributedVirtualPortgroup",
    "DistributedVirtualSwitch",
    "Folder",
    "HostSystem",
    "Network",
    "OpaqueNetwork",
    "ResourcePool",
    "StoragePod",
    "VirtualApp",
    "VirtualMachine",
    "VmwareDistributedVirtualSwitch",
    "ManagedEntity",
}};

}  // namespace

Result<std::vector<ObjectRecord>> DecodeObjects(std::string_view body, const ObjectRules& rules) {
  return DecodeObjectContents(body, rules.rules);
}

Result<std::vector<ObjectName>> DecodeNames(std::string_view body) {
  Result<std::vector<ObjectName>> names = DecodeObjectContents(body, std::span<const PropertyRule<ObjectName>>(kNameRules));
  if (!names.ok()) return names;
  for (std::size_t i = 0; i < names->size(); ++i) {
    const MoRef& obj = (*names)[i].obj;
    if (std::find(kManagedEntityTypes.begin(), kManagedEntityTypes.end(), obj.type) == kManagedEntityTypes.end()) {
      std::string path = "RetrievePropertiesResponse/returnval[" + std::to_string(i + 1) + "]/obj";
      std::string text = path + ": " + xml::Quoted(obj.type) + " is not a managed entity type";
      return Error::Decode(std::move(text), std::move(path));
    }
  }
  return names;
}

}  // namespace internal

const ObjectRules kVirtualMachineRules{internal::kVmRules};
const ObjectRules kHostSystemRules{internal::kHostRules};
const ObjectRules kResourcePoolRules{internal::kPoolRules};
const ObjectRules kClusterRules{internal::kClusterRules};

}  // namespace vcharvest::vim
