#include "vim/inventory_decode.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <optional>
#include <type_traits>
#include <span>
#include <string>
#include <utility>

#include "vim/internal/answer.h"
#include "vim/internal/xml_reader.h"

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

// ---------------------------------------------------------------------------------------------------------
// The summaries, read in one forward pass without building a tree: a host's summary is mostly sensor
// readings that are never read, and a tree of them costs several times the answer. The pass reads what the
// tree decoders above read, by the same rules (elements by local name, the first of a name counts, text as
// the tree holds it); it gives up on any answer it does not read plainly (an error, a fault, markup in a
// value, a property value before its name), and then the tree decoder reads that answer, so that the
// result and the error texts are the tree decoder's.
class SummaryReader;

template <typename Part>
using StreamField = std::pair<std::string_view, bool (*)(SummaryReader&, const XmlElement&, Part&)>;

class SummaryReader {
 public:
  explicit SummaryReader(std::string_view body) : reader_(body, "RetrievePropertiesResponse") {}

  // Reads the first child of each field's name; repeats and other children are passed over.
  template <typename Part, std::size_t N>
  bool Fields(const XmlElement& parent, const std::array<StreamField<Part>, N>& fields, Part& part) {
    std::array<bool, N> seen{};
    XmlElement child;
    while (reader_.NextChild(parent, child)) {
      bool matched = false;
      for (std::size_t i = 0; i < N && !matched; ++i) {
        if (seen[i] || child.local != fields[i].first) continue;
        seen[i] = matched = true;
        if (!fields[i].second(*this, child, part)) return false;
      }
      if (!matched && !reader_.Skip(child)) return false;
    }
    return !reader_.failed();
  }

  // Whether the element carries no xsi:type or the vim25 type `expected`.
  bool VimType(std::string_view expected) {
    std::optional<XmlName> type = reader_.TypeAttribute();
    if (reader_.failed()) return false;
    if (!type) return true;
    const bool vim = type->space == XmlSpace::kVim || (type->space == XmlSpace::kNone && !type->prefixed);
    return vim && type->local == expected;
  }

  // The text as the tree holds it: a run of white space only is no text.
  bool String(const XmlElement& element, std::string& out) {
    std::string_view text;
    bool blank = false;
    if (!reader_.RunText(element, text, blank)) return false;
    out.assign(blank ? std::string_view() : text);
    return true;
  }

  template <typename Int>
  bool Integer(const XmlElement& element, Int& out) {
    std::string_view text;
    bool blank = false;
    if (!reader_.RunText(element, text, blank)) return false;
    text = Trim(text);
    std::string_view digits = text;
    if (!digits.empty() && digits.front() == '+') digits.remove_prefix(1);
    const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), out);
    return !digits.empty() && error == std::errc() && end == digits.data() + digits.size() &&
           (digits.size() == text.size() || digits.front() != '-');
  }

  bool Bool(const XmlElement& element, bool& out) {
    std::string_view text;
    bool blank = false;
    if (!reader_.RunText(element, text, blank)) return false;
    text = Trim(text);
    out = text == "true" || text == "1";
    return out || text == "false" || text == "0";
  }

  bool Reference(const XmlElement& element, MoRef& out) {
    std::optional<std::string_view> type = reader_.PlainAttribute("type");
    if (!type) return false;
    out.type.assign(*type);
    return String(element, out.value);
  }

  // The object contents of the answer, each property "summary" read by `read` into the record's summary.
  template <typename Summary>
  bool Answer(std::vector<ObjectSummary<Summary>>& records,
              bool (*read)(SummaryReader&, const XmlElement&, Summary&)) {
    XmlElement envelope;
    if (!reader_.Root(envelope) || envelope.local != "Envelope") return false;
    bool have_body = false;
    XmlElement child;
    while (reader_.NextChild(envelope, child)) {
      if (!have_body && child.local == "Body") {
        if (!Body(child, records, read)) return false;
        have_body = true;
      } else if (!reader_.Skip(child)) {
        return false;
      }
    }
    return !reader_.failed() && have_body && reader_.End();
  }

 private:
  template <typename Summary>
  bool Body(const XmlElement& body, std::vector<ObjectSummary<Summary>>& records,
            bool (*read)(SummaryReader&, const XmlElement&, Summary&)) {
    bool have_response = false;
    XmlElement child;
    while (reader_.NextChild(body, child)) {
      if (have_response) {
        if (!reader_.Skip(child)) return false;
        continue;
      }
      if (child.local != kResponse) return false;
      have_response = true;
      XmlElement content;
      while (reader_.NextChild(child, content)) {
        bool ok = content.local == "returnval" ? Content(content, records, read) : reader_.Skip(content);
        if (!ok) return false;
      }
      if (reader_.failed()) return false;
    }
    return !reader_.failed() && have_response;
  }

  template <typename Summary>
  bool Content(const XmlElement& content, std::vector<ObjectSummary<Summary>>& records,
               bool (*read)(SummaryReader&, const XmlElement&, Summary&)) {
    ObjectSummary<Summary> record{};
    bool have_obj = false;
    XmlElement child;
    while (reader_.NextChild(content, child)) {
      bool ok = true;
      if (!have_obj && child.local == "obj") {
        ok = Reference(child, record.obj);
        have_obj = true;
      } else if (child.local == "propSet") {
        ok = Property(child, record.summary, read);
      } else {
        ok = reader_.Skip(child);
      }
      if (!ok) return false;
    }
    if (reader_.failed() || !have_obj) return false;
    records.push_back(std::move(record));
    return true;
  }

  template <typename Summary>
  bool Property(const XmlElement& property, Summary& summary, bool (*read)(SummaryReader&, const XmlElement&, Summary&)) {
    bool have_name = false;
    bool have_val = false;
    std::string name;
    XmlElement child;
    while (reader_.NextChild(property, child)) {
      bool ok = true;
      if (!have_name && child.local == "name") {
        ok = String(child, name);
        have_name = true;
      } else if (!have_val && child.local == "val") {
        if (!have_name) return false;
        have_val = true;
        ok = name == "summary" ? read(*this, child, summary) : reader_.Skip(child);
      } else {
        ok = reader_.Skip(child);
      }
      if (!ok) return false;
    }
    return !reader_.failed() && have_name && have_val;
  }

  XmlReader reader_;
};

template <auto Member>
bool StreamMember(SummaryReader& reader, const XmlElement& element,
                  typename MemberTraits<decltype(Member)>::ClassType& record) {
  auto& member = record.*Member;
  using Value = std::remove_reference_t<decltype(member)>;
  if constexpr (std::is_same_v<Value, std::string>) {
    return reader.String(element, member);
  } else if constexpr (std::is_same_v<Value, bool>) {
    return reader.Bool(element, member);
  } else if constexpr (std::is_same_v<Value, std::optional<std::int16_t>>) {
    std::int16_t value = 0;
    if (!reader.Integer(element, value)) return false;
    member = value;
    return true;
  } else {
    return reader.Integer(element, member);
  }
}

constexpr std::array<StreamField<VirtualMachineConfigSummary>, 14> kVmConfigStream{{
    {"name", &StreamMember<&VirtualMachineConfigSummary::name>},
    {"template", &StreamMember<&VirtualMachineConfigSummary::template_>},
    {"vmPathName", &StreamMember<&VirtualMachineConfigSummary::vmPathName>},
    {"memorySizeMB", &StreamMember<&VirtualMachineConfigSummary::memorySizeMB>},
    {"cpuReservation", &StreamMember<&VirtualMachineConfigSummary::cpuReservation>},
    {"memoryReservation", &StreamMember<&VirtualMachineConfigSummary::memoryReservation>},
    {"numCpu", &StreamMember<&VirtualMachineConfigSummary::numCpu>},
    {"numEthernetCards", &StreamMember<&VirtualMachineConfigSummary::numEthernetCards>},
    {"numVirtualDisks", &StreamMember<&VirtualMachineConfigSummary::numVirtualDisks>},
    {"uuid", &StreamMember<&VirtualMachineConfigSummary::uuid>},
    {"instanceUuid", &StreamMember<&VirtualMachineConfigSummary::instanceUuid>},
    {"guestId", &StreamMember<&VirtualMachineConfigSummary::guestId>},
    {"guestFullName", &StreamMember<&VirtualMachineConfigSummary::guestFullName>},
    {"annotation", &StreamMember<&VirtualMachineConfigSummary::annotation>},
}};

constexpr std::array<StreamField<VirtualMachineSummary>, 1> kVmRuntimeStream{{
    {"host",
     [](SummaryReader& reader, const XmlElement& element, VirtualMachineSummary& summary) {
       MoRef host;
       if (!reader.Reference(element, host)) return false;
       summary.runtimeHost = std::move(host);
       return true;
     }},
}};

constexpr std::array<StreamField<VirtualMachineSummary>, 2> kVmSummaryStream{{
    {"config",
     [](SummaryReader& reader, const XmlElement& element, VirtualMachineSummary& summary) {
       return reader.VimType("VirtualMachineConfigSummary") && reader.Fields(element, kVmConfigStream, summary.config);
     }},
    {"runtime",
     [](SummaryReader& reader, const XmlElement& element, VirtualMachineSummary& summary) {
       return reader.VimType("VirtualMachineRuntimeInfo") && reader.Fields(element, kVmRuntimeStream, summary);
     }},
}};

bool StreamVmSummary(SummaryReader& reader, const XmlElement& val, VirtualMachineSummary& summary) {
  return reader.VimType("VirtualMachineSummary") && reader.Fields(val, kVmSummaryStream, summary);
}

constexpr std::array<StreamField<HostListSummary>, 1> kHostConfigStream{{
    {"name", [](SummaryReader& reader, const XmlElement& element,
                HostListSummary& summary) { return reader.String(element, summary.configName); }},
}};

constexpr std::array<StreamField<HostListSummary>, 2> kHostHardwareStream{{
    {"numCpuCores", &StreamMember<&HostListSummary::numCpuCores>},
    {"numCpuThreads", &StreamMember<&HostListSummary::numCpuThreads>},
}};

constexpr std::array<StreamField<HostListSummary>, 2> kHostSummaryStream{{
    {"config",
     [](SummaryReader& reader, const XmlElement& element, HostListSummary& summary) {
       return reader.VimType("HostConfigSummary") && reader.Fields(element, kHostConfigStream, summary);
     }},
    {"hardware",
     [](SummaryReader& reader, const XmlElement& element, HostListSummary& summary) {
       return reader.VimType("HostHardwareSummary") && reader.Fields(element, kHostHardwareStream, summary);
     }},
}};

bool StreamHostSummary(SummaryReader& reader, const XmlElement& val, HostListSummary& summary) {
  return reader.VimType("HostListSummary") && reader.Fields(val, kHostSummaryStream, summary);
}

// The summaries read in one pass; nullopt when the tree decoder is to read the answer.
template <typename Summary>
std::optional<std::vector<ObjectSummary<Summary>>> StreamSummaries(
    std::string_view body, bool (*read)(SummaryReader&, const XmlElement&, Summary&)) {
  // The tree's parser ends the document at a NUL byte.
  if (body.find('\0') != std::string_view::npos) return std::nullopt;
  std::vector<ObjectSummary<Summary>> records;
  SummaryReader reader(body);
  if (!reader.Answer(records, read)) return std::nullopt;
  return records;
}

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
  if (auto records = StreamSummaries<VirtualMachineSummary>(answer.text, &StreamVmSummary)) return std::move(*records);
  return Decode(std::move(answer), kVmRules);
}

Result<std::vector<ObjectSummary<HostListSummary>>> DecodeHostSummaries(OwnedAnswer answer) {
  if (auto records = StreamSummaries<HostListSummary>(answer.text, &StreamHostSummary)) return std::move(*records);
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
  if (auto records = StreamSummaries<VirtualMachineSummary>(body, &StreamVmSummary)) return std::move(*records);
  return Decode(OwnedAnswer{std::string(body)}, kVmRules);
}

Result<std::vector<ObjectSummary<HostListSummary>>> DecodeHostSummaries(std::string_view body) {
  if (auto records = StreamSummaries<HostListSummary>(body, &StreamHostSummary)) return std::move(*records);
  return Decode(OwnedAnswer{std::string(body)}, kHostRules);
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
