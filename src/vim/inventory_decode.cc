/*
 * Turns property retrieval answers of the vSphere API into typed inventory records for virtual
 * machines, hosts, resource pools, clusters and bare object names. Constant tables drive the work:
 * a rule table maps a property path to a reader for its value, and ReadObject takes a field table
 * for the elements nested inside. A public function picks the rule table for its record type and
 * hands it to the shared decoder, with either a whole body or one page. Whole-body functions
 * return a new vector, while page functions work on the caller's vector and token. Name decoding
 * also refuses objects whose type is not a managed entity.
 */
#include "vim/inventory_decode.h"

#include <algorithm>
#include <array>
#include <span>
#include <string>
#include <utility>

#include "vim/internal/decoding.h"

namespace vcharvest::vim::internal {
namespace {

// Record and N are deduced from the rule table, so choosing a table also fixes the result type.
// The array is passed on as a span, which lets tables of different lengths share one decoder call.
template <typename Record, std::size_t N>
Result<std::vector<Record>> Decode(std::string_view body, const std::array<PropertyRule<Record>, N>& rules) {
  return DecodeObjectContents(body, std::span<const PropertyRule<Record>>(rules));
}

// Paged counterpart of Decode. Records and token are filled through references and only the status
// is returned, so a caller can pass the same vector for page after page.
template <typename Record, std::size_t N>
Status DecodePage(const Page& page, const std::array<PropertyRule<Record>, N>& rules, std::vector<Record>& records,
                  std::string& token) {
  return DecodeObjectContentPage(page.body, page.response, std::span<const PropertyRule<Record>>(rules), records,
                                 token);
}

// Serves rules whose property value is itself a string, not an object with fields. The type check
// comes first and short-circuits, so a value of another type is never read into name.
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

// The record type here is the whole summary, because the runtime object has no struct of its own:
// its host goes straight into runtimeHost.
constexpr std::array<Field<VirtualMachineSummary>, 1> kVmRuntimeFields{{
    {"host", &ReadMember<&VirtualMachineSummary::runtimeHost>},
}};

constexpr std::array<Field<VirtualMachineSummary>, 2> kVmSummaryFields{{
    {"config",
     [](Decoding& decoding, const xml::Element& element, VirtualMachineSummary& summary) {
       // Descends into the config member, whose type is the one kVmConfigFields is written for.
       // The runtime reader below passes the summary itself instead.
       return ReadObject<kVmConfigFields>(decoding, element, "VirtualMachineConfigSummary", summary.config);
     }},
    {"runtime",
     [](Decoding& decoding, const xml::Element& element, VirtualMachineSummary& summary) {
       return ReadObject<kVmRuntimeFields>(decoding, element, "VirtualMachineRuntimeInfo", summary);
     }},
}};

// The whole summary, or the two parts of it a retrieval may name instead.
constexpr std::array<PropertyRule<ObjectSummary<VirtualMachineSummary>>, 3> kVmRules{{
    {"summary",
     [](Decoding& decoding, const xml::Element& val, ObjectSummary<VirtualMachineSummary>& record) {
       return ReadObject<kVmSummaryFields>(decoding, val, "VirtualMachineSummary", record.summary);
     }},
    {"summary.config",
     [](Decoding& decoding, const xml::Element& val, ObjectSummary<VirtualMachineSummary>& record) {
       // Uses the same field table as the config element inside a whole summary, so both forms of
       // retrieval fill the same members.
       return ReadObject<kVmConfigFields>(decoding, val, "VirtualMachineConfigSummary", record.summary.config);
     }},
    {"summary.runtime.host",
     [](Decoding& decoding, const xml::Element& val, ObjectSummary<VirtualMachineSummary>& record) {
       // The value is the reference itself, with no enclosing object for ReadObject to check, so
       // its type is checked here. The result lands in the same member that kVmRuntimeFields
       // fills.
       return decoding.ExpectVimType("ManagedObjectReference") && decoding.Value(val, record.summary.runtimeHost);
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

// Both readers pass the same summary on: the nested config and hardware objects are flattened into
// one HostListSummary.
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

constexpr std::array<PropertyRule<ObjectSummary<HostListSummary>>, 3> kHostRules{{
    {"summary",
     [](Decoding& decoding, const xml::Element& val, ObjectSummary<HostListSummary>& record) {
       return ReadObject<kHostSummaryFields>(decoding, val, "HostListSummary", record.summary);
     }},
    {"summary.config.name",
     [](Decoding& decoding, const xml::Element& val, ObjectSummary<HostListSummary>& record) {
       return ReadName(decoding, val, record.summary.configName);
     }},
    {"summary.hardware.numCpuThreads",
     [](Decoding& decoding, const xml::Element& val, ObjectSummary<HostListSummary>& record) {
       // The type must be xsd short; a value declared as xsd int, say, stops at the check and is
       // not read. This rule leaves numCpuCores untouched, as only the whole summary brings it.
       return decoding.ExpectType(xml::Space::kXsd, "short") && decoding.Value(val, record.summary.numCpuThreads);
     }},
}};

// ResourceConfigSpec: the limits of its allocations, absent when the allocation or its limit is.
constexpr std::array<Field<std::optional<std::int64_t>>, 1> kAllocationFields{{
    {"limit", [](Decoding& decoding, const xml::Element& element,
                 std::optional<std::int64_t>& limit) { return decoding.Value(element, limit); }},
}};

// The record of kAllocationFields is the optional limit itself, not the pool. One table can
// therefore serve both allocations, and the reader here decides which member receives the limit.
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

// Reads a limit that was retrieved by its own path, where the value is a bare xsd long. Limits
// inside a whole config go through kAllocationFields instead and reach the same members.
bool ReadLimit(Decoding& decoding, const xml::Element& val, std::optional<std::int64_t>& limit) {
  return decoding.ExpectType(xml::Space::kXsd, "long") && decoding.Value(val, limit);
}

constexpr std::array<PropertyRule<ResourcePool>, 5> kPoolRules{{
    {"name",
     [](Decoding& decoding, const xml::Element& val, ResourcePool& pool) { return ReadName(decoding, val, pool.name); }},
    {"config",
     [](Decoding& decoding, const xml::Element& val, ResourcePool& pool) {
       return ReadObject<kPoolConfigFields>(decoding, val, "ResourceConfigSpec", pool);
     }},
    {"vm",
     [](Decoding& decoding, const xml::Element& val, ResourcePool& pool) {
       // Starts from an empty list, so references held from before cannot remain beside those of
       // this value.
       pool.vm.clear();
       return ReadReferenceArray(decoding, val, pool.vm);
     }},
    {"config.cpuAllocation.limit",
     [](Decoding& decoding, const xml::Element& val, ResourcePool& pool) {
       return ReadLimit(decoding, val, pool.cpuAllocationLimit);
     }},
    {"config.memoryAllocation.limit",
     [](Decoding& decoding, const xml::Element& val, ResourcePool& pool) {
       return ReadLimit(decoding, val, pool.memoryAllocationLimit);
     }},
}};

// ClusterConfigInfo: the keys of its DAS entries.
constexpr std::array<Field<ClusterDasVmConfig>, 1> kDasVmConfigFields{{
    {"key", &ReadMember<&ClusterDasVmConfig::key>, Occurs::kRequired},
}};

constexpr std::array<Field<ClusterConfiguration>, 1> kClusterConfigFields{{
    {"dasVmConfig",
     [](Decoding& decoding, const xml::Element& element, ClusterConfiguration& configuration) {
       // The entry is appended first and then filled in place through the reference that
       // emplace_back returns. A failed read therefore leaves that entry in the vector, and the
       // caller has to go by the result.
       return ReadObject<kDasVmConfigFields>(decoding, element, "ClusterDasVmConfigInfo", configuration.dasVmConfig.emplace_back());
     },
     Occurs::kEach},
}};

// ArrayOfClusterDasVmConfigInfo, the value of configuration.dasVmConfig.
constexpr std::array<Field<ClusterConfiguration>, 1> kDasVmConfigArrayFields{{
    {"ClusterDasVmConfigInfo",
     [](Decoding& decoding, const xml::Element& element, ClusterConfiguration& configuration) {
       // Builds the same entries as kClusterConfigFields. Only the element name differs: items of
       // the array value are named after their type, while inside ClusterConfigInfo they carry the
       // property name dasVmConfig.
       return ReadObject<kDasVmConfigFields>(decoding, element, "ClusterDasVmConfigInfo", configuration.dasVmConfig.emplace_back());
     },
     Occurs::kEach},
}};

constexpr std::array<PropertyRule<ClusterComputeResource>, 3> kClusterRules{{
    {"name",
     [](Decoding& decoding, const xml::Element& val, ClusterComputeResource& cluster) {
       return ReadName(decoding, val, cluster.name);
     }},
    {"configuration",
     [](Decoding& decoding, const xml::Element& val, ClusterComputeResource& cluster) {
       // The entry readers only append, so the old entries must go first. With two entries present
       // and three in the value, the result is three, not five.
       cluster.configuration.dasVmConfig.clear();
       return ReadObject<kClusterConfigFields>(decoding, val, "ClusterConfigInfo", cluster.configuration);
     }},
    {"configuration.dasVmConfig",
     [](Decoding& decoding, const xml::Element& val, ClusterComputeResource& cluster) {
       // Cleared here as well, since both configuration rules fill this vector. If both are
       // applied to one cluster, the later one replaces the entries of the earlier instead of
       // listing them twice.
       cluster.configuration.dasVmConfig.clear();
       return ReadObject<kDasVmConfigArrayFields>(decoding, val, "ArrayOfClusterDasVmConfigInfo", cluster.configuration);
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

// Refuses an object of a type that is no managed entity among records[first...]; `path` leads to the
// object's 1-based place in its answer.
Status CheckManagedEntities(const std::vector<ObjectName>& records, std::size_t first, const std::string& path) {
  // Records before first are not checked again. When first equals the size, as after an answer
  // without objects, the loop does not run and the check succeeds.
  for (std::size_t i = first; i < records.size(); ++i) {
    const MoRef& obj = records[i].obj;
    // The match is exact and case-sensitive, so a subtype missing from the table is refused even
    // if it derives from a listed type.
    if (std::find(kManagedEntityTypes.begin(), kManagedEntityTypes.end(), obj.type) == kManagedEntityTypes.end()) {
      // The path has to end in an open bracket, which is closed here. With first at 100 and i at
      // 102, the place is 102 - 100 + 1 = 3 and the text ends in "[3]/obj".
      std::string at = path + std::to_string(i - first + 1) + "]/obj";
      // Built before the next statement moves from at, because the message begins with that same
      // path.
      std::string text = at + ": " + xml::Quoted(obj.type) + " is not a managed entity type";
      return Error::Decode(std::move(text), std::move(at));
    }
  }
  return {};
}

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
  // Kept in a local, unlike in the other whole-body functions, because the object types still have
  // to be checked.
  Result<std::vector<ObjectName>> names = Decode(body, kNameRules);
  // Must come before the dereference below: there is a vector to check only when decoding
  // succeeded.
  if (!names.ok()) return names;
  Status entities = CheckManagedEntities(*names, 0, "RetrievePropertiesResponse/returnval[");
  // A single object of a wrong type fails the whole call, and none of the names are returned.
  if (!entities.ok()) return entities.error();
  return names;
}

Status DecodeVmSummaryPage(const Page& page, std::vector<ObjectSummary<VirtualMachineSummary>>& records,
                           std::string& token) {
  // Shares its rule table with DecodeVmSummaries, so a property is read the same way whether the
  // answer comes whole or in pages.
  return DecodePage(page, kVmRules, records, token);
}

Status DecodeHostSummaryPage(const Page& page, std::vector<ObjectSummary<HostListSummary>>& records,
                             std::string& token) {
  return DecodePage(page, kHostRules, records, token);
}

Status DecodeResourcePoolPage(const Page& page, std::vector<ResourcePool>& records, std::string& token) {
  return DecodePage(page, kPoolRules, records, token);
}

Status DecodeClusterPage(const Page& page, std::vector<ClusterComputeResource>& records, std::string& token) {
  return DecodePage(page, kClusterRules, records, token);
}

Status DecodeNamePage(const Page& page, std::vector<ObjectName>& records, std::string& token) {
  // Has to be taken before decoding, as it marks where the records of this page begin.
  const std::size_t before = records.size();
  Status decoded = DecodePage(page, kNameRules, records, token);
  if (!decoded.ok()) return decoded;
  // Places are counted within the page: with 100 records held before, a bad object at index 103 is
  // reported as objects[4]. When this check fails, records and token stay as decoding left them,
  // so the caller must look at the status before using either.
  return CheckManagedEntities(records, before, std::string(page.response) + "/returnval/objects[");
}

}  // namespace vcharvest::vim::internal
