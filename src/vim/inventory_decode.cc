#include "vim/inventory_decode.h"

#include <algorithm>
#include <array>
#include <span>
#include <string>
#include <utility>

#include "vim/internal/answer.h"

namespace vcharvest::vim::internal {
namespace {

constexpr std::string_view kResponse = "RetrievePropertiesResponse";

template <typename Record, std::size_t N>
Result<std::vector<Record>> Decode(OwnedAnswer answer, const std::array<PropertyRule<Record>, N>& rules) {
  pugi::xml_document doc;
  Result<pugi::xml_node> response = OpenResponseInPlace(doc, answer.text, kResponse);
  if (!response.ok()) return response.error();
  return DecodeObjectContents(*response, std::span<const PropertyRule<Record>>(rules));
}

// A property holding one data object of the vim25 type `type`, read by a field table.
template <typename Part, std::size_t N>
Status ReadObject(pugi::xml_node node, std::string_view path, std::string_view type,
                  const std::array<Field<Part>, N>& fields, Part& part) {
  if (Status status = ExpectVimType(node, type, path); !status.ok()) return status;
  return ReadFields(node, path, std::span<const Field<Part>>(fields), part);
}

Status ReadName(pugi::xml_node val, std::string_view path, std::string& name) {
  if (Status status = ExpectType(val, kXsdNamespace, "string", path); !status.ok()) return status;
  name = Text(val);
  return {};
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

constexpr std::array<Field<VirtualMachineSummary>, 2> kVmSummaryFields{{
    {"config",
     [](pugi::xml_node node, std::string_view path, VirtualMachineSummary& summary) {
       return ReadObject(node, path, "VirtualMachineConfigSummary", kVmConfigFields, summary.config);
     }},
    {"runtime",
     [](pugi::xml_node node, std::string_view path, VirtualMachineSummary& summary) -> Status {
       if (Status status = ExpectVimType(node, "VirtualMachineRuntimeInfo", path); !status.ok()) return status;
       pugi::xml_node host = Child(node, "host");
       if (!host) return {};
       Result<MoRef> ref = ReadMoRef(host, std::string(path) + "/host");
       if (!ref.ok()) return ref.error();
       summary.runtimeHost = std::move(*ref);
       return {};
     }},
}};

constexpr std::array<PropertyRule<ObjectSummary<VirtualMachineSummary>>, 1> kVmRules{{
    {"summary",
     [](const PropertyValue& property, ObjectSummary<VirtualMachineSummary>& record) {
       return ReadObject(property.val, property.path, "VirtualMachineSummary", kVmSummaryFields, record.summary);
     }},
}};

// HostListSummary: config.name and the hardware's CPU counts.
constexpr std::array<Field<HostListSummary>, 2> kHostSummaryFields{{
    {"config",
     [](pugi::xml_node node, std::string_view path, HostListSummary& summary) -> Status {
       if (Status status = ExpectVimType(node, "HostConfigSummary", path); !status.ok()) return status;
       if (pugi::xml_node name = Child(node, "name")) summary.configName = Text(name);
       return {};
     }},
    {"hardware",
     [](pugi::xml_node node, std::string_view path, HostListSummary& summary) -> Status {
       static constexpr std::array<Field<HostListSummary>, 2> kHardware{{
           {"numCpuCores", &ReadMember<&HostListSummary::numCpuCores>},
           {"numCpuThreads", &ReadMember<&HostListSummary::numCpuThreads>},
       }};
       return ReadObject(node, path, "HostHardwareSummary", kHardware, summary);
     }},
}};

constexpr std::array<PropertyRule<ObjectSummary<HostListSummary>>, 1> kHostRules{{
    {"summary",
     [](const PropertyValue& property, ObjectSummary<HostListSummary>& record) {
       return ReadObject(property.val, property.path, "HostListSummary", kHostSummaryFields, record.summary);
     }},
}};

// The limit of a ResourceAllocationInfo, absent when the allocation or its limit is.
Status ReadLimit(pugi::xml_node config, std::string_view config_path, std::string_view allocation_name,
                 std::optional<std::int64_t>& limit) {
  pugi::xml_node allocation = Child(config, allocation_name);
  if (!allocation) return {};
  const std::string path = std::string(config_path) + "/" + std::string(allocation_name);
  if (Status status = ExpectVimType(allocation, "ResourceAllocationInfo", path); !status.ok()) return status;
  pugi::xml_node node = Child(allocation, "limit");
  if (!node) return {};
  Result<std::int64_t> value = ReadInt64(node, path + "/limit");
  if (!value.ok()) return value.error();
  limit = *value;
  return {};
}

constexpr std::array<PropertyRule<ResourcePool>, 3> kPoolRules{{
    {"name", [](const PropertyValue& p, ResourcePool& pool) { return ReadName(p.val, p.path, pool.name); }},
    {"config",
     [](const PropertyValue& p, ResourcePool& pool) -> Status {
       if (Status status = ExpectVimType(p.val, "ResourceConfigSpec", p.path); !status.ok()) return status;
       if (Status status = ReadLimit(p.val, p.path, "cpuAllocation", pool.cpuAllocationLimit); !status.ok()) {
         return status;
       }
       return ReadLimit(p.val, p.path, "memoryAllocation", pool.memoryAllocationLimit);
     }},
    {"vm",
     [](const PropertyValue& p, ResourcePool& pool) -> Status {
       Result<std::vector<MoRef>> vms = ReadMoRefArray(p.val, p.path);
       if (!vms.ok()) return vms.error();
       pool.vm = std::move(*vms);
       return {};
     }},
}};

constexpr std::array<PropertyRule<ClusterComputeResource>, 2> kClusterRules{{
    {"name",
     [](const PropertyValue& p, ClusterComputeResource& cluster) { return ReadName(p.val, p.path, cluster.name); }},
    {"configuration",
     [](const PropertyValue& p, ClusterComputeResource& cluster) -> Status {
       if (Status status = ExpectVimType(p.val, "ClusterConfigInfo", p.path); !status.ok()) return status;
       std::size_t index = 0;
       for (pugi::xml_node entry : Children(p.val, "dasVmConfig")) {
         const std::string path = p.path + "/dasVmConfig[" + std::to_string(++index) + "]";
         if (Status status = ExpectVimType(entry, "ClusterDasVmConfigInfo", path); !status.ok()) return status;
         Result<pugi::xml_node> key = RequiredChild(entry, "key", path);
         if (!key.ok()) return key.error();
         Result<MoRef> ref = ReadMoRef(*key, path + "/key");
         if (!ref.ok()) return ref.error();
         cluster.configuration.dasVmConfig.push_back(ClusterDasVmConfig{std::move(*ref)});
       }
       return {};
     }},
}};

constexpr std::array<PropertyRule<ObjectName>, 1> kNameRules{{
    {"name", [](const PropertyValue& p, ObjectName& object) { return ReadName(p.val, p.path, object.name); }},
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

Result<std::vector<ObjectSummary<VirtualMachineSummary>>> DecodeVmSummaries(OwnedAnswer answer) {
  return Decode(std::move(answer), kVmRules);
}

Result<std::vector<ObjectSummary<HostListSummary>>> DecodeHostSummaries(OwnedAnswer answer) {
  return Decode(std::move(answer), kHostRules);
}

Result<std::vector<ResourcePool>> DecodeResourcePools(OwnedAnswer answer) {
  return Decode(std::move(answer), kPoolRules);
}

Result<std::vector<ClusterComputeResource>> DecodeClusters(OwnedAnswer answer) {
  return Decode(std::move(answer), kClusterRules);
}

Result<std::vector<ObjectName>> DecodeNames(OwnedAnswer answer) {
  Result<std::vector<ObjectName>> names = Decode(std::move(answer), kNameRules);
  if (!names.ok()) return names;
  for (std::size_t i = 0; i < names->size(); ++i) {
    const MoRef& obj = (*names)[i].obj;
    if (std::find(kManagedEntityTypes.begin(), kManagedEntityTypes.end(), obj.type) == kManagedEntityTypes.end()) {
      return Error(ErrorKind::kDecode, std::string(kResponse) + "/returnval[" + std::to_string(i + 1) + "]/obj: \"" +
                                           obj.type + "\" is not a managed entity type");
    }
  }
  return names;
}

Result<std::vector<ObjectSummary<VirtualMachineSummary>>> DecodeVmSummaries(std::string_view body) {
  return DecodeVmSummaries(OwnedAnswer{std::string(body)});
}

Result<std::vector<ObjectSummary<HostListSummary>>> DecodeHostSummaries(std::string_view body) {
  return DecodeHostSummaries(OwnedAnswer{std::string(body)});
}

Result<std::vector<ResourcePool>> DecodeResourcePools(std::string_view body) {
  return DecodeResourcePools(OwnedAnswer{std::string(body)});
}

Result<std::vector<ClusterComputeResource>> DecodeClusters(std::string_view body) {
  return DecodeClusters(OwnedAnswer{std::string(body)});
}

Result<std::vector<ObjectName>> DecodeNames(std::string_view body) {
  return DecodeNames(OwnedAnswer{std::string(body)});
}

}  // namespace vcharvest::vim::internal
