// The object types a pass retrieves, one row each. Every place that depends on an object type reads its
// row: discovery sorts the views' references by row (SortRefs), each row's bulk retrieval asks for the
// row's paths and decodes them by the row's rules (vim::RetrieveObjects), the row's `keep` takes what the
// pass needs of each record as soon as its answer is decoded, the row's `tags` makes the per-object record
// the assembler reads (Inventory::objects: name, tags, extra integer fields, properties, one lookup per
// entity), and the performance query takes the row's interval, measurement and self-metrics count.
//
// A row is MEASURED in a pass when a metric group of the vCenter or a Properties entry names its type: its
// objects become the pass's objects (Inventory::mors). Rows with a `view_rank` are retrieved whether
// measured or not (clusters and pools, for the machines' tags).
//
// How a row is used, in order:
//   1. The views list the types of the metric groups, then the types only Properties names, then the rows
//      with a `view_rank` in rank order; "Folder" only when the tag source "folder" is on. A type that the
//      views cannot list (Listing::kRootFolder) is left out of their lists.
//   2. SortRefs files each reference under the row of its exact type name; other types are dropped. The
//      datacenters of the root folder are filed under their row when it is measured. The references of
//      measured rows become the pass's objects, in view order, the datacenters after them.
//   3. Each row with references and with paths to ask gets one retrieval of `paths`, of the paths the pass's
//      tag sources add (TagPlan::ExtraPaths) and of the chosen Properties paths of its type, read by `rules`
//      (vim/objects.h): through the views, or the listed objects themselves for Listing::kRootFolder. The rows
//      kOnCaller one after the other on the caller's thread, the rows kBeside and then the names on a thread
//      of their own (their answers are small and need nothing from the others). A row without paths of its
//      own and without chosen paths is not retrieved at all. A failure of the row's retrieval is an error at
//      step `step`, reported as the bare error text on standard output.
//   4. The outcomes are taken in row order (the kOnCaller rows first); `heading` is a debug line written
//      before the row's records are taken; `keep` moves what the pass needs into Kept: a kOnCaller row's
//      page by page as each arrives, a kBeside row's all at once.
//   5. Once everything is taken, each row's `tags` adds to Inventory::objects in row order, a later row's
//      tags replacing an earlier row's of the same key. Each measured object of a row without `tags` gets the
//      tag "datacenter" (the name of the datacenter whose view listed it; a datacenter's own name, which is
//      also its name) and its chosen properties (Kept::properties).
//
// To add a type: a row here, with its rules in vim/internal/object_rules.cc and their parts in
// vim::ObjectRecord, its `keep` (and `tags`, unless the common record above serves) in internal/summaries.cc,
// and what it keeps in Kept. To ask for fewer or other paths: the row's `paths`, and a rule for any new path.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "base/log.h"
#include "base/moref.h"
#include "vcenter/custom_attributes.h"
#include "vcenter/folders.h"
#include "vcenter/inventory.h"
#include "vcenter/tag_plan.h"
#include "vim/objects.h"

namespace vcharvest::vcenter {

template <typename Value>
using RefMap = std::unordered_map<MoRef, Value, MoRefHash>;

// What the pass keeps of a virtual machine's summary, taken as soon as the summaries are decoded: the
// whole records would be held through the other retrievals.
struct VmRecord {
  MoRef obj;
  std::string datastore;      // DatastoreOf its configuration summary line (internal/summaries.h)
  std::optional<MoRef> host;  // summary.runtime.host
  // Kept only for the tag sources that ask for them (TagPlan):
  MoRef folder{};                                     // "parent", for "folder"
  std::string guest{};                                // summary.config.guestId, for "guest"
  std::vector<vim::CustomFieldValue> customValue{};  // for attributes
  std::vector<vim::ObjectProperty> properties{};     // the chosen paths (configuration Properties)
};

// What a host's summary gives its points.
struct HostRecord {
  MoRef obj;
  std::string name;                           // summary.config.name
  std::optional<std::int16_t> numCpuThreads;  // summary.hardware.numCpuThreads
  // Kept only for the tag sources that ask for them (TagPlan):
  MoRef parent{};                                     // "parent", for "cluster"
  std::vector<vim::CustomFieldValue> customValue{};  // for attributes
  std::vector<vim::ObjectProperty> properties{};     // the chosen paths (configuration Properties)
};

// A datacenter, for the tag sources "datacenter" and "folder".
struct DatacenterRecord {
  std::string name;
  MoRef vmFolder;
};

// What discovery keeps of the retrieved records until the inventory is made, each part filled by the
// `keep` of its row.
struct Kept {
  std::vector<std::vector<VmRecord>> vms;  // page by page, so that each page's room is freed once it is used
  std::vector<HostRecord> hosts;
  RefMap<std::string> vmToPool;     // a machine's resource pool's name
  RefMap<std::string> vmToCluster;  // the name of the cluster whose DAS list holds a machine
  // The tag sources of the pass and what they need; each part empty while its source is off.
  TagPlan plan{};
  RefMap<std::string> clusterNames{};         // "cluster": every cluster's name
  // "datacenter", "folder" and the common record (header comment, 5.): the datacenter whose view listed an
  // object, for every object the pass needs it of.
  RefMap<MoRef> datacenterOf{};
  RefMap<DatacenterRecord> datacenters{};     // "datacenter", "folder" and the common record
  FolderRecords folders{};                    // "folder": every folder's name and parent
  std::optional<CustomAttributes> attributes{};  // attributes: the wanted definitions
  // The chosen paths' values of the objects of the rows without tags of their own (clusters, pools,
  // datastores, datacenters); machines and hosts keep theirs in their records.
  RefMap<std::vector<vim::ObjectProperty>> properties{};
};

// Where a row's objects are found.
enum class Listing : std::uint8_t {
  kViews,       // in the datacenters' container views
  kRootFolder,  // the datacenters themselves, among the root folder's children, retrieved by reference
};

enum class Retrieval : std::uint8_t {
  kOnCaller,  // on the caller's thread, one row after the other: the large answers, never two at once
  kBeside,    // on the side thread, beside the kOnCaller rows
};

struct ObjectType {
  std::string_view name;                    // the vSphere type, as references and views name it
  std::span<const std::string_view> paths;  // the property paths its bulk retrieval asks for; may be none
  const vim::ObjectRules* rules;            // how the answer's properties are read
  Listing listing;
  Retrieval retrieval;
  std::string_view step;     // the step a failed retrieval names
  std::string_view heading;  // the debug line before its records are taken; empty for none
  // Takes what the pass needs of the records (in answer order; one page of them for a kOnCaller row) into
  // `kept`; debug lines go to `log`.
  void (*keep)(std::vector<vim::ObjectRecord>& records, Log& log, Kept& kept);
  // Adds its objects' tags and extra fields to `inventory` from what was kept, taking or freeing the records
  // it used; null: the common record of its measured objects (the header comment, 5.).
  void (*tags)(Kept& kept, Inventory& inventory);
  // The intervalId its QueryPerf specs ask for (20: realtime); 0: decided per pass by the query (the
  // vCenter's provider summary for the type).
  std::int32_t interval;
  std::string_view measurement;   // of its object points
  std::string_view count_field;   // the self-metrics field that counts its queried objects; empty for none
  std::uint8_t view_rank;         // > 0: in every view's type list after the groups' types, in this order
};

// The rows' functions (vcenter/internal/summaries.h says what each does).
void KeepVms(std::vector<vim::ObjectRecord>& records, Log& log, Kept& kept);
void KeepHosts(std::vector<vim::ObjectRecord>& records, Log& log, Kept& kept);
void KeepPools(std::vector<vim::ObjectRecord>& records, Log& log, Kept& kept);
void KeepClusters(std::vector<vim::ObjectRecord>& records, Log& log, Kept& kept);
void KeepFolders(std::vector<vim::ObjectRecord>& records, Log& log, Kept& kept);
void KeepProperties(std::vector<vim::ObjectRecord>& records, Log& log, Kept& kept);
void VmTags(Kept& kept, Inventory& inventory);
void HostTags(Kept& kept, Inventory& inventory);

// Only what the pass reads: each path costs the vCenter its share of every answer.
namespace paths {
inline constexpr std::string_view kVirtualMachine[] = {"summary.config", "summary.runtime.host"};
inline constexpr std::string_view kHostSystem[] = {"summary.config.name", "summary.hardware.numCpuThreads"};
inline constexpr std::string_view kResourcePool[] = {"name", "vm", "config.cpuAllocation.limit",
                                                     "config.memoryAllocation.limit"};
inline constexpr std::string_view kCluster[] = {"name", "configuration.dasVmConfig"};
inline constexpr std::string_view kFolder[] = {"name", "parent"};
// Datastores and datacenters: their chosen paths alone (their names come from the names retrieval and the
// datacenters' retrieval).
inline constexpr std::span<const std::string_view> kNone{};
}  // namespace paths

// The rows, in the order their outcomes are taken.
inline constexpr std::array<ObjectType, 7> kObjectTypes{{
    {.name = "VirtualMachine",
     .paths = paths::kVirtualMachine,
     .rules = &vim::kVirtualMachineRules,
     .listing = Listing::kViews,
     .retrieval = Retrieval::kOnCaller,
     .step = "vm_summaries",
     .heading = "",
     .keep = &KeepVms,
     .tags = &VmTags,
     .interval = 20,
     .measurement = "virtualmachine",
     .count_field = "vms",
     .view_rank = 0},
    {.name = "HostSystem",
     .paths = paths::kHostSystem,
     .rules = &vim::kHostSystemRules,
     .listing = Listing::kViews,
     .retrieval = Retrieval::kOnCaller,
     .step = "host_summaries",
     .heading = "",
     .keep = &KeepHosts,
     .tags = &HostTags,
     .interval = 20,
     .measurement = "hostsystem",
     .count_field = "hosts",
     .view_rank = 0},
    {.name = "ResourcePool",
     .paths = paths::kResourcePool,
     .rules = &vim::kResourcePoolRules,
     .listing = Listing::kViews,
     .retrieval = Retrieval::kBeside,
     .step = "pools",
     .heading = "going inside ResourcePools",
     .keep = &KeepPools,
     .tags = nullptr,
     .interval = 0,
     .measurement = "resourcepool",
     .count_field = "",
     .view_rank = 2},
    {.name = "ClusterComputeResource",
     .paths = paths::kCluster,
     .rules = &vim::kClusterRules,
     .listing = Listing::kViews,
     .retrieval = Retrieval::kBeside,
     .step = "clusters",
     .heading = "going inside clusters",
     .keep = &KeepClusters,
     .tags = nullptr,
     .interval = 0,
     .measurement = "clustercomputeresource",
     .count_field = "",
     .view_rank = 1},
    // In the views only for the tag source "folder" (ObjectTypes).
    {.name = "Folder",
     .paths = paths::kFolder,
     .rules = &vim::kFolderRules,
     .listing = Listing::kViews,
     .retrieval = Retrieval::kBeside,
     .step = "folders",
     .heading = "",
     .keep = &KeepFolders,
     .tags = nullptr,
     .interval = 0,
     .measurement = "",
     .count_field = "",
     .view_rank = 0},
    {.name = "Datastore",
     .paths = paths::kNone,
     .rules = &vim::kNoRules,
     .listing = Listing::kViews,
     .retrieval = Retrieval::kBeside,
     .step = "datastores",
     .heading = "",
     .keep = &KeepProperties,
     .tags = nullptr,
     .interval = 0,
     .measurement = "datastore",
     .count_field = "",
     .view_rank = 0},
    // Its objects' names come from the datacenters' own retrieval (step "datacenters"), outside every view.
    {.name = "Datacenter",
     .paths = paths::kNone,
     .rules = &vim::kNoRules,
     .listing = Listing::kRootFolder,
     .retrieval = Retrieval::kBeside,
     .step = "datacenter_properties",
     .heading = "",
     .keep = &KeepProperties,
     .tags = nullptr,
     .interval = 0,
     .measurement = "datacenter",
     .count_field = "",
     .view_rank = 0},
}};

// The index of the row of the type named exactly `name`; nullopt for a type no row has.
constexpr std::optional<std::size_t> FindObjectType(std::string_view name) {
  for (std::size_t i = 0; i < kObjectTypes.size(); ++i) {
    if (kObjectTypes[i].name == name) return i;
  }
  return std::nullopt;
}

// Whether `step` is the retrieval step of a row.
constexpr bool IsRetrievalStep(std::string_view step) {
  for (const ObjectType& type : kObjectTypes) {
    if (type.step == step) return true;
  }
  return false;
}

}  // namespace vcharvest::vcenter
