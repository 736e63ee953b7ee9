#include "vcenter/discovery.h"

#include <atomic>
#include <string_view>
#include <system_error>
#include <thread>
#include <utility>

#include "base/log.h"
#include "base/memory.h"
#include "base/text.h"
#include "vcenter/dump.h"
#include "vcenter/summaries.h"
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

// A bulk retrieval's outcome into `records`. False after its failure was reported.
template <typename Records>
bool TakeInto(Result<Records>& result, Records& records, Log& log) {
  if (!result.ok()) {
    ReportBare(log, result.error());
    return false;
  }
  records = std::move(*result);
  return true;
}

// One bulk retrieval into `records`; an empty list makes no call. False after a reported failure.
template <typename Records, typename Retrieve>
bool RetrieveInto(Session& session, const std::vector<MoRef>& refs, Retrieve retrieve, Records& records, Log& log) {
  if (refs.empty()) return true;
  auto result = retrieve(session.client(), session.content().propertyCollector, refs);
  return TakeInto(result, records, log);
}

// The outcomes of the retrievals that need nothing but the listed references; nothing where no call was
// made (an empty list, or a retrieval not sent after a failure).
struct SideResults {
  std::optional<Result<std::vector<vim::ResourcePool>>> pools;
  std::optional<Result<std::vector<vim::ClusterComputeResource>>> clusters;
  std::optional<Result<std::vector<vim::ObjectName>>> names;
};

// The resource pools, the clusters and the names, retrieved on a thread of their own while the summaries
// are retrieved on the caller's: the summaries' answers take the vCenter longest, and these need nothing
// from them. They go out one after the other in the order the pass takes them, each only while neither
// an earlier one nor the caller's retrievals have failed, so that a failure lets at most the requests
// already on their way complete. The small answers run beside one large one (the summaries come one after
// the other), so that no two large answers are held at once. When the system refuses a thread they run
// on the caller's thread once taken, in the serial order.
class SideRetrievals {
 public:
  SideRetrievals(Session& session, const SortedRefs& sorted) : session_(session), sorted_(sorted) {
    try {
      thread_ = std::jthread([this] { Run(); });
    } catch (const std::system_error&) {
      // Taken later on this thread.
    }
  }
  SideRetrievals(const SideRetrievals&) = delete;
  SideRetrievals& operator=(const SideRetrievals&) = delete;
  // Waits for the request in flight; nothing more is sent.
  ~SideRetrievals() { Stop(); }

  // No retrieval is sent after the one in flight.
  void Stop() { stopped_ = true; }

  // Every outcome, once the retrievals have ended.
  SideResults& Take() {
    if (thread_.joinable()) {
      thread_.join();
    } else if (!ran_) {
      Run();
    }
    return results_;
  }

 private:
  void Run() {
    ran_ = true;
    const MoRef& collector = session_.content().propertyCollector;
    if (!sorted_.respool_refs.empty()) {
      if (stopped_) return;
      results_.pools = vim::RetrieveResourcePools(session_.client(), collector, sorted_.respool_refs);
      if (!results_.pools->ok()) return;
    }
    if (!sorted_.cluster_refs.empty()) {
      if (stopped_) return;
      results_.clusters = vim::RetrieveClusters(session_.client(), collector, sorted_.cluster_refs);
      if (!results_.clusters->ok()) return;
    }
    if (stopped_) return;
    results_.names = vim::RetrieveNames(session_.client(), collector, sorted_.new_mors);
  }

  Session& session_;
  const SortedRefs& sorted_;
  SideResults results_;
  bool ran_ = false;
  std::atomic<bool> stopped_{false};
  std::jthread thread_;  // last: joined before the members it uses go
};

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

  SideRetrievals side(session, sorted);
  Discovery discovery;
  std::vector<vim::ObjectSummary<vim::VirtualMachineSummary>> vmmo;
  if (!RetrieveInto(session, sorted.vm_refs, vim::RetrieveVmSummaries, vmmo, log)) {
    side.Stop();
    return std::nullopt;
  }
  discovery.vms = VmRecords(vmmo);
  std::vector<vim::ObjectSummary<vim::VirtualMachineSummary>>().swap(vmmo);
  ReturnFreedMemory();  // the full records' pages, before the largest answer arrives
  if (!RetrieveInto(session, sorted.host_refs, vim::RetrieveHostSummaries, discovery.hsmo, log)) {
    side.Stop();
    return std::nullopt;
  }
  SideResults& results = side.Take();
  if (!sorted.respool_refs.empty()) {
    if (log.debug) log.out.Println("going inside ResourcePools");
    std::vector<vim::ResourcePool> pools;
    if (!TakeInto(*results.pools, pools, log)) return std::nullopt;
    RelateVmsToPools(pools, log, discovery.vmToPool);
  }
  if (!sorted.cluster_refs.empty()) {
    if (log.debug) log.out.Println("going inside clusters");
    std::vector<vim::ClusterComputeResource> clusters;
    if (!TakeInto(*results.clusters, clusters, log)) return std::nullopt;
    RelateVmsToClusters(clusters, log, discovery.vmToCluster);
  }
  if (!results.names->ok()) {
    Report(log, "Could not retrieve object names from vcenter: ", vcenter, results.names->error());
    return std::nullopt;
  }
  discovery.names = std::move(**results.names);
  discovery.mors = std::move(sorted.new_mors);
  return discovery;
}

}  // namespace vcharvest::vcenter
