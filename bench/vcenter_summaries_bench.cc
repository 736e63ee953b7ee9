// Decoding the summary answers of a large vCenter and building its tag maps: objects and answer bytes per
// second.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "base/log.h"
#include "vcenter/internal/summaries.h"
#include "vim/internal/object_rules.h"

namespace vcharvest::vcenter {
namespace {

// The index of a machine, 0 to 9999, determines everything that varies in its summary, so each run
// decodes the same bytes.
constexpr int kVms = 10000;
// Machines are spread over the hosts by remainder, which gives each host 50 of them. HostAnswer
// numbers its hosts from 0 to kHosts - 1, so every host a machine names is also in the host
// answer.
constexpr int kHosts = 200;

// The contents go in unescaped and must already be well-formed XML. They rely on this wrapper for
// their namespaces: unprefixed elements fall under urn:vim25, and the xsi prefix of their type
// attributes is declared on the envelope.
std::string Answer(const std::string& contents) {
  return "<?xml version=\"1.0\" encoding=\"UTF-8\"?><soapenv:Envelope "
         "xmlns:soapenv=\"http://schemas.xmlsoap.org/soap/envelope/\" xmlns:xsd=\"http://www.w3.org/2001/XMLSchema\" "
         "xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\"><soapenv:Body>"
         "<RetrievePropertiesResponse xmlns=\"urn:vim25\">" +
         contents + "</RetrievePropertiesResponse></soapenv:Body></soapenv:Envelope>";
}

// Different divisors keep host, datastore and annotation from repeating in step: machine 205 runs
// on host-5, lies on ds1 and belongs to team 7.
std::string VmAnswer() {
  std::string contents;
  for (int i = 0; i < kVms; ++i) {
    const std::string id = "vm-" + std::to_string(i);
    contents += "<returnval><obj type=\"VirtualMachine\">" + id + "</obj><propSet><name>summary</name>"
                "<val xsi:type=\"VirtualMachineSummary\"><vm type=\"VirtualMachine\">" + id + "</vm>"
                "<runtime><host type=\"HostSystem\">host-" + std::to_string(i % kHosts) + "</host>"
                "<connectionState>connected</connectionState><powerState>poweredOn</powerState></runtime>"
                "<guest><guestId>otherGuest</guestId><toolsStatus>toolsOk</toolsStatus></guest>"
                "<config><name>web-" + std::to_string(i) + "</name><template>false</template>"
                "<vmPathName>[ds" + std::to_string(i % 17) + "] web-" + std::to_string(i) + "/web.vmx</vmPathName>"
                "<memorySizeMB>4096</memorySizeMB><cpuReservation>0</cpuReservation>"
                "<memoryReservation>0</memoryReservation><numCpu>2</numCpu><numEthernetCards>1</numEthernetCards>"
                "<numVirtualDisks>2</numVirtualDisks><uuid>4201a1b2-0000-0000-0000-" + std::to_string(i) +
                "</uuid><instanceUuid>5001c3d4-0000-0000-0000-" + std::to_string(i) + "</instanceUuid>"
                "<guestId>otherGuest64</guestId><guestFullName>Other (64-bit)</guestFullName>"
                "<annotation>owner: team " + std::to_string(i % 9) + "</annotation></config>"
                "<quickStats><overallCpuUsage>120</overallCpuUsage></quickStats>"
                "<overallStatus>green</overallStatus></val></propSet></returnval>";
  }
  return Answer(contents);
}

std::string HostAnswer() {
  std::string contents;
  for (int i = 0; i < kHosts; ++i) {
    const std::string id = "host-" + std::to_string(i);
    contents += "<returnval><obj type=\"HostSystem\">" + id + "</obj><propSet><name>summary</name>"
                "<val xsi:type=\"HostListSummary\"><host type=\"HostSystem\">" + id + "</host>"
                "<hardware><vendor>v</vendor><numCpuCores>16</numCpuCores><numCpuThreads>32</numCpuThreads>"
                "</hardware><config><name>esx" + std::to_string(i) + ".corp</name><port>443</port></config>"
                "<overallStatus>green</overallStatus></val></propSet></returnval>";
  }
  return Answer(contents);
}

// Both answers and the two lookup maps are built before the loop, so the time measured is that of
// decoding and of building the inventory.
void BM_SummariesToTagMaps(benchmark::State& state) {
  const std::string vms = VmAnswer();
  const std::string hosts = HostAnswer();
  RefMap<std::string> vmToPool, vmToCluster;
  // Every second machine has a pool and every third a cluster, so all four combinations occur:
  // vm-0 has both, vm-2 only a pool, vm-3 only a cluster, vm-1 neither.
  for (int i = 0; i < kVms; i += 2) vmToPool[MoRef{"VirtualMachine", "vm-" + std::to_string(i)}] = "Resources";
  for (int i = 0; i < kVms; i += 3) vmToCluster[MoRef{"VirtualMachine", "vm-" + std::to_string(i)}] = "C1";
  HeldLog held;
  Log log(held, false);
  for (auto _ : state) {
    auto hsmo = vim::internal::DecodeObjects(hosts, vim::kHostSystemRules);
    auto vmmo = vim::internal::DecodeObjects(vms, vim::kVirtualMachineRules);
    // Both results are checked before either is dereferenced below. SkipWithError does not leave
    // the loop by itself, hence the break.
    if (!hsmo.ok() || !vmmo.ok()) {
      state.SkipWithError("answer not decoded");
      break;
    }
    // A new record for each iteration, starting without machines or hosts, since InventoryOf is
    // handed the previous one by move.
    Kept kept{.vms = {}, .hosts = {}, .vmToPool = vmToPool, .vmToCluster = vmToCluster};
    KeepHosts(*hsmo, log, kept);
    KeepVms(*vmmo, log, kept);
    const Inventory inventory = InventoryOf(std::move(kept), {}, {});
    // Using the result keeps the compiler from dropping the work as unused.
    benchmark::DoNotOptimize(inventory.objects.size());
  }
  // One iteration counts as 10,200 objects, machines and hosts together, matching the bytes of
  // both answers below.
  state.SetItemsProcessed(state.iterations() * (kVms + kHosts));
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(vms.size() + hosts.size()));
}
BENCHMARK(BM_SummariesToTagMaps)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace vcharvest::vcenter
