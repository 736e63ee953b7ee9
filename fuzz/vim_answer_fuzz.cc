// vim25 answers. The input is one answer body, handed to every decoder of the client's operations and of
// the inventory retrievals, and to the HTTP-level check with statuses 200, 500 and 404. Properties:
// - a decoder fails only to decode (kDecode) or with a fault (kSoapFault); a fault's text is its code and
//   string, a decode error's text starts with its path;
// - where pugixml reads the body (and finds no repeated attribute), the reading of its tree by the
//   decoders' rules (vim_reference.h) decides: a decoder that succeeds gives exactly the records the tree
//   holds, a fault is the one the Body starts with, and a decoder refuses an answer only where the tree
//   breaks a rule too or the document is not well-formed (an error naming a byte);
// - a 200 answer is handed on unchanged; a 500 answer gives the fault the decoders find, else its status
//   line, as another status does.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <regex>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>

#include "base/moref.h"
#include "fuzz/check.h"
#include "fuzz/vim_reference.h"
#include "net/http.h"
#include "vim/internal/decoders.h"
#include "vim/internal/object_rules.h"
#include "vim/internal/soap.h"

namespace vcharvest::fuzz {
namespace {

namespace ref = reference;
using ref::All;
using ref::ChildrenOf;
using ref::First;
using ref::kVim;
using ref::TypeIs;

const MoRef kPerfManager{"PerformanceManager", "PerfMgr"};
const MoRef kView{"ContainerView", "session[1]view-1"};
const MoRef kFolder{"Folder", "group-d1"};

// What the tree says a decoder must give.
template <typename T>
struct Expected {
  bool readable = false;             // false: the tree says nothing about the answer
  std::optional<T> value;            // the result of a success
  std::optional<std::string> fault;  // the fault the Body starts with
};

// The reading of the tree for the answer whose Body must hold `response`.
template <typename T>
Expected<T> Expect(const pugi::xml_document* doc, std::string_view response,
                   const std::function<std::optional<T>(pugi::xml_node)>& read) {
  Expected<T> expected;
  if (doc == nullptr) return expected;
  expected.readable = true;
  std::optional<ref::Opened> opened = ref::Open(*doc, response);
  if (!opened) return expected;
  if (opened->fault) {
    expected.fault = opened->fault;
  } else {
    expected.value = read(opened->response);
  }
  return expected;
}

bool NamesAByte(const std::string& message) {
  static const std::regex kAtByte(" at byte [0-9]+$");
  return std::regex_search(message, kAtByte);
}

// Checks a decoder's outcome against the tree's; `show` renders a result for comparing and for the report.
template <typename T>
void Compare(std::string_view decoder, const Result<T>& decoded, const Expected<T>& expected,
             const std::function<std::string(const T&)>& show, std::string_view body) {
  if (!decoded.ok()) {
    const Error& error = decoded.error();
    const ErrorParts& parts = error.parts();
    Check(error.kind() == ErrorKind::kDecode || error.kind() == ErrorKind::kSoapFault,
          "a decoder fails only to decode or with a fault",
          {{"decoder", decoder}, {"body", body}, {"error", error.message()}});
    if (error.kind() == ErrorKind::kSoapFault) {
      Check(error.message() == parts.fault_code + ": " + parts.fault_string, "a fault reads code: string",
            {{"decoder", decoder}, {"error", error.message()}});
    } else {
      Check(error.message().starts_with(parts.path), "a decode error starts with its path",
            {{"decoder", decoder}, {"error", error.message()}, {"path", parts.path}});
    }
    if (!expected.readable) return;
    if (error.kind() == ErrorKind::kSoapFault) {
      Check(expected.fault == error.message(), "a fault is the one the Body starts with",
            {{"decoder", decoder}, {"body", body}, {"error", error.message()}});
    } else if (!NamesAByte(error.message())) {
      Check(!expected.value && !expected.fault, "a decoder refuses only what the rules refuse",
            {{"decoder", decoder}, {"body", body}, {"error", error.message()}});
    }
    return;
  }
  if (!expected.readable) return;
  Check(!expected.fault, "an answer with a fault is no success", {{"decoder", decoder}, {"body", body}});
  Check(expected.value.has_value(), "a decoder accepts only what the rules accept",
        {{"decoder", decoder}, {"body", body}, {"decoded", show(*decoded)}});
  const std::string got = show(*decoded);
  const std::string want = show(*expected.value);
  Check(got == want, "a decoder gives what the tree holds",
        {{"decoder", decoder}, {"body", body}, {"decoded", got}, {"tree", want}});
}

std::string Show(const MoRef& ref) { return fmt::format("{:?}", ref.ToString()); }

std::string ShowList(const std::vector<MoRef>& refs) {
  std::string out;
  for (const MoRef& ref : refs) out += Show(ref) + " ";
  return out;
}

template <typename T>
std::string Show(const std::optional<T>& value) {
  if (!value) return "-";
  if constexpr (std::is_same_v<T, std::string>) {
    return fmt::format("{:?}", *value);
  } else if constexpr (std::is_same_v<T, MoRef>) {
    return Show(*value);
  } else {
    return std::to_string(*value);
  }
}

// ---------------------------------------------------------------------------------------------------------
// The client's operations.

// The children of the response's first returnval; nothing where the reference refuses the document.
std::optional<std::vector<ref::Child>> ReturnvalMembers(pugi::xml_node response) {
  auto children = ChildrenOf(response);
  if (!children) return std::nullopt;
  pugi::xml_node returnval = First(*children, kVim, "returnval");
  return returnval ? ChildrenOf(returnval) : std::nullopt;
}

std::optional<vim::ServiceContent> ServiceContentOf(pugi::xml_node response) {
  auto members = ReturnvalMembers(response);
  if (!members) return std::nullopt;
  vim::ServiceContent content;
  const std::pair<const char*, MoRef*> fields[] = {{"rootFolder", &content.rootFolder},
                                                   {"propertyCollector", &content.propertyCollector},
                                                   {"viewManager", &content.viewManager},
                                                   {"sessionManager", &content.sessionManager},
                                                   {"perfManager", &content.perfManager}};
  for (const auto& [name, field] : fields) {
    pugi::xml_node node = First(*members, kVim, name);
    std::optional<MoRef> value = node ? ref::Reference(node) : std::nullopt;
    if (!value) return std::nullopt;
    *field = *value;
  }
  // Optional (a host has none), but a reference when it is there.
  if (pugi::xml_node node = First(*members, kVim, "customFieldsManager")) {
    std::optional<MoRef> value = ref::Reference(node);
    if (!value) return std::nullopt;
    content.customFieldsManager = *value;
  }
  return content;
}

std::string ShowServiceContent(const vim::ServiceContent& c) {
  return Show(c.rootFolder) + Show(c.propertyCollector) + Show(c.viewManager) + Show(c.sessionManager) +
         Show(c.perfManager) + Show(c.customFieldsManager);
}

std::optional<vim::UserSession> LoginOf(pugi::xml_node response) {
  auto members = ReturnvalMembers(response);
  if (!members) return std::nullopt;
  pugi::xml_node key = First(*members, kVim, "key");
  pugi::xml_node user = First(*members, kVim, "userName");
  std::optional<std::string> key_text = key ? ref::Text(key) : std::nullopt;
  std::optional<std::string> user_text = user ? ref::Text(user) : std::nullopt;
  if (!key_text || !user_text) return std::nullopt;
  return vim::UserSession{*key_text, *user_text};
}

std::optional<MoRef> ContainerViewOf(pugi::xml_node response) {
  auto children = ChildrenOf(response);
  if (!children) return std::nullopt;
  pugi::xml_node returnval = First(*children, kVim, "returnval");
  return returnval ? ref::Reference(returnval) : std::nullopt;
}

struct ObjectRecord {
  MoRef obj;
};

struct CounterRecord {
  MoRef obj;
  std::vector<vim::PerfCounterInfo> perfCounter;
};

// The key of an ElementDescription, kept in `key`; false where it breaks a rule.
bool DescriptionKey(pugi::xml_node description, std::optional<std::string>& key) {
  auto children = ChildrenOf(description);
  pugi::xml_node node = children ? First(*children, kVim, "key") : pugi::xml_node();
  key = node ? ref::Text(node) : std::nullopt;
  return key.has_value();
}

bool PerfCountersOf(pugi::xml_node val, std::vector<vim::PerfCounterInfo>& counters) {
  auto children = ChildrenOf(val);
  if (!TypeIs(val, "ArrayOfPerfCounterInfo") || !children) return false;
  counters.clear();
  for (pugi::xml_node node : All(*children, kVim, "PerfCounterInfo")) {
    auto members = ChildrenOf(node);
    if (!TypeIs(node, "PerfCounterInfo") || !members) return false;
    vim::PerfCounterInfo counter;
    pugi::xml_node key = First(*members, kVim, "key");
    pugi::xml_node rollup = First(*members, kVim, "rollupType");
    std::optional<std::int32_t> number = key ? ref::Integer<std::int32_t>(key) : std::nullopt;
    std::optional<std::string> rollup_text = rollup ? ref::Text(rollup) : std::nullopt;
    if (!number || !rollup_text) return false;
    counter.key = *number;
    counter.rollupType = *rollup_text;
    if (pugi::xml_node group = First(*members, kVim, "groupInfo"); group && !DescriptionKey(group, counter.groupInfoKey)) {
      return false;
    }
    if (pugi::xml_node name = First(*members, kVim, "nameInfo"); name && !DescriptionKey(name, counter.nameInfoKey)) {
      return false;
    }
    counters.push_back(std::move(counter));
  }
  return true;
}

std::string ShowCounters(const std::vector<vim::PerfCounterInfo>& counters) {
  std::string out;
  for (const auto& c : counters) {
    out += fmt::format("{} {} {} {:?}; ", c.key, Show(c.groupInfoKey), Show(c.nameInfoKey), c.rollupType);
  }
  return out;
}

// The content for `obj` of a RetrievePropertiesResponse, read by `read`; nullopt without one.
template <typename Record, typename Value, typename Read>
std::optional<Value> ContentFor(pugi::xml_node response, const MoRef& obj, Read read, Value Record::*member) {
  std::optional<std::vector<Record>> records = ref::ObjectContents<Record>(response, read);
  if (!records) return std::nullopt;
  for (Record& record : *records) {
    if (record.obj == obj) return std::move(record.*member);
  }
  return std::nullopt;
}

struct ListRecord {
  MoRef obj;
  std::vector<MoRef> list;
};

std::optional<std::vector<MoRef>> ListOf(pugi::xml_node response, const MoRef& obj, std::string_view property) {
  return ContentFor(
      response, obj,
      [&](const std::string& name, pugi::xml_node val, ListRecord& record) {
        if (name != property) return true;
        std::optional<std::vector<MoRef>> refs = ref::ReferenceArray(val);
        if (refs) record.list = std::move(*refs);
        return refs.has_value();
      },
      &ListRecord::list);
}

// ---------------------------------------------------------------------------------------------------------
// The inventory retrievals.

// The shapes the reference reads the retrievals into; the decoded records are put in the same shapes.
template <typename Summary>
struct ObjectSummary {
  MoRef obj;
  Summary summary;
};

template <typename Summary>
using Summaries = std::vector<ObjectSummary<Summary>>;

struct ResourcePool {
  MoRef obj;
  std::string name;
  std::vector<MoRef> vm;
  std::optional<std::int64_t> cpuAllocationLimit;
  std::optional<std::int64_t> memoryAllocationLimit;
};

struct ClusterComputeResource {
  MoRef obj;
  std::string name;
  vim::ClusterConfiguration configuration;
};

// The decoded records of a retrieval in the reference's shape.
template <typename Shape>
Result<std::vector<Shape>> Shaped(Result<std::vector<vim::ObjectRecord>> records,
                                  Shape (*shape)(vim::ObjectRecord& record)) {
  if (!records.ok()) return records.error();
  std::vector<Shape> shaped;
  for (vim::ObjectRecord& record : *records) shaped.push_back(shape(record));
  return shaped;
}

ObjectSummary<vim::VirtualMachineSummary> VmShape(vim::ObjectRecord& record) {
  return {record.obj, std::move(record.vmSummary)};
}
ObjectSummary<std::vector<vim::CustomFieldValue>> CustomValuesShape(vim::ObjectRecord& record) {
  return {record.obj, std::move(record.customValue)};
}
ObjectSummary<vim::HostListSummary> HostShape(vim::ObjectRecord& record) {
  return {record.obj, std::move(record.hostSummary)};
}
ResourcePool PoolShape(vim::ObjectRecord& record) {
  return {record.obj, std::move(record.name), std::move(record.vm), record.cpuAllocationLimit,
          record.memoryAllocationLimit};
}
ClusterComputeResource ClusterShape(vim::ObjectRecord& record) {
  return {record.obj, std::move(record.name), std::move(record.configuration)};
}

// Reads the first child of each name that `fields` lists (name, read) into the record.
template <typename Record>
bool Fields(pugi::xml_node node, std::string_view type,
            const std::vector<std::pair<std::string_view, std::function<bool(pugi::xml_node, Record&)>>>& fields,
            Record& record) {
  auto children = ChildrenOf(node);
  if (!TypeIs(node, type) || !children) return false;
  for (const auto& [name, read] : fields) {
    pugi::xml_node child = First(*children, kVim, name);
    if (child && !read(child, record)) return false;
  }
  return true;
}

template <typename Record, typename T>
std::function<bool(pugi::xml_node, Record&)> Leaf(T Record::*member) {
  return [member](pugi::xml_node node, Record& record) {
    if constexpr (std::is_same_v<T, std::string>) {
      std::optional<std::string> text = ref::Text(node);
      if (text) record.*member = *text;
      return text.has_value();
    } else if constexpr (std::is_same_v<T, bool>) {
      std::optional<bool> value = ref::Boolean(node);
      if (value) record.*member = *value;
      return value.has_value();
    } else if constexpr (std::is_same_v<T, std::optional<std::int16_t>>) {
      std::optional<std::int16_t> value = ref::Integer<std::int16_t>(node);
      if (value) record.*member = *value;
      return value.has_value();
    } else {
      std::optional<T> value = ref::Integer<T>(node);
      if (value) record.*member = *value;
      return value.has_value();
    }
  };
}

// "parent": a reference, whatever it names.
bool ParentOf(pugi::xml_node val) { return TypeIs(val, "ManagedObjectReference") && ref::Reference(val).has_value(); }

// "customValue": its CustomFieldStringValue entries need a 32-bit key and a text value; other kinds pass.
// The entries kept, in order, go to `values` (the property's last occurrence counts).
bool CustomValuesOf(pugi::xml_node val, std::vector<vim::CustomFieldValue>* values = nullptr) {
  std::optional<std::vector<ref::Child>> children = ChildrenOf(val);
  if (!TypeIs(val, "ArrayOfCustomFieldValue") || !children) return false;
  if (values != nullptr) values->clear();
  for (pugi::xml_node entry : ref::All(*children, kVim, "CustomFieldValue")) {
    std::optional<std::optional<ref::Name>> type = ref::XsiType(entry);
    if (!type) return false;
    if (!*type || !(*type)->Is(kVim, "CustomFieldStringValue")) continue;
    std::optional<std::vector<ref::Child>> parts = ChildrenOf(entry);
    if (!parts) return false;
    pugi::xml_node key = First(*parts, kVim, "key");
    std::optional<std::int32_t> number = key ? ref::Integer<std::int32_t>(key) : std::nullopt;
    if (!number) return false;
    std::optional<std::string> text = std::string();
    if (pugi::xml_node value = First(*parts, kVim, "value")) text = ref::Text(value);
    if (!text) return false;
    if (values != nullptr) values->push_back({*number, std::move(*text)});
  }
  return true;
}

// VirtualMachineConfigSummary, whole or as the path summary.config.
using Config = vim::VirtualMachineConfigSummary;
const std::vector<std::pair<std::string_view, std::function<bool(pugi::xml_node, Config&)>>> kVmConfig = {
    {"name", Leaf(&Config::name)},
    {"template", Leaf(&Config::template_)},
    {"vmPathName", Leaf(&Config::vmPathName)},
    {"memorySizeMB", Leaf(&Config::memorySizeMB)},
    {"cpuReservation", Leaf(&Config::cpuReservation)},
    {"memoryReservation", Leaf(&Config::memoryReservation)},
    {"numCpu", Leaf(&Config::numCpu)},
    {"numEthernetCards", Leaf(&Config::numEthernetCards)},
    {"numVirtualDisks", Leaf(&Config::numVirtualDisks)},
    {"uuid", Leaf(&Config::uuid)},
    {"instanceUuid", Leaf(&Config::instanceUuid)},
    {"guestId", Leaf(&Config::guestId)},
    {"guestFullName", Leaf(&Config::guestFullName)},
    {"annotation", Leaf(&Config::annotation)},
};

bool VmSummary(pugi::xml_node val, vim::VirtualMachineSummary& summary) {
  using Summary = vim::VirtualMachineSummary;
  static const std::vector<std::pair<std::string_view, std::function<bool(pugi::xml_node, Summary&)>>> kSummary = {
      {"config", [](pugi::xml_node node, Summary& s) { return Fields(node, "VirtualMachineConfigSummary", kVmConfig, s.config); }},
      {"runtime",
       [](pugi::xml_node node, Summary& s) {
         return Fields<Summary>(node, "VirtualMachineRuntimeInfo",
                                {{"host",
                                  [](pugi::xml_node host, Summary& inner) {
                                    inner.runtimeHost = ref::Reference(host);
                                    return inner.runtimeHost.has_value();
                                  }}},
                                s);
       }},
  };
  return Fields(val, "VirtualMachineSummary", kSummary, summary);
}

std::string ShowVm(const Summaries<vim::VirtualMachineSummary>& vms) {
  std::string out;
  for (const auto& vm : vms) {
    const auto& c = vm.summary.config;
    out += fmt::format("{} {:?} {} {:?} {} {} {} {} {} {} {:?} {:?} {:?} {:?} {:?} host {}; ", Show(vm.obj), c.name,
                       c.template_, c.vmPathName, c.memorySizeMB, c.cpuReservation, c.memoryReservation, c.numCpu,
                       c.numEthernetCards, c.numVirtualDisks, c.uuid, c.instanceUuid, c.guestId, c.guestFullName,
                       c.annotation, Show(vm.summary.runtimeHost));
  }
  return out;
}

bool HostSummary(pugi::xml_node val, vim::HostListSummary& summary) {
  using Summary = vim::HostListSummary;
  static const std::vector<std::pair<std::string_view, std::function<bool(pugi::xml_node, Summary&)>>> kConfig = {
      {"name", Leaf(&Summary::configName)}};
  static const std::vector<std::pair<std::string_view, std::function<bool(pugi::xml_node, Summary&)>>> kHardware = {
      {"numCpuCores", Leaf(&Summary::numCpuCores)}, {"numCpuThreads", Leaf(&Summary::numCpuThreads)}};
  static const std::vector<std::pair<std::string_view, std::function<bool(pugi::xml_node, Summary&)>>> kSummary = {
      {"config", [](pugi::xml_node node, Summary& s) { return Fields(node, "HostConfigSummary", kConfig, s); }},
      {"hardware", [](pugi::xml_node node, Summary& s) { return Fields(node, "HostHardwareSummary", kHardware, s); }},
  };
  return Fields(val, "HostListSummary", kSummary, summary);
}

// A host's property by the hosts' rules: the whole summary, the two leaves a lighter retrieval names, and the
// tag sources' paths.
bool HostProperty(const std::string& name, pugi::xml_node val, vim::HostListSummary& summary) {
  if (name == "summary") return HostSummary(val, summary);
  if (name == "summary.config.name") {
    std::optional<std::string> text = ref::Text(val);
    if (text) summary.configName = *text;
    return TypeIs(val, "string", ref::kXsd) && text.has_value();
  }
  if (name == "summary.hardware.numCpuThreads") {
    std::optional<std::int16_t> threads = ref::Integer<std::int16_t>(val);
    if (threads) summary.numCpuThreads = threads;
    return TypeIs(val, "short", ref::kXsd) && threads.has_value();
  }
  if (name == "parent") return ParentOf(val);
  if (name == "customValue") return CustomValuesOf(val);
  return true;
}

std::string ShowHosts(const Summaries<vim::HostListSummary>& hosts) {
  std::string out;
  for (const auto& host : hosts) {
    out += fmt::format("{} {:?} {} {}; ", Show(host.obj), host.summary.configName, Show(host.summary.numCpuCores),
                       Show(host.summary.numCpuThreads));
  }
  return out;
}

// A machine's property by the machines' rules: the whole summary, the two parts of it a lighter retrieval
// names, and the tag sources' paths.
bool VmProperty(const std::string& name, pugi::xml_node val, vim::VirtualMachineSummary& summary) {
  if (name == "summary") return VmSummary(val, summary);
  if (name == "summary.config") return Fields(val, "VirtualMachineConfigSummary", kVmConfig, summary.config);
  if (name == "summary.runtime.host") {
    summary.runtimeHost = ref::Reference(val);
    return TypeIs(val, "ManagedObjectReference") && summary.runtimeHost.has_value();
  }
  if (name == "parent") return ParentOf(val);
  if (name == "customValue") return CustomValuesOf(val);
  return true;
}

// A machine's property by the machines' rules, its custom values kept.
bool VmCustomValuesProperty(const std::string& name, pugi::xml_node val, std::vector<vim::CustomFieldValue>& values) {
  if (name == "customValue") return CustomValuesOf(val, &values);
  vim::VirtualMachineSummary summary;
  return VmProperty(name, val, summary);
}

std::string ShowCustomValues(const Summaries<std::vector<vim::CustomFieldValue>>& objects) {
  std::string out;
  for (const auto& object : objects) {
    out += Show(object.obj);
    for (const vim::CustomFieldValue& value : object.summary) out += fmt::format(" {}={:?}", value.key, value.value);
    out += "; ";
  }
  return out;
}

template <typename Summary>
std::optional<Summaries<Summary>> SummariesOf(pugi::xml_node response,
                                              bool (*read)(const std::string&, pugi::xml_node, Summary&)) {
  return ref::ObjectContents<ObjectSummary<Summary>>(
      response, [&](const std::string& name, pugi::xml_node val, ObjectSummary<Summary>& record) {
        return read(name, val, record.summary);
      });
}

bool NameOfObject(pugi::xml_node val, std::string& name) {
  std::optional<std::string> text = ref::Text(val);
  if (!TypeIs(val, "string", ref::kXsd) || !text) return false;
  name = *text;
  return true;
}

bool Limit(pugi::xml_node allocation, std::optional<std::int64_t>& limit) {
  return Fields<std::optional<std::int64_t>>(
      allocation, "ResourceAllocationInfo",
      {{"limit",
        [](pugi::xml_node node, std::optional<std::int64_t>& out) {
          out = ref::Integer<std::int64_t>(node);
          return out.has_value();
        }}},
      limit);
}

std::optional<std::vector<ResourcePool>> PoolsOf(pugi::xml_node response) {
  return ref::ObjectContents<ResourcePool>(
      response, [](const std::string& name, pugi::xml_node val, ResourcePool& pool) {
        if (name == "name") return NameOfObject(val, pool.name);
        if (name == "config") {
          return Fields<ResourcePool>(
              val, "ResourceConfigSpec",
              {{"cpuAllocation", [](pugi::xml_node n, ResourcePool& p) { return Limit(n, p.cpuAllocationLimit); }},
               {"memoryAllocation",
                [](pugi::xml_node n, ResourcePool& p) { return Limit(n, p.memoryAllocationLimit); }}},
              pool);
        }
        if (name == "vm") {
          std::optional<std::vector<MoRef>> vms = ref::ReferenceArray(val);
          if (vms) pool.vm = std::move(*vms);
          return vms.has_value();
        }
        return true;
      });
}

std::string ShowPools(const std::vector<ResourcePool>& pools) {
  std::string out;
  for (const auto& pool : pools) {
    out += fmt::format("{} {:?} [{}] {} {}; ", Show(pool.obj), pool.name, ShowList(pool.vm),
                       Show(pool.cpuAllocationLimit), Show(pool.memoryAllocationLimit));
  }
  return out;
}

std::optional<std::vector<ClusterComputeResource>> ClustersOf(pugi::xml_node response) {
  return ref::ObjectContents<ClusterComputeResource>(
      response, [](const std::string& name, pugi::xml_node val, ClusterComputeResource& cluster) {
        if (name == "name") return NameOfObject(val, cluster.name);
        if (name != "configuration") return true;
        auto children = ChildrenOf(val);
        if (!TypeIs(val, "ClusterConfigInfo") || !children) return false;
        cluster.configuration.dasVmConfig.clear();
        for (pugi::xml_node entry : All(*children, kVim, "dasVmConfig")) {
          auto members = ChildrenOf(entry);
          if (!TypeIs(entry, "ClusterDasVmConfigInfo") || !members) return false;
          pugi::xml_node key = First(*members, kVim, "key");
          std::optional<MoRef> ref = key ? ref::Reference(key) : std::nullopt;
          if (!ref) return false;
          cluster.configuration.dasVmConfig.push_back({*ref});
        }
        return true;
      });
}

std::string ShowClusters(const std::vector<ClusterComputeResource>& clusters) {
  std::string out;
  for (const auto& cluster : clusters) {
    out += fmt::format("{} {:?} [", Show(cluster.obj), cluster.name);
    for (const auto& entry : cluster.configuration.dasVmConfig) out += Show(entry.key) + " ";
    out += "]; ";
  }
  return out;
}

// The managed entity types, as the vim25 type hierarchy has them.
bool IsManagedEntity(std::string_view type) {
  for (std::string_view entity :
       {"ManagedEntity", "Folder", "Datacenter", "ComputeResource", "ClusterComputeResource", "HostSystem",
        "ResourcePool", "VirtualApp", "VirtualMachine", "Datastore", "StoragePod", "Network", "OpaqueNetwork",
        "DistributedVirtualPortgroup", "DistributedVirtualSwitch", "VmwareDistributedVirtualSwitch"}) {
    if (type == entity) return true;
  }
  return false;
}

std::optional<std::vector<vim::ObjectName>> NamesOf(pugi::xml_node response) {
  std::optional<std::vector<vim::ObjectName>> names = ref::ObjectContents<vim::ObjectName>(
      response, [](const std::string& name, pugi::xml_node val, vim::ObjectName& object) {
        return name != "name" || NameOfObject(val, object.name);
      });
  if (!names) return names;
  for (const vim::ObjectName& name : *names) {
    if (!IsManagedEntity(name.obj.type)) return std::nullopt;
  }
  return names;
}

std::string ShowNames(const std::vector<vim::ObjectName>& names) {
  std::string out;
  for (const auto& name : names) out += Show(name.obj) + fmt::format(" {:?}; ", name.name);
  return out;
}

// ---------------------------------------------------------------------------------------------------------

void CheckHttpLevel(std::string_view body) {
  auto ok = vim::CheckAnswer(net::HttpResponse{200, "200 OK", std::string(body)});
  Check(ok.ok() && *ok == body, "a 200 answer is handed on unchanged", {{"body", body}});

  Status logout = vim::internal::DecodeLogout(body);
  const bool fault = !logout.ok() && logout.error().kind() == ErrorKind::kSoapFault;
  auto failed = vim::CheckAnswer(net::HttpResponse{500, "500 Internal Server Error", std::string(body)});
  Check(!failed.ok(), "a 500 answer is an error", {{"body", body}});
  if (fault) {
    Check(failed.error().kind() == ErrorKind::kSoapFault && failed.error().message() == logout.error().message() &&
              failed.error().parts().http_status == 500,
          "a 500 answer with a fault gives that fault", {{"body", body}, {"error", failed.error().message()}});
  } else {
    Check(failed.error().kind() == ErrorKind::kHttpStatus && failed.error().message() == "500 Internal Server Error",
          "a 500 answer without a fault gives its status line", {{"body", body}, {"error", failed.error().message()}});
  }

  auto missing = vim::CheckAnswer(net::HttpResponse{404, "404 Not Found", std::string(body)});
  Check(!missing.ok() && missing.error().kind() == ErrorKind::kHttpStatus &&
            missing.error().message() == "404 Not Found",
        "another status gives its status line", {{"body", body}});
}

}  // namespace
}  // namespace vcharvest::fuzz

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace vcharvest;
  using namespace vcharvest::fuzz;
  namespace internal = vim::internal;
  const std::string_view body = AsText(data, size);
  CheckHttpLevel(body);

  pugi::xml_document doc;
  const pugi::xml_document* tree =
      reference::Parse(body, doc) && !reference::HasMalformedAttribute(doc.document_element()) ? &doc : nullptr;
  constexpr std::string_view kRetrieve = "RetrievePropertiesResponse";

  Compare<vim::ServiceContent>("DecodeServiceContent", internal::DecodeServiceContent(body),
                               Expect<vim::ServiceContent>(tree, "RetrieveServiceContentResponse", ServiceContentOf),
                               ShowServiceContent, body);
  Compare<vim::UserSession>(
      "DecodeLogin", internal::DecodeLogin(body), Expect<vim::UserSession>(tree, "LoginResponse", LoginOf),
      [](const vim::UserSession& s) { return fmt::format("{:?} {:?}", s.key, s.userName); }, body);
  const Status logout = internal::DecodeLogout(body);
  Compare<bool>(
      "DecodeLogout", logout.ok() ? Result<bool>(true) : Result<bool>(logout.error()),
      Expect<bool>(tree, "LogoutResponse",
                   [](pugi::xml_node response) -> std::optional<bool> {
                     if (!ChildrenOf(response)) return std::nullopt;
                     return true;
                   }),
      [](const bool&) { return std::string("done"); }, body);
  Compare<MoRef>("DecodeCreateContainerView", internal::DecodeCreateContainerView(body),
                 Expect<MoRef>(tree, "CreateContainerViewResponse", ContainerViewOf),
                 [](const MoRef& view) { return Show(view); }, body);
  Compare<std::vector<vim::PerfCounterInfo>>(
      "DecodePerfCounters", internal::DecodePerfCounters(body, kPerfManager),
      Expect<std::vector<vim::PerfCounterInfo>>(
          tree, kRetrieve,
          [](pugi::xml_node response) {
            return ContentFor(
                response, kPerfManager,
                [](const std::string& name, pugi::xml_node val, CounterRecord& record) {
                  return name != "perfCounter" || PerfCountersOf(val, record.perfCounter);
                },
                &CounterRecord::perfCounter);
          }),
      ShowCounters, body);
  for (const auto& list : {std::pair(kView, "view"), std::pair(kFolder, "childEntity")}) {
    const MoRef& obj = list.first;
    const std::string_view property = list.second;
    Compare<std::vector<MoRef>>(
        fmt::format("DecodeMoRefList {}", property), internal::DecodeMoRefList(body, obj, property),
        Expect<std::vector<MoRef>>(tree, kRetrieve,
                                   [&](pugi::xml_node response) { return ListOf(response, obj, property); }),
        ShowList, body);
  }
  const Status retrieved = internal::DecodeRetrieveProperties(body);
  Compare<bool>(
      "DecodeRetrieveProperties", retrieved.ok() ? Result<bool>(true) : Result<bool>(retrieved.error()),
      Expect<bool>(tree, kRetrieve,
                   [](pugi::xml_node response) -> std::optional<bool> {
                     if (!reference::ObjectContents<ObjectRecord>(
                             response, [](const std::string&, pugi::xml_node, ObjectRecord&) { return true; })) {
                       return std::nullopt;
                     }
                     return true;
                   }),
      [](const bool&) { return std::string("done"); }, body);
  Compare<Summaries<vim::VirtualMachineSummary>>(
      "DecodeVmSummaries", Shaped(internal::DecodeObjects(body, vim::kVirtualMachineRules), &VmShape),
      Expect<Summaries<vim::VirtualMachineSummary>>(
          tree, kRetrieve, [](pugi::xml_node response) { return SummariesOf(response, &VmProperty); }),
      ShowVm, body);
  Compare<Summaries<std::vector<vim::CustomFieldValue>>>(
      "DecodeVmSummaries' custom values", Shaped(internal::DecodeObjects(body, vim::kVirtualMachineRules), &CustomValuesShape),
      Expect<Summaries<std::vector<vim::CustomFieldValue>>>(
          tree, kRetrieve, [](pugi::xml_node response) { return SummariesOf(response, &VmCustomValuesProperty); }),
      ShowCustomValues, body);
  // Chosen paths that the rules read too are read twice from the same value: the rules' records stay the same.
  static constexpr std::string_view kVmChosen[] = {"summary", "summary.config", "summary.runtime.host", "parent",
                                                   "customValue"};
  Compare<Summaries<vim::VirtualMachineSummary>>(
      "DecodeVmSummaries with chosen paths",
      Shaped(internal::DecodeObjects(body, vim::kVirtualMachineRules, kVmChosen), &VmShape),
      Expect<Summaries<vim::VirtualMachineSummary>>(
          tree, kRetrieve, [](pugi::xml_node response) { return SummariesOf(response, &VmProperty); }),
      ShowVm, body);
  Compare<Summaries<vim::HostListSummary>>(
      "DecodeHostSummaries", Shaped(internal::DecodeObjects(body, vim::kHostSystemRules), &HostShape),
      Expect<Summaries<vim::HostListSummary>>(
          tree, kRetrieve, [](pugi::xml_node response) { return SummariesOf(response, &HostProperty); }),
      ShowHosts, body);
  Compare<std::vector<ResourcePool>>("DecodeResourcePools", Shaped(internal::DecodeObjects(body, vim::kResourcePoolRules), &PoolShape),
                                          Expect<std::vector<ResourcePool>>(tree, kRetrieve, PoolsOf), ShowPools,
                                          body);
  Compare<std::vector<ClusterComputeResource>>(
      "DecodeClusters", Shaped(internal::DecodeObjects(body, vim::kClusterRules), &ClusterShape),
      Expect<std::vector<ClusterComputeResource>>(tree, kRetrieve, ClustersOf), ShowClusters, body);
  static constexpr std::string_view kClusterChosen[] = {"name", "configuration", "configuration.dasVmConfig"};
  Compare<std::vector<ClusterComputeResource>>(
      "DecodeClusters with chosen paths",
      Shaped(internal::DecodeObjects(body, vim::kClusterRules, kClusterChosen), &ClusterShape),
      Expect<std::vector<ClusterComputeResource>>(tree, kRetrieve, ClustersOf), ShowClusters, body);
  Compare<std::vector<vim::ObjectName>>("DecodeNames", internal::DecodeNames(body),
                                        Expect<std::vector<vim::ObjectName>>(tree, kRetrieve, NamesOf), ShowNames,
                                        body);
  return 0;
}
