// The bulk retrievals of inventory objects: the named property paths of every object of one type in the
// pass's container views, each object content decoded into one ObjectRecord by the rules of its type. Which paths a pass asks for,
// and which rules read them, is the object type table's choice (vcenter/object_types.h); the rules
// themselves are written here, beside the answer decoding they use.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/moref.h"
#include "net/http.h"
#include "vim/client.h"
#include "vim/types.h"

namespace vcharvest::vim {

// What the rules of any type read of one object. Each type's rules fill only the parts of its paths; the
// rest stays empty. A property the answer lacks stays empty too. Add a part here with the rule that fills it.
struct ObjectRecord {
  MoRef obj;
  std::string name;  // "name"
  // VirtualMachine "summary"
  VirtualMachineSummary vmSummary;
  // HostSystem "summary"
  HostListSummary hostSummary;
  // ResourcePool "vm" and "config": its machines and the limits of its allocations
  std::vector<MoRef> vm;
  std::optional<std::int64_t> cpuAllocationLimit;     // config.cpuAllocation.limit
  std::optional<std::int64_t> memoryAllocationLimit;  // config.memoryAllocation.limit
  // ClusterComputeResource "configuration"
  ClusterConfiguration configuration;
  // "parent" (a machine's folder, a host's cluster or compute resource, a folder's folder or datacenter)
  MoRef parent;
  // "customValue": the object's custom attribute values (CustomFieldStringValue entries only)
  std::vector<CustomFieldValue> customValue;
  // Datacenter "vmFolder"
  MoRef vmFolder;
  // The chosen paths (configuration Properties), each value as the scalar it holds, in answer order; filled
  // only by a retrieval given chosen paths.
  std::vector<ObjectProperty> properties;
};

// The rules of one object type: for each property path its retrieval may ask for, how the path's value is
// read into ObjectRecord. A path without a rule and not chosen is passed over. Defined with the decoding rules
// (vim/internal/object_rules.h); a table row names them by address.
struct ObjectRules;
extern const ObjectRules kVirtualMachineRules;  // "summary", or "summary.config" and "summary.runtime.host"
// "summary", or "summary.config.name" and "summary.hardware.numCpuThreads"
extern const ObjectRules kHostSystemRules;
// "name", "vm", and "config" or "config.cpuAllocation.limit" and "config.memoryAllocation.limit"
extern const ObjectRules kResourcePoolRules;
extern const ObjectRules kClusterRules;  // "name", and "configuration" or "configuration.dasVmConfig"
// Machines and hosts also have rules for "parent" and "customValue", which the tag sources ask for.
extern const ObjectRules kFolderRules;      // "name", "parent"
extern const ObjectRules kDatacenterRules;  // "name", "vmFolder"
extern const ObjectRules kNoRules;  // nothing of its own: a type retrieved for its chosen paths alone

// What one bulk retrieval asks for and how its answer is read: the property paths of its pathSet, the rules
// that read them, and the chosen paths among them (configuration Properties), each of which is read into
// ObjectRecord::properties as the scalar it holds, and by its rule as well when `rules` has one.
struct ObjectPaths {
  std::span<const std::string_view> paths;
  const ObjectRules* rules = &kNoRules;
  std::span<const std::string_view> chosen{};
};

// The paths of every object of type `type` in the container views `views`, in one paged retrieval
// (RetrievePaged, client.h) of at most `page_size` objects a page, each page decoded as it arrives. Records
// come in the order of the pages. `abort`, when given, ends the call in flight.
Result<std::vector<ObjectRecord>> RetrieveObjects(Client& client, const MoRef& propertyCollector,
                                                  std::span<const MoRef> views, std::string_view type,
                                                  const ObjectPaths& paths, std::int64_t page_size,
                                                  const net::AbortSignal* abort = nullptr);

// The paths of the listed objects themselves (a few, outside every view, all of type `type`), retrieved the
// same way.
Result<std::vector<ObjectRecord>> RetrieveListedObjects(Client& client, const MoRef& propertyCollector,
                                                        std::span<const MoRef> objects, std::string_view type,
                                                        const ObjectPaths& paths, std::int64_t page_size,
                                                        const net::AbortSignal* abort = nullptr);

// Takes the records of one page, in answer order, as soon as the page is decoded; they are dropped when it
// returns.
using RecordPage = std::function<void(std::vector<ObjectRecord>& records)>;

// RetrieveObjects and RetrieveListedObjects with each page's records handed to `take` instead of gathered,
// so that a large inventory's records are never all held at once. A failed page fails the retrieval after
// the pages before it were taken.
Status RetrieveObjectPages(Client& client, const MoRef& propertyCollector, std::span<const MoRef> views,
                           std::string_view type, const ObjectPaths& paths, std::int64_t page_size,
                           const RecordPage& take, const net::AbortSignal* abort = nullptr);
Status RetrieveListedObjectPages(Client& client, const MoRef& propertyCollector, std::span<const MoRef> objects,
                                 std::string_view type, const ObjectPaths& paths, std::int64_t page_size,
                                 const RecordPage& take, const net::AbortSignal* abort = nullptr);

// "name" of every object of the `types` in the views, retrieved the same way; an object content of a type
// that is no managed entity is an error.
Result<std::vector<ObjectName>> RetrieveNames(Client& client, const MoRef& propertyCollector,
                                              std::span<const MoRef> views, std::span<const std::string_view> types,
                                              std::int64_t page_size, const net::AbortSignal* abort = nullptr);

}  // namespace vcharvest::vim
