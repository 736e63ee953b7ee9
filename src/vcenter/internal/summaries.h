// The tag rules of the object type table (object_types.h): what the pass keeps of each retrieved record,
// and the tags and extra fields made from it.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "vcenter/inventory.h"
#include "vcenter/object_types.h"
#include "vim/types.h"

namespace vcharvest::vcenter {

// The configuration summary on one line, fields separated by one space: name, template ("true" or
// "false"), vmPathName, memorySizeMB, cpuReservation, memoryReservation, numCpu, numEthernetCards,
// numVirtualDisks, uuid, instanceUuid, guestId, guestFullName, annotation. Texts stand unquoted.
std::string ConfigSummaryLine(const vim::VirtualMachineConfigSummary& config);
// The same line written over `line`, whose room is reused.
void WriteConfigSummaryLine(const vim::VirtualMachineConfigSummary& config, std::string& line);

// The datastore named in a configuration summary line: the leftmost match of \[(.*?)\] (the dot matching
// no line feed) with every bracket removed; empty when nothing matches.
std::string DatastoreOf(std::string_view config_summary_line);

// The rows' functions, declared in object_types.h:
// KeepVms: the record of every machine summary, in order (VmRecord).
// KeepHosts: name and thread count of every host summary, in order.
// KeepPools: vmToPool for every machine of every pool, in order (the last write stays); in debug mode each
//   pool's name and limits and each machine are logged.
// KeepClusters: vmToCluster for the key of every DAS entry of every cluster, in order (the last write stays);
//   in debug mode each cluster is logged and dumped, and each key's value logged.
// VmTags: for every machine, in order, its tags in place of any it had: "datastore" and "esx" (the name
//   of its host among the kept hosts) always, possibly empty; "cluster" and "respool" when the relation holds
//   a non-empty name; then the tags of the plan's sources (Kept::plan): "cluster" from its host's cluster in
//   place of the relation's, "folder", "guest", "moid", "datacenter" and the attributes, each only when set.
// HostTags: for every host, in order: tag "name" (its summary.config.name), with the plan's sources its
//   "cluster", "moid", "datacenter" and attributes, and its extra fields in place of any it had:
//   "cpu_corecount_total" from the thread count, none without one.
// KeepFolders: every folder's name and parent, for the folder paths.
// KeepPools, KeepClusters and KeepProperties (datastores, datacenters) also keep the chosen paths' values of
//   each record that has any in Kept::properties.

// The inventory of what discovery kept, whose records are freed as their objects are made: each row's tags
// in row order, the common record of each object of
// `mors` whose row has no tags (object_types.h), the objects and their names (`names` last, over any name set
// before).
Inventory InventoryOf(Kept&& kept, std::vector<MoRef> mors, std::vector<vim::ObjectName> names);

}  // namespace vcharvest::vcenter
