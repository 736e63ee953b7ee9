// Object summaries and names: the per-object tag maps of hosts and virtual machines, the hosts' extra
// metric, and the display name of every virtual machine and host.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "vcenter/discovery.h"
#include "vcenter/inventory.h"
#include "vim/types.h"

namespace vcharvest::vcenter {

// The configuration summary on one line, fields separated by one space: name, template ("true" or
// "false"), vmPathName, memorySizeMB, cpuReservation, memoryReservation, numCpu, numEthernetCards,
// numVirtualDisks, uuid, instanceUuid, guestId, guestFullName, annotation. Texts stand unquoted.
std::string ConfigSummaryLine(const vim::VirtualMachineConfigSummary& config);

// The datastore named in a configuration summary line: the leftmost match of \[(.*?)\] (the dot matching
// no line feed) with every bracket removed; empty when nothing matches.
std::string DatastoreOf(std::string_view config_summary_line);

// host_summary ("name") and host_extra_metrics ("cpu_corecount_total" from the hardware's thread count;
// a host whose summary has no thread count gets an empty map) for every host, in order.
void AddHostSummaries(const std::vector<vim::ObjectSummary<vim::HostListSummary>>& hsmo, Inventory& inventory);

// The record of every virtual machine summary, in order.
std::vector<VmRecord> VmRecords(const std::vector<vim::ObjectSummary<vim::VirtualMachineSummary>>& vmmo);

// vm_summary for every virtual machine, in order: "datastore" and "esx" (the host's "name" in
// host_summary) always, possibly empty; "cluster" and "respool" when the relation holds a non-empty name.
// Reads inventory.host_summary, so hosts come first.
void AddVmSummaries(const std::vector<VmRecord>& vms, const RefMap<std::string>& vmToPool,
                    const RefMap<std::string>& vmToCluster, Inventory& inventory);

// The maps of all summaries and names of a discovery.
Inventory InventoryOf(Discovery discovery);

}  // namespace vcharvest::vcenter
