/*
 * Turns the summaries found by discovery into the inventory's lookup maps. Host summaries give
 * each host its name and thread count; each machine's configuration is flattened to one line, from
 * which the datastore is cut by pattern, and its record is later joined with pool, cluster and
 * host name. Hosts must be entered before machines, because a machine's "esx" tag is read back
 * from the host map.
 */
#include "vcenter/summaries.h"

#include <string>
#include <utility>

#include <re2/re2.h>


namespace vcharvest::vcenter {
namespace {

// RE2's dot, like the rule's, matches no line feed (dot_nl is off by default). Byte-wise (Latin-1) matching
// gives the same match on UTF-8 text, since brackets never occur inside a multi-byte sequence, and lets
// the dot pass a byte that is no valid UTF-8 instead of ending the match there.
const RE2& DatastorePattern() {
  // Compiled on first use and then shared; initialisation of a local static is thread-safe.
  static const RE2 pattern(R"(\[(.*?)\])", [] {
    RE2::Options options;
    options.set_encoding(RE2::Options::EncodingLatin1);
    return options;
  }());
  return pattern;
}

// Gives an empty text in three cases: the machine has no host, the host has no summary, or the
// summary has no "name".
std::string EsxName(const Inventory& inventory, const std::optional<MoRef>& host) {
  if (!host) return "";
  auto summary = inventory.host_summary.find(*host);
  if (summary == inventory.host_summary.end()) return "";
  auto name = summary->second.find("name");
  return name == summary->second.end() ? "" : name->second;
}

// A machine missing from the relation, or related to an empty name, gets no tag at all rather than
// an empty one.
void AddIfNamed(const RefMap<std::string>& relation, const MoRef& vm, std::string_view key, TextMap& tags) {
  auto found = relation.find(vm);
  if (found != relation.end() && !found->second.empty()) tags.insert_or_assign(std::string(key), found->second);
}

}  // namespace

// The field order matters to DatastoreOf, which takes the leftmost bracket pair of the whole line:
// name stands before vmPathName, and annotation comes last.
std::string ConfigSummaryLine(const vim::VirtualMachineConfigSummary& config) {
  std::string line = config.name;
  const auto add = [&line](std::string_view field) {
    line.push_back(' ');
    line.append(field);
  };
  add(config.template_ ? "true" : "false");
  add(config.vmPathName);
  for (std::int32_t number : {config.memorySizeMB, config.cpuReservation, config.memoryReservation, config.numCpu,
                              config.numEthernetCards, config.numVirtualDisks}) {
    add(std::to_string(number));
  }
  for (const std::string* field :
       {&config.uuid, &config.instanceUuid, &config.guestId, &config.guestFullName, &config.annotation}) {
    add(*field);
  }
  return line;
}

std::string DatastoreOf(std::string_view config_summary_line) {
  re2::StringPiece match;
  const re2::StringPiece text(config_summary_line.data(), config_summary_line.size());
  // One submatch is asked for, which is the whole match with its brackets. "vm1 false [ds1]
  // vm1/vm1.vmx" matches "[ds1]" and yields "ds1".
  if (!DatastorePattern().Match(text, 0, text.size(), RE2::UNANCHORED, &match, 1)) return "";
  std::string datastore;
  for (char c : match) {
    // Inner brackets go too: in "[[a]" the match starts at the first bracket, and the result is
    // "a".
    if (c != '[' && c != ']') datastore.push_back(c);
  }
  return datastore;
}

void AddHostSummaries(const std::vector<vim::ObjectSummary<vim::HostListSummary>>& hsmo, Inventory& inventory) {
  for (const vim::ObjectSummary<vim::HostListSummary>& host : hsmo) {
    // Assignment through the index means a host listed twice keeps its last summary.
    inventory.host_summary[host.obj] = TextMap{{"name", host.summary.configName}};
    IntegerMap extra;
    if (host.summary.numCpuThreads) extra.emplace("cpu_corecount_total", *host.summary.numCpuThreads);
    // Stored even when empty, so every host summarised here has an entry.
    inventory.host_extra_metrics[host.obj] = std::move(extra);
  }
}

std::vector<VmRecord> VmRecords(const std::vector<vim::ObjectSummary<vim::VirtualMachineSummary>>& vmmo) {
  std::vector<VmRecord> records;
  records.reserve(vmmo.size());
  for (const vim::ObjectSummary<vim::VirtualMachineSummary>& vm : vmmo) {
    records.push_back(VmRecord{vm.obj, DatastoreOf(ConfigSummaryLine(vm.summary.config)), vm.summary.runtimeHost});
  }
  return records;
}

void AddVmSummaries(const std::vector<VmRecord>& vms, const RefMap<std::string>& vmToPool,
                    const RefMap<std::string>& vmToCluster, Inventory& inventory) {
  for (const VmRecord& vm : vms) {
    TextMap tags;
    // Set even when empty, unlike cluster and respool below.
    tags.emplace("datastore", vm.datastore);
    AddIfNamed(vmToCluster, vm.obj, "cluster", tags);
    AddIfNamed(vmToPool, vm.obj, "respool", tags);
    tags.emplace("esx", EsxName(inventory, vm.host));
    inventory.vm_summary[vm.obj] = std::move(tags);
  }
}

Inventory InventoryOf(Discovery discovery) {
  Inventory inventory;
  AddHostSummaries(discovery.hsmo, inventory);
  // Needs the host_summary entries made by the line above; in the other order each "esx" would be
  // empty.
  AddVmSummaries(discovery.vms, discovery.vmToPool, discovery.vmToCluster, inventory);
  inventory.mors = std::move(discovery.mors);
  for (vim::ObjectName& object : discovery.names) inventory.morToName[std::move(object.obj)] = std::move(object.name);
  return inventory;
}

}  // namespace vcharvest::vcenter
