// Inventory discovery for the collection pass of one vCenter: the datacenters directly in the root folder,
// one recursive container view per datacenter, the references sorted by type, the summaries of virtual
// machines and hosts in two bulk retrievals, the relations of virtual machines to resource pools and
// clusters, and the names of the virtual machines and hosts.
#pragma once

#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "base/log.h"
#include "base/moref.h"
#include "config/config.h"
#include "vcenter/session.h"
#include "vim/types.h"

namespace vcharvest::vcenter {

template <typename Value>
using RefMap = std::unordered_map<MoRef, Value, MoRefHash>;

// What the pass keeps of a virtual machine's summary, taken as soon as the summaries are decoded: the
// whole records would be held through the other retrievals.
struct VmRecord {
  MoRef obj;
  std::string datastore;      // DatastoreOf its configuration summary line (summaries.h)
  std::optional<MoRef> host;  // summary.runtime.host
};

struct Discovery {
  std::vector<MoRef> mors;  // virtual machines and hosts, in view order
  std::vector<VmRecord> vms;
  std::vector<vim::ObjectSummary<vim::HostListSummary>> hsmo;
  RefMap<std::string> vmToPool;
  RefMap<std::string> vmToCluster;
  std::vector<vim::ObjectName> names;  // of every reference of `mors`
};

// The references of `childEntity` whose type is exactly "Datacenter", in order.
std::vector<MoRef> Datacenters(const std::vector<MoRef>& childEntity);

// The type list of every container view: each group's ObjectType in order, repeats kept, then
// "ClusterComputeResource" and "ResourcePool".
std::vector<std::string> ObjectTypes(const std::vector<config::MetricGroup>& groups);

// `mors` split by exact type name; other types are dropped.
struct SortedRefs {
  std::vector<MoRef> vm_refs;
  std::vector<MoRef> host_refs;
  std::vector<MoRef> cluster_refs;
  std::vector<MoRef> respool_refs;
  std::vector<MoRef> new_mors;  // virtual machines and hosts, interleaved as in `mors`
};
SortedRefs SortRefs(const std::vector<MoRef>& mors);

// Sets vmToPool for every virtual machine of every pool, in order (the last write stays); in debug mode
// each pool's name and limits and each virtual machine are logged.
void RelateVmsToPools(const std::vector<vim::ResourcePool>& pools, Log& log, RefMap<std::string>& vmToPool);

// Sets vmToCluster for the key of every DAS entry of every cluster, in order (the last write stays); in
// debug mode each cluster is logged and dumped, and each key's value logged.
void RelateVmsToClusters(const std::vector<vim::ClusterComputeResource>& clusters, Log& log,
                         RefMap<std::string>& vmToCluster);

// Discovery through an open session. The pools, clusters and names are retrieved beside the summaries
// (they need only the listed references); the outcomes are taken in the pass's order (virtual machine
// summaries, host summaries, pools, clusters, names), and the first failure in that order is the one
// reported, as the serial pass would: the view manager and root folder as two-line reports on the failure
// stream (nothing is returned), a datacenter's container view likewise (that datacenter is skipped), a
// bulk retrieval as its bare error text on standard output (nothing is returned), the names as "Could not
// retrieve object names from vcenter: <Hostname>" and "Error:  <text>" on the failure stream (nothing is
// returned). After a failure no further retrieval is sent, but one already on its way beside it may
// complete. The dump of every reference the views listed, before the sort, goes to standard output
// whatever `log.debug` says.
std::optional<Discovery> Discover(Session& session, const config::VCenter& vcenter, Log& log);

}  // namespace vcharvest::vcenter
