#include "vcenter/summaries.h"

#include <algorithm>
#include <string>
#include <type_traits>
#include <vector>

#include <gtest/gtest.h>

#include "support/soap.h"
#include "vim/inventory_decode.h"

namespace vcharvest::vcenter {
namespace {

// The two ways answers bind the type attribute: a vCenter declares xsi once on the envelope, the simulator
// binds its own prefix on every typed element.
enum class Style { kEnvelopeXsi, kPerElementPrefix };

std::string Answer(Style style, const std::string& contents) {
  return testing::RetrievePropertiesAnswer(
      contents, style == Style::kEnvelopeXsi ? testing::XsiBinding::kEnvelope : testing::XsiBinding::kElements);
}

std::string Val(Style style, const std::string& type, const std::string& inner) {
  if (style == Style::kEnvelopeXsi) return "<val xsi:type=\"" + type + "\">" + inner + "</val>";
  return "<val xmlns:XMLSchema-instance=\"http://www.w3.org/2001/XMLSchema-instance\" "
         "XMLSchema-instance:type=\"" + type + "\">" + inner + "</val>";
}

std::string Content(Style style, const std::string& type, const std::string& value, const std::string& val_type,
                    const std::string& inner) {
  return "<returnval><obj type=\"" + type + "\">" + value + "</obj><propSet><name>summary</name>" +
         Val(style, val_type, inner) + "</propSet></returnval>";
}

std::string HostSummary(Style style, const std::string& value, const std::string& name, const std::string& hardware) {
  return Content(style, "HostSystem", value, "HostListSummary",
                 "<host type=\"HostSystem\">" + value + "</host>" + hardware + "<config><name>" + name +
                     "</name><port>443</port></config><overallStatus>green</overallStatus>");
}

std::string Hardware(int cores, int threads) {
  return "<hardware><vendor>v</vendor><cpuMhz>2000</cpuMhz><numCpuPkgs>2</numCpuPkgs><numCpuCores>" +
         std::to_string(cores) + "</numCpuCores><numCpuThreads>" + std::to_string(threads) +
         "</numCpuThreads></hardware>";
}

std::string VmSummary(Style style, const std::string& value, const std::string& name, const std::string& path,
                      const std::string& host) {
  const std::string runtime =
      host.empty() ? "<runtime><powerState>poweredOff</powerState></runtime>"
                   : "<runtime><host type=\"HostSystem\">" + host + "</host><powerState>poweredOn</powerState></runtime>";
  return Content(style, "VirtualMachine", value, "VirtualMachineSummary",
                 "<vm type=\"VirtualMachine\">" + value + "</vm>" + runtime + "<config><name>" + name +
                     "</name><template>false</template><vmPathName>" + path +
                     "</vmPathName><memorySizeMB>512</memorySizeMB><numCpu>1</numCpu></config>");
}

template <typename Value>
std::string Render(const RefMap<Value>& map) {
  std::vector<std::string> entries;
  for (const auto& [ref, inner] : map) {
    std::string entry = ref.ToString() + "{";
    bool first = true;
    for (const auto& [key, value] : inner) {
      if (!first) entry += ",";
      first = false;
      if constexpr (std::is_same_v<typename Value::mapped_type, std::string>) {
        entry += key + "=" + value;
      } else {
        entry += key + "=" + std::to_string(value);
      }
    }
    entries.push_back(entry + "}");
  }
  std::sort(entries.begin(), entries.end());
  std::string out;
  for (const std::string& entry : entries) out += (out.empty() ? "" : " ") + entry;
  return out;
}

struct Maps {
  std::string host_summary;
  std::string host_extra_metrics;
  std::string vm_summary;
};

Maps Build(Style style, const std::string& hosts, const std::string& vms, const RefMap<std::string>& vmToPool,
           const RefMap<std::string>& vmToCluster) {
  Result<std::vector<vim::ObjectSummary<vim::HostListSummary>>> hsmo =
      vim::internal::DecodeHostSummaries(Answer(style, hosts));
  Result<std::vector<vim::ObjectSummary<vim::VirtualMachineSummary>>> vmmo =
      vim::internal::DecodeVmSummaries(Answer(style, vms));
  if (!hsmo.ok()) return {"host decode: " + hsmo.error().message(), "", ""};
  if (!vmmo.ok()) return {"", "", "vm decode: " + vmmo.error().message()};
  Inventory inventory;
  AddHostSummaries(*hsmo, inventory);
  AddVmSummaries(VmRecords(*vmmo), vmToPool, vmToCluster, inventory);
  return {Render(inventory.host_summary), Render(inventory.host_extra_metrics), Render(inventory.vm_summary)};
}

const Style kStyles[] = {Style::kEnvelopeXsi, Style::kPerElementPrefix};

std::string StyleName(Style style) { return style == Style::kEnvelopeXsi ? "envelope xsi" : "per-element prefix"; }

TEST(SummariesTest, TagsFromAnswers) {
  for (Style style : kStyles) {
    const std::string hosts = HostSummary(style, "host-21", "esx1.corp", Hardware(8, 16)) +
                              HostSummary(style, "host-22", "esx2.corp", Hardware(4, 4)) +
                              HostSummary(style, "host-23", "esx3.corp", "");
    const std::string vms = VmSummary(style, "vm-1", "web", "[ds 1] web/web.vmx", "host-21") +
                            VmSummary(style, "vm-2", "db[2]", "[ds01] db/db.vmx", "host-22") +
                            VmSummary(style, "vm-3", "lone", "no-brackets.vmx", "") +
                            VmSummary(style, "vm-4", "elsewhere", "[ds9] e.vmx", "host-99");
    const RefMap<std::string> vmToPool = {{{"VirtualMachine", "vm-1"}, "gold"}, {{"VirtualMachine", "vm-2"}, ""}};
    const RefMap<std::string> vmToCluster = {{{"VirtualMachine", "vm-1"}, "C1"}, {{"VirtualMachine", "vm-4"}, ""}};
    const Maps maps = Build(style, hosts, vms, vmToPool, vmToCluster);
    EXPECT_EQ(maps.host_summary,
              "HostSystem:host-21{name=esx1.corp} HostSystem:host-22{name=esx2.corp} HostSystem:host-23{name=esx3.corp}")
        << StyleName(style);
    // Threads, not cores; a host without a hardware part has no extra metric but keeps its entry.
    EXPECT_EQ(maps.host_extra_metrics,
              "HostSystem:host-21{cpu_corecount_total=16} HostSystem:host-22{cpu_corecount_total=4} "
              "HostSystem:host-23{}")
        << StyleName(style);
    EXPECT_EQ(maps.vm_summary,
              "VirtualMachine:vm-1{cluster=C1,datastore=ds 1,esx=esx1.corp,respool=gold} "
              "VirtualMachine:vm-2{datastore=2,esx=esx2.corp} "
              "VirtualMachine:vm-3{datastore=,esx=} "
              "VirtualMachine:vm-4{datastore=ds9,esx=}")
        << StyleName(style);
  }
}

TEST(SummariesTest, NoHostsDiscovered) {
  const Maps maps = Build(Style::kEnvelopeXsi, "", VmSummary(Style::kEnvelopeXsi, "vm-1", "a", "[ds] a", "host-21"),
                          {}, {});
  EXPECT_EQ(maps.host_summary, "");
  EXPECT_EQ(maps.host_extra_metrics, "");
  EXPECT_EQ(maps.vm_summary, "VirtualMachine:vm-1{datastore=ds,esx=}");
}

TEST(SummariesTest, RepeatedReferenceKeepsLastRecord) {
  const Style style = Style::kPerElementPrefix;
  const std::string hosts =
      HostSummary(style, "host-21", "first", Hardware(2, 4)) + HostSummary(style, "host-21", "second", "");
  const std::string vms = VmSummary(style, "vm-1", "a", "[old] a", "host-21") +
                          VmSummary(style, "vm-1", "a", "[new] a", "host-21");
  const Maps maps = Build(style, hosts, vms, {}, {});
  EXPECT_EQ(maps.host_summary, "HostSystem:host-21{name=second}");
  EXPECT_EQ(maps.host_extra_metrics, "HostSystem:host-21{}");
  EXPECT_EQ(maps.vm_summary, "VirtualMachine:vm-1{datastore=new,esx=second}");
}

TEST(SummariesTest, NegativeThreadCountWidenedWithSign) {
  const Style style = Style::kEnvelopeXsi;
  const Maps maps = Build(style, HostSummary(style, "host-1", "h", Hardware(1, -2)), "", {}, {});
  EXPECT_EQ(maps.host_extra_metrics, "HostSystem:host-1{cpu_corecount_total=-2}");
}

}  // namespace
}  // namespace vcharvest::vcenter
