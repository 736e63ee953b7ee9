#include "vim/inventory_decode.h"

#include <algorithm>
#include <array>
#include <span>
#include <string>
#include <utility>

#include "vim/internal/decoding.h"

namespace vcharvest::vim::internal {
namespace {

template <typename Record, std::size_t N>
Result<std::vector<Record>> Decode(std::string_view body, const std::array<PropertyRule<Record>, N>& rules) {
  return DecodeObjectContents(body, std::span<const PropertyRule<Record>>(rules));
}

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

constexpr std::array<PropertyRule<ObjectSummary<VirtualMachineSummary>>, 1> kVmRules{{
    {"summary",
     [](Decoding& decoding, const xml::Element& val, ObjectSummary<VirtualMachineSummary>& record) {
       return ReadObject<kVmSummaryFields>(decoding, val, "VirtualMachineSummary", record.summary);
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

constexpr std::array<PropertyRule<ObjectSummary<HostListSummary>>, 1> kHostRules{{
    {"summary",
     [](Decoding& decoding, const xml::Element& val, ObjectSummary<HostListSummary>& record) {
       return ReadObject<kHostSummaryFields>(decoding, val, "HostListSummary", record.summary);
     }},
}};

// ResourceConfigSpec: the limits of its allocations, absent when the allocation or its limit is.
constexpr std::array<Field<std::optional<std::int64_t>>, 1> kAllocationFields{{
    {"limit", [](Decoding& decoding, const xml::Element& element,
                 std::optional<std::int64_t>& limit) { return decoding.Value(element, limit); }},
}};

constexpr std::array<Field<ResourcePool>, 2> kPoolConfigFields{{
    {"cpuAllocation",
     [](Decoding& decoding, const xml::Element& element, ResourcePool& pool) {
       return ReadObject<kAllocationFields>(decoding, element, "ResourceAllocationInfo", pool.cpuAllocationLimit);
     }},
    {"memoryAllocation",
     [](Decoding& decoding, const xml::Element& element, ResourcePool& pool) {
       return ReadObject<kAllocationFields>(decoding, element, "ResourceAllocationInfo", pool.memoryAllocationLimit);
     }},
}};

constexpr std::array<PropertyRule<ResourcePool>, 3> kPoolRules{{
    {"name",
     [](Decoding& decoding, const xml::Element& val, ResourcePool& pool) { return ReadName(decoding, val, pool.name); }},
    {"config",
     [](Decoding& decoding, const xml::Element& val, ResourcePool& pool) {
       return ReadObject<kPoolConfigFields>(decoding, val, "ResourceConfigSpec", pool);
     }},
    {"vm",
     [](Decoding& decoding, const xml::Element& val, ResourcePool& pool) {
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

constexpr std::array<PropertyRule<ClusterComputeResource>, 2> kClusterRules{{
    {"name",
     [](Decoding& decoding, const xml::Element& val, ClusterComputeResource& cluster) {
       return ReadName(decoding, val, cluster.name);
     }},
    {"configuration",
     [](Decoding& decoding, const xml::Element& val, ClusterComputeResource& cluster) {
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

Result<std::vector<ObjectSummary<VirtualMachineSummary>>> DecodeVmSummaries(std::string_view body) {
  return Decode(body, kVmRules);
}

Result<std::vector<ObjectSummary<HostListSummary>>> DecodeHostSummaries(std::string_view body) {
  return Decode(body, kHostRules);
}

Result<std::vector<ResourcePool>> DecodeResourcePools(std::string_view body) { return Decode(body, kPoolRules); }

Result<std::vector<ClusterComputeResource>> DecodeClusters(std::string_view body) {
  return Decode(body, kClusterRules);
}

Result<std::vector<ObjectName>> DecodeNames(std::string_view body) {
  Result<std::vector<ObjectName>> names = Decode(body, kNameRules);
  if (!names.ok()) return names;
  for (std::size_t i = 0; i < names->size(); ++i) {
    const MoRef& obj = (*names)[i].obj;
    if (std::find(kManagedEntityTypes.begin(), kManagedEntityTypes.end(), obj.type) == kManagedEntityTypes.end()) {
      std::string path = "RetrievePropertiesResponse/returnval[" + std::to_string(i + 1) + "]/obj";
      std::string text = path + ": " + QuotePeerText(obj.type) + " is not a managed entity type";
      return Error::Decode(std::move(text), std::move(path));
    }
  }
  return names;
}

}  // namespace vcharvest::vim::internal
