#include "vcenter/discovery.h"

#include <string_view>
#include <utility>

#include "base/log.h"
#include "base/text.h"
#include "vcenter/dump.h"
#include "vim/client.h"

namespace vcharvest::vcenter {
namespace {

constexpr std::string_view kVirtualMachine = "VirtualMachine";
constexpr std::string_view kHostSystem = "HostSystem";
constexpr std::string_view kCluster = "ClusterComputeResource";
constexpr std::string_view kResourcePool = "ResourcePool";
constexpr std::string_view kVmIdLine = "--VM ID - you should see every VM ID here--";

// The step's sentence directly followed by the host name, then "Error: " and the error's text.
void Report(Log& log, std::string_view sentence, const config::VCenter& vcenter, const Error& error) {
  log.err.Println(std::string(sentence) + vcenter.Hostname);
  log.err.Println("Error: ", error);
}

// A bulk retrieval's failure: its text alone on standard output, one line whatever a peer put in it.
void ReportBare(Log& log, const Error& error) { log.out.Raw(EscapeForMessage(error.message()) + "\n"); }

// A pool without that allocation, or an allocation without a limit, has nothing to show.
void PrintLimit(Log& log, const std::optional<std::int64_t>& limit) {
  if (limit) {
    log.out.Println(*limit);
  } else {
    log.out.Println("(no limit)");
  }
}

// The references of every datacenter's container view, in order; a datacenter whose view cannot be
// created or read is reported and skipped.
std::vector<MoRef> ListViews(Session& session, const config::VCenter& vcenter, const std::vector<MoRef>& datacenters,
                             const std::vector<std::string>& objectTypes, Log& log) {
  vim::Client& client = session.client();
  const vim::ServiceContent& content = session.content();
  std::vector<MoRef> mors;
  for (const MoRef& datacenter : datacenters) {
    Result<MoRef> view = vim::CreateContainerView(client, content.viewManager, datacenter, objectTypes, true);
    if (!view.ok()) {
      Report(log, "Could not create container view from vcenter: ", vcenter, view.error());
      continue;
    }
    Result<std::vector<MoRef>> listed = vim::RetrieveView(client, content.propertyCollector, *view);
    if (!listed.ok()) {
      Report(log, "Could not get container view from vcenter: ", vcenter, listed.error());
      continue;
    }
    mors.insert(mors.end(), std::make_move_iterator(listed->begin()), std::make_move_iterator(listed->end()));
  }
  return mors;
}

// One bulk retrieval into `records`; an empty list makes no call. False after a reported failure.
template <typename Records, typename Retrieve>
bool RetrieveInto(Session& session, const std::vector<MoRef>& refs, Retrieve retrieve, Records& records, Log& log) {
  if (refs.empty()) return true;
  auto result = retrieve(session.client(), session.content().propertyCollector, refs);
  if (!result.ok()) {
    ReportBare(log, result.error());
    return false;
  }
  records = std::move(*result);
  return true;
}

}  // namespace

std::vector<MoRef> Datacenters(const std::vector<MoRef>& childEntity) {
  std::vector<MoRef> datacenters;
  for (const MoRef& child : childEntity) {
    if (child.type == "Datacenter") datacenters.push_back(child);
  }
  return datacenters;
}

std::vector<std::string> ObjectTypes(const std::vector<config::MetricGroup>& groups) {
  std::vector<std::string> types;
  types.reserve(groups.size() + 2);
  for (const config::MetricGroup& group : groups) types.push_back(group.ObjectType);
  types.emplace_back(kCluster);
  types.emplace_back(kResourcePool);
  return types;
}

SortedRefs SortRefs(const std::vector<MoRef>& mors) {
  SortedRefs sorted;
  for (const MoRef& ref : mors) {
    if (ref.type == kVirtualMachine) {
      sorted.vm_refs.push_back(ref);
      sorted.new_mors.push_back(ref);
    } else if (ref.type == kHostSystem) {
      sorted.host_refs.push_back(ref);
      sorted.new_mors.push_back(ref);
    } else if (ref.type == kCluster) {
      sorted.cluster_refs.push_back(ref);
    } else if (ref.type == kResourcePool) {
      sorted.respool_refs.push_back(ref);
    }
  }
  return sorted;
}

void RelateVmsToPools(const std::vector<vim::ResourcePool>& pools, Log& log, RefMap<std::string>& vmToPool) {
  for (const vim::ResourcePool& pool : pools) {
    if (log.debug) {
      log.out.Println("---resourcepool name - you should see every resourcepool here (+VMs inside)----");
      log.out.Println(pool.name);
      PrintLimit(log, pool.memoryAllocationLimit);
      PrintLimit(log, pool.cpuAllocationLimit);
    }
    for (const MoRef& vm : pool.vm) {
      if (log.debug) {
        log.out.Println(kVmIdLine);
        log.out.Println(vm.ToString());
      }
      vmToPool[vm] = pool.name;
    }
  }
}

void RelateVmsToClusters(const std::vector<vim::ClusterComputeResource>& clusters, Log& log,
                         RefMap<std::string>& vmToCluster) {
  for (const vim::ClusterComputeResource& cluster : clusters) {
    const std::vector<vim::ClusterDasVmConfig>& das = cluster.configuration.dasVmConfig;
    if (log.debug) {
      log.out.Println("---cluster name - you should see every cluster here---");
      log.out.Println(cluster.name);
      log.out.Println(
          "You should see the cluster object, clsuter configuration object, and cluster configuration dasvmconfig "
          "which should contain all VMs");
      log.out.Raw(DumpCluster(cluster));
      log.out.Raw(DumpClusterConfiguration(cluster.configuration));
      log.out.Raw(DumpDasVmConfig(das));
    }
    for (const vim::ClusterDasVmConfig& entry : das) {
      if (log.debug) {
        log.out.Println(kVmIdLine);
        log.out.Println(entry.key.value);
      }
      vmToCluster[entry.key] = cluster.name;
    }
  }
}

std::optional<Discovery> Discover(Session& session, const config::VCenter& vcenter, Log& log) {
  vim::Client& client = session.client();
  const vim::ServiceContent& content = session.content();

  if (Status status = vim::RetrieveAllProperties(client, content.propertyCollector, content.viewManager);
      !status.ok()) {
    Report(log, "Could not get view manager from vcenter: ", vcenter, status.error());
    return std::nullopt;
  }
  Result<std::vector<MoRef>> children = vim::RetrieveChildEntity(client, content.propertyCollector, content.rootFolder);
  if (!children.ok()) {
    Report(log, "Could not get root folder from vcenter: ", vcenter, children.error());
    return std::nullopt;
  }

  const std::vector<MoRef> mors =
      ListViews(session, vcenter, Datacenters(*children), ObjectTypes(vcenter.MetricGroups), log);
  log.out.Raw(DumpMors(mors));
  SortedRefs sorted = SortRefs(mors);

  Discovery discovery;
  discovery.mors = std::move(sorted.new_mors);
  if (!RetrieveInto(session, sorted.vm_refs, vim::RetrieveVmSummaries, discovery.vmmo, log)) return std::nullopt;
  if (!RetrieveInto(session, sorted.host_refs, vim::RetrieveHostSummaries, discovery.hsmo, log)) return std::nullopt;

  if (!sorted.respool_refs.empty()) {
    if (log.debug) log.out.Println("going inside ResourcePools");
    std::vector<vim::ResourcePool> pools;
    if (!RetrieveInto(session, sorted.respool_refs, vim::RetrieveResourcePools, pools, log)) return std::nullopt;
    RelateVmsToPools(pools, log, discovery.vmToPool);
  }
  if (!sorted.cluster_refs.empty()) {
    if (log.debug) log.out.Println("going inside clusters");
    std::vector<vim::ClusterComputeResource> clusters;
    if (!RetrieveInto(session, sorted.cluster_refs, vim::RetrieveClusters, clusters, log)) return std::nullopt;
    RelateVmsToClusters(clusters, log, discovery.vmToCluster);
  }
  return discovery;
}

}  // namespace vcharvest::vcenter
