/*
 * Turns the property values of retrieved objects into members of ObjectRecord and ObjectName.
 * Constant tables pair a property path or element name with a function that reads it; the decoders
 * of decoding.h are handed the table of the object type and call the function whose path they
 * meet. Such a function checks the declared type, then stores a scalar or passes a nested table to
 * ReadObject, so that a whole property and the narrower paths into it end in the same members.
 * Where a rule has a second, plain reader, that one covers the usual spelling and the first takes
 * over whatever it refuses. Names are also checked for their object's type once decoded.
 */
#include "vim/internal/object_rules.h"

#include <algorithm>
#include <array>
#include <string>
#include <utility>

#include "vim/internal/property_values.h"

namespace vcharvest::vim {
namespace internal {
namespace {

// When the type check fails, && stops before Value, so `name` keeps what it held.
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

// The target is the summary itself and not a struct for the runtime part: runtime/host lands
// directly in runtimeHost.
constexpr std::array<Field<VirtualMachineSummary>, 1> kVmRuntimeFields{{
    {"host", &ReadMember<&VirtualMachineSummary::runtimeHost>},
}};

// The two parts differ in their target: config fills a struct of its own inside the summary,
// runtime writes to the summary it was given.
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

// For a val that is itself one reference. The type belongs to the vim25 namespace, hence
// ExpectVimType where ReadName asks for an XML Schema type.
bool ReadReference(Decoding& decoding, const xml::Element& val, MoRef& ref) {
  return decoding.ExpectVimType("ManagedObjectReference") && decoding.Value(val, ref);
}

// Every machine and host carries its values: a key and a value written plainly are taken where they stand
// (PeekPlainLeaf); any other form, and a key that does not parse, goes the general way, which reports it.
bool PlainFieldKey(CustomFieldValue& value, std::string_view text) { return xml::ParseInteger(text, value.key); }
// Any text is a valid value, so this one cannot refuse as PlainFieldKey can.
bool PlainFieldValue(CustomFieldValue& value, std::string_view text) {
  value.value.assign(text);
  return true;
}

// Each entry names two readers: ReadMember for the general way and, last, the one for a plainly
// written leaf. An entry without a value is allowed and keeps the empty text of a fresh
// CustomFieldValue.
constexpr std::array<Field<CustomFieldValue>, 2> kStringValueFields{{
    {"key", &ReadMember<&CustomFieldValue::key>, Occurs::kRequired, nullptr, xml::Space::kVim, &PlainFieldKey},
    {"value", &ReadMember<&CustomFieldValue::value>, Occurs::kOptional, nullptr, xml::Space::kVim, &PlainFieldValue},
}};

// A CustomFieldValue element: a CustomFieldStringValue is kept, any other kind passed over.
bool ReadCustomValue(Decoding& decoding, const xml::Element& element, std::vector<CustomFieldValue>& values) {
  // An absent type and a failed lookup both come back as nullopt, so failed() has to be asked
  // before a missing type is taken as a kind to pass over.
  std::optional<xml::Name> type = decoding.Type();
  if (decoding.failed()) return false;
  if (!type || type->space != xml::Space::kVim || type->local != "CustomFieldStringValue") {
    // Skip consumes the element up to its end tag; returning true without it would leave the
    // reader inside the element instead of at its next sibling.
    return decoding.reader().Skip(element);
  }
  // Room for two values at once, as growing one by one would reach in two steps: objects seldom carry
  // just one, and more room than growth gives would be held for every object of the pass.
  if (values.empty()) values.reserve(2);
  // ReadFields rather than ReadObject, as the type was already checked above. The entry is
  // appended before it is read, so after a failure the vector can end in a half-filled one.
  return ReadFields<kStringValueFields>(decoding, element, values.emplace_back());
}

// Occurs::kEach because the element repeats: every occurrence gets the same vector, and
// ReadCustomValue appends to it or passes the element over.
constexpr std::array<Field<std::vector<CustomFieldValue>>, 1> kCustomValueArrayFields{{
    {"CustomFieldValue", &ReadCustomValue, Occurs::kEach},
}};

// The general way for a parent, used by the rules when ReadPlainParent refuses the form.
bool ReadParent(Decoding& decoding, const xml::Element& val, ObjectRecord& record) {
  return ReadReference(decoding, val, record.parent);
}

// A parent written plainly, as every machine's and host's is when tags ask for it: its type attribute and
// its value.
bool ReadPlainParent(xml::PlainScan& scan, ObjectRecord& record) {
  const std::optional<std::string_view> type = scan.StartTagWithAttribute("val", "type", "ManagedObjectReference");
  if (!type) return false;
  const std::optional<std::string_view> value = scan.TextAndEndTag("val");
  if (!value) return false;
  // Both parts are stored only after the whole form has matched, so a refusal leaves record.parent
  // as it was for ReadParent.
  record.parent.type.assign(*type);
  record.parent.value.assign(*value);
  return true;
}

bool ReadCustomValues(Decoding& decoding, const xml::Element& val, ObjectRecord& record) {
  // ReadCustomValue only appends. If the plain reader took two values and then gave up at a third
  // of another kind, the val is read again from its start, and without this the first two would be
  // there twice.
  record.customValue.clear();
  return ReadObject<kCustomValueArrayFields>(decoding, val, "ArrayOfCustomFieldValue", record.customValue);
}

// The values written plainly: only string values, each its key and then its text (or no text), the key
// one that parses as ReadCustomValues parses it. Any other form is left to ReadCustomValues, which clears
// what was read here.
bool ReadPlainCustomValues(xml::PlainScan& scan, ObjectRecord& record) {
  if (!scan.TypedStartTag("val", "ArrayOfCustomFieldValue")) return false;
  std::vector<CustomFieldValue>& values = record.customValue;
  values.clear();
  // Ends at the first thing that is not a string value, whether that is the end of val or an
  // element of another kind; the return below tells the two apart.
  while (scan.StartTagOfType("CustomFieldValue", "CustomFieldStringValue")) {
    const std::optional<std::string_view> key = scan.Leaf("key");
    std::int32_t number = 0;
    if (!key || !xml::ParseInteger(*key, number)) return false;
    // No value is not a refusal: a key followed at once by the end tag gives an empty text. A
    // value in some other form is caught by the end tag check that follows.
    const std::optional<std::string_view> text = scan.Leaf("value");
    if (!scan.EndTag("CustomFieldValue")) return false;
    // As ReadCustomValue reserves.
    if (values.empty()) values.reserve(2);
    // Appended only once the end tag has matched, so each entry here is complete. The text is
    // copied into a string of its own.
    values.push_back({number, std::string(text.value_or(std::string_view()))});
  }
  // False when the loop stopped at anything but the end of val, which hands the whole val to
  // ReadCustomValues.
  return scan.EndTag("val");
}

// The whole summary, or the two parts of it a retrieval may name instead; the labels' paths.
constexpr std::array<PropertyRule<ObjectRecord>, 5> kVmRules{{
    {"summary",
     [](Decoding& decoding, const xml::Element& val, ObjectRecord& record) {
       return ReadObject<kVmSummaryFields>(decoding, val, "VirtualMachineSummary", record.vmSummary);
     }},
    {"summary.config",
     [](Decoding& decoding, const xml::Element& val, ObjectRecord& record) {
       // The same table and target as the config part of the whole summary, so a field added to
       // kVmConfigFields is read for both paths.
       return ReadObject<kVmConfigFields>(decoding, val, "VirtualMachineConfigSummary", record.vmSummary.config);
     }},
    {"summary.runtime.host",
     [](Decoding& decoding, const xml::Element& val, ObjectRecord& record) {
       // Here val is the reference itself, so no table is needed; within the whole summary the
       // host is one field of the runtime object.
       return decoding.ExpectVimType("ManagedObjectReference") && decoding.Value(val, record.vmSummary.runtimeHost);
     }},
    {"parent", &ReadParent, &ReadPlainParent},
    {"customValue", &ReadCustomValues, &ReadPlainCustomValues},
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

// Both parts write into the one HostListSummary, with no struct per part: config/name becomes
// configName, and the hardware counts stand beside it.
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

// The narrow paths bring configName and numCpuThreads but not numCpuCores, which is read only from
// the whole summary.
constexpr std::array<PropertyRule<ObjectRecord>, 5> kHostRules{{
    {"summary",
     [](Decoding& decoding, const xml::Element& val, ObjectRecord& record) {
       return ReadObject<kHostSummaryFields>(decoding, val, "HostListSummary", record.hostSummary);
     }},
    {"summary.config.name",
     [](Decoding& decoding, const xml::Element& val, ObjectRecord& record) {
       return ReadName(decoding, val, record.hostSummary.configName);
     }},
    {"summary.hardware.numCpuThreads",
     [](Decoding& decoding, const xml::Element& val, ObjectRecord& record) {
       // A property asked for by itself carries the type of the scalar, so that is checked here;
       // inside the whole summary it is the enclosing object's type that is checked.
       return decoding.ExpectType(xml::Space::kXsd, "short") && decoding.Value(val, record.hostSummary.numCpuThreads);
     }},
    {"parent", &ReadParent, &ReadPlainParent},
    {"customValue", &ReadCustomValues, &ReadPlainCustomValues},
}};

// ResourceConfigSpec: the limits of its allocations, absent when the allocation or its limit is.
constexpr std::array<Field<std::optional<std::int64_t>>, 1> kAllocationFields{{
    {"limit", [](Decoding& decoding, const xml::Element& element,
                 std::optional<std::int64_t>& limit) { return decoding.Value(element, limit); }},
}};

// Both allocations share one table whose target is just the optional limit; the functions here
// decide which limit of the pool it fills.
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

// Serves the two narrow limit paths, where val is the number itself and not an allocation holding
// it.
bool ReadLimit(Decoding& decoding, const xml::Element& val, std::optional<std::int64_t>& limit) {
  return decoding.ExpectType(xml::Space::kXsd, "long") && decoding.Value(val, limit);
}

// The whole config, or the two limits of it that a pass reads; name; vm.
constexpr std::array<PropertyRule<ObjectRecord>, 5> kPoolRules{{
    {"name",
     [](Decoding& decoding, const xml::Element& val, ObjectRecord& pool) { return ReadName(decoding, val, pool.name); }},
    {"config",
     [](Decoding& decoding, const xml::Element& val, ObjectRecord& pool) {
       // The pool record is its own target, as the only parts of the config kept are the two
       // limits in it.
       return ReadObject<kPoolConfigFields>(decoding, val, "ResourceConfigSpec", pool);
     }},
    {"vm",
     [](Decoding& decoding, const xml::Element& val, ObjectRecord& pool) {
       // Cleared first so that the list holds the references of this val alone, whatever the
       // record held before.
       pool.vm.clear();
       return ReadReferenceArray(decoding, val, pool.vm);
     }},
    {"config.cpuAllocation.limit",
     [](Decoding& decoding, const xml::Element& val, ObjectRecord& pool) {
       return ReadLimit(decoding, val, pool.cpuAllocationLimit);
     }},
    {"config.memoryAllocation.limit",
     [](Decoding& decoding, const xml::Element& val, ObjectRecord& pool) {
       return ReadLimit(decoding, val, pool.memoryAllocationLimit);
     }},
}};

// ClusterConfigInfo: the keys of its DAS entries.
constexpr std::array<Field<ClusterDasVmConfig>, 1> kDasVmConfigFields{{
    {"key", &ReadMember<&ClusterDasVmConfig::key>, Occurs::kRequired},
}};

// Within the whole configuration the entries are repeated elements named after the property, with
// no array around them. Each occurrence appends one entry, so the rule that starts this table must
// clear the vector first.
constexpr std::array<Field<ClusterConfiguration>, 1> kClusterConfigFields{{
    {"dasVmConfig",
     [](Decoding& decoding, const xml::Element& element, ClusterConfiguration& configuration) {
       return ReadObject<kDasVmConfigFields>(decoding, element, "ClusterDasVmConfigInfo", configuration.dasVmConfig.emplace_back());
     },
     Occurs::kEach},
}};

// ArrayOfClusterDasVmConfigInfo, the value of configuration.dasVmConfig.
constexpr std::array<Field<ClusterConfiguration>, 1> kDasVmConfigArrayFields{{
    {"ClusterDasVmConfigInfo",
     [](Decoding& decoding, const xml::Element& element, ClusterConfiguration& configuration) {
       // The same entry type and key table as above; only the element name differs, since the
       // property asked for by itself arrives as an array whose elements are named after their
       // type.
       return ReadObject<kDasVmConfigFields>(decoding, element, "ClusterDasVmConfigInfo",
                                             configuration.dasVmConfig.emplace_back());
     },
     Occurs::kEach},
}};

// name; the whole configuration, or the DAS entries of it that a pass reads.
constexpr std::array<PropertyRule<ObjectRecord>, 3> kClusterRules{{
    {"name",
     [](Decoding& decoding, const xml::Element& val, ObjectRecord& cluster) {
       return ReadName(decoding, val, cluster.name);
     }},
    {"configuration",
     [](Decoding& decoding, const xml::Element& val, ObjectRecord& cluster) {
       // The entries are appended one by one: reading a configuration of three entries twice into
       // one record would otherwise leave six.
       cluster.configuration.dasVmConfig.clear();
       return ReadObject<kClusterConfigFields>(decoding, val, "ClusterConfigInfo", cluster.configuration);
     }},
    {"configuration.dasVmConfig",
     [](Decoding& decoding, const xml::Element& val, ObjectRecord& cluster) {
       // This path and the whole configuration share one vector, so the one read last replaces the
       // entries of the other instead of adding to them.
       cluster.configuration.dasVmConfig.clear();
       return ReadObject<kDasVmConfigArrayFields>(decoding, val, "ArrayOfClusterDasVmConfigInfo",
                                                  cluster.configuration);
     }},
}};

constexpr std::array<PropertyRule<ObjectRecord>, 2> kFolderRules{{
    {"name",
     [](Decoding& decoding, const xml::Element& val, ObjectRecord& folder) {
       return ReadName(decoding, val, folder.name);
     }},
    {"parent", &ReadParent, &ReadPlainParent},
}};

// Neither entry has a plain reader, so vmFolder always goes through ReadReference, unlike the
// parent of a folder.
constexpr std::array<PropertyRule<ObjectRecord>, 2> kDatacenterRules{{
    {"name",
     [](Decoding& decoding, const xml::Element& val, ObjectRecord& datacenter) {
       return ReadName(decoding, val, datacenter.name);
     }},
    {"vmFolder",
     [](Decoding& decoding, const xml::Element& val, ObjectRecord& datacenter) {
       return ReadReference(decoding, val, datacenter.vmFolder);
     }},
}};

// Fills an ObjectName, not an ObjectRecord, and so needs a table of its own; DecodeNames and
// DecodeNamesPage both use it.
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
  // Records before `first` came from earlier pages and are left alone. With nothing from `first`
  // on, the result is success.
  for (std::size_t i = first; i < records.size(); ++i) {
    const MoRef& obj = records[i].obj;
    // An exact comparison with the list above: a type derived from a listed one is refused too
    // unless it has its own entry.
    if (std::find(kManagedEntityTypes.begin(), kManagedEntityTypes.end(), obj.type) == kManagedEntityTypes.end()) {
      // `path` ends in an open bracket and the place counts from this answer's first object: with
      // first = 100 and i = 102 the text goes on with "3]/obj".
      std::string at = path + std::to_string(i - first + 1) + "]/obj";
      std::string text = at + ": " + QuotePeerText(obj.type) + " is not a managed entity type";
      return Error::Decode(std::move(text), std::move(at));
    }
  }
  return {};
}

// Appends an entry per call without looking for an earlier one of the same path. The entry exists
// before its value is read, so a failed read leaves it behind.
bool ReadChosenProperty(Decoding& decoding, std::string_view name, const xml::Element& val, ObjectRecord& record) {
  ObjectProperty& property = record.properties.emplace_back();
  property.path = name;
  return ReadPropertyValue(decoding, val, property.value);
}

// With no chosen paths there is no reader either. The span does not own the paths, so they have to
// stay alive until the decoding that uses them is over.
ChosenProperties<ObjectRecord> Chosen(std::span<const std::string_view> paths) {
  return {paths, paths.empty() ? nullptr : &ReadChosenProperty};
}

}  // namespace

Result<std::vector<ObjectRecord>> DecodeObjects(std::string_view body, const ObjectRules& rules,
                                                std::span<const std::string_view> chosen) {
  return DecodeObjectContents(body, rules.rules, Chosen(chosen));
}

// The types are checked only after the whole answer has been decoded, so a decoding error anywhere
// in it is reported before a wrong type. Counting starts at 0 because the answer is one piece: a
// wrong third object is reported at "RetrievePropertiesResponse/returnval[3]/obj".
Result<std::vector<ObjectName>> DecodeNames(std::string_view body) {
  Result<std::vector<ObjectName>> names = DecodeObjectContents(body, std::span<const PropertyRule<ObjectName>>(kNameRules));
  if (!names.ok()) return names;
  Status entities = CheckManagedEntities(*names, 0, "RetrievePropertiesResponse/returnval[");
  if (!entities.ok()) return entities.error();
  return names;
}

Status DecodeObjectsPage(const Page& page, const ObjectRules& rules, std::vector<ObjectRecord>& records,
                         std::string& token, std::span<const std::string_view> chosen) {
  return DecodeObjectContentPage(page.body, page.response, rules.rules, records, token, Chosen(chosen));
}

Status DecodeNamesPage(const Page& page, std::vector<ObjectName>& records, std::string& token) {
  // Taken before decoding, which appends to `records`; it marks where this page's objects begin.
  const std::size_t before = records.size();
  Status decoded = DecodeObjectContentPage(page.body, page.response,
                                           std::span<const PropertyRule<ObjectName>>(kNameRules), records, token);
  if (!decoded.ok()) return decoded;
  // By now the page's records have been appended, and an error does not remove them: the status
  // has to be looked at before `records` is used.
  return CheckManagedEntities(records, before, std::string(page.response) + "/returnval/objects[");
}

}  // namespace internal

// Each of these holds a span over its table, not a copy; the tables have static storage, so the
// spans stay valid for the whole program.
const ObjectRules kVirtualMachineRules{internal::kVmRules};
const ObjectRules kHostSystemRules{internal::kHostRules};
const ObjectRules kResourcePoolRules{internal::kPoolRules};
// The qualification matters: without internal:: the name in the braces would mean the object being
// declared, not the table.
const ObjectRules kClusterRules{internal::kClusterRules};
const ObjectRules kFolderRules{internal::kFolderRules};
const ObjectRules kDatacenterRules{internal::kDatacenterRules};
// An empty span: with these rules only the chosen paths of a retrieval are kept.
const ObjectRules kNoRules{};

}  // namespace vcharvest::vim
