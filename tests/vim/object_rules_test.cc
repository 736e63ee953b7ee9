/*
 * Runs the rule tables for virtual machines, hosts, resource pools and clusters, and the decoder
 * for names, against answers built as strings. Content and Prop assemble the objects,
 * RetrievePropertiesAnswer wraps them, and a wrapper per table passes the body to DecodeObjects.
 * The four tables fill the same record type, so a test reads the members that its own table sets.
 * After the plain cases come wrong values with their exact error texts, unusual but valid XML
 * forms, and answers cut off at each length.
 */
#include "vim/internal/object_rules.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/soap.h"

namespace vcharvest::vim {
namespace {

using testing::RetrievePropertiesAnswer;

// The four wrappers differ just in the rule table they pass. The table decides which properties
// are read, and the object type in the answer is not named here.
Result<std::vector<ObjectRecord>> DecodeVms(std::string_view body) {
  return internal::DecodeObjects(body, kVirtualMachineRules);
}
Result<std::vector<ObjectRecord>> DecodeHosts(std::string_view body) {
  return internal::DecodeObjects(body, kHostSystemRules);
}
Result<std::vector<ObjectRecord>> DecodePools(std::string_view body) {
  return internal::DecodeObjects(body, kResourcePoolRules);
}
Result<std::vector<ObjectRecord>> DecodeClusters(std::string_view body) {
  return internal::DecodeObjects(body, kClusterRules);
}

// Neither argument is escaped, so markup in props is kept and text values must already be written
// as XML.
std::string Content(const std::string& type, const std::string& value, const std::string& props) {
  return "<returnval><obj type=\"" + type + "\">" + value + "</obj>" + props + "</returnval>";
}

// Declares its own prefix for the schema instance namespace on the val element. The prefix is in
// scope for inner as well, and the Clusters test relies on that for the type attribute of a nested
// dasVmConfig. A type such as "xsd:string" still needs the xsd prefix from the envelope.
std::string Prop(const std::string& name, const std::string& type, const std::string& inner) {
  return "<propSet><name>" + name +
         "</name><val xmlns:XMLSchema-instance=\"http://www.w3.org/2001/XMLSchema-instance\" "
         "XMLSchema-instance:type=\"" +
         type + "\">" + inner + "</val></propSet>";
}

// Has more than the record keeps. The product element holds a second name, "p", one level deeper,
// which must not replace "db[2]", and elements such as powerState and overallStatus have no
// expectation. The numbers differ from one another, so two swapped fields would be noticed.
const std::string kVmSummary =
    "<vm type=\"VirtualMachine\">vm-57</vm>"
    "<runtime><host type=\"HostSystem\">host-21</host><powerState>poweredOn</powerState></runtime>"
    "<config><name>db[2]</name><template>false</template><vmPathName>[LocalDS_0] db/db.vmx</vmPathName>"
    "<memorySizeMB>32</memorySizeMB><cpuReservation>100</cpuReservation><memoryReservation>-1</memoryReservation>"
    "<numCpu>2</numCpu><numEthernetCards>1</numEthernetCards><numVirtualDisks>3</numVirtualDisks>"
    "<uuid>u-1</uuid><instanceUuid>i-1</instanceUuid><guestId>otherGuest</guestId>"
    "<guestFullName>Other &amp; more</guestFullName><annotation>note</annotation>"
    "<product><name>p</name></product></config><overallStatus>green</overallStatus>";

// Three machines with less and less data: a full summary, one with just a name and the template
// flag, and one without any summary. None of the gaps is an error.
TEST(ObjectRulesTest, VmSummaries) {
  const std::string body = RetrievePropertiesAnswer(
      Content("VirtualMachine", "vm-57", Prop("summary", "VirtualMachineSummary", kVmSummary)) +
      Content("VirtualMachine", "vm-60",
              Prop("summary", "VirtualMachineSummary", "<config><name>bare</name><template>true</template></config>")) +
      Content("VirtualMachine", "vm-61", ""));
  Result<std::vector<ObjectRecord>> vms = DecodeVms(body);
  ASSERT_TRUE(vms.ok()) << vms.error().message();
  ASSERT_EQ(vms->size(), 3u);
  const ObjectRecord& full = (*vms)[0];
  EXPECT_EQ(full.obj, (MoRef{"VirtualMachine", "vm-57"}));
  // The host comes from the runtime block. The vm reference at the top of the summary is of
  // another type and value, so taking the wrong one would fail here.
  EXPECT_EQ(full.vmSummary.runtimeHost, (MoRef{"HostSystem", "host-21"}));
  const VirtualMachineConfigSummary& config = full.vmSummary.config;
  EXPECT_EQ(config.name, "db[2]");
  EXPECT_FALSE(config.template_);
  EXPECT_EQ(config.vmPathName, "[LocalDS_0] db/db.vmx");
  EXPECT_EQ(config.memorySizeMB, 32);
  EXPECT_EQ(config.cpuReservation, 100);
  // A negative reservation is kept as it was sent and not turned into 0 or into a missing value.
  EXPECT_EQ(config.memoryReservation, -1);
  EXPECT_EQ(config.numCpu, 2);
  EXPECT_EQ(config.numEthernetCards, 1);
  EXPECT_EQ(config.numVirtualDisks, 3);
  EXPECT_EQ(config.uuid, "u-1");
  EXPECT_EQ(config.instanceUuid, "i-1");
  EXPECT_EQ(config.guestId, "otherGuest");
  EXPECT_EQ(config.guestFullName, "Other & more");
  EXPECT_EQ(config.annotation, "note");

  const ObjectRecord& bare = (*vms)[1];
  EXPECT_EQ(bare.vmSummary.config.name, "bare");
  EXPECT_TRUE(bare.vmSummary.config.template_);
  // Absent text fields read as empty and absent numbers as 0, so in this struct a missing numCpu
  // looks the same as a real 0. The host is different: it is an optional and has no value when the
  // runtime block is missing.
  EXPECT_EQ(bare.vmSummary.config.vmPathName, "");
  EXPECT_EQ(bare.vmSummary.config.numCpu, 0);
  EXPECT_FALSE(bare.vmSummary.runtimeHost.has_value());

  EXPECT_EQ((*vms)[2].obj, (MoRef{"VirtualMachine", "vm-61"}));
  // An object without properties still yields a record, which keeps the count and order of records
  // equal to those of the answer.
  EXPECT_EQ((*vms)[2].vmSummary.config.name, "");
}

// Host numbers are optionals, unlike those of the machine summary. A host that sends no hardware
// block is thereby told apart from one that reports 0 cores.
TEST(ObjectRulesTest, HostSummaries) {
  const std::string body = RetrievePropertiesAnswer(
      Content("HostSystem", "host-21",
              Prop("summary", "HostListSummary",
                   "<host type=\"HostSystem\">host-21</host><hardware><vendor>V</vendor><numCpuPkgs>2</numCpuPkgs>"
                   "<numCpuCores>8</numCpuCores><numCpuThreads>16</numCpuThreads></hardware>"
                   "<config><name>esx-01.example</name><port>443</port></config>")) +
      Content("HostSystem", "host-34",
              Prop("summary", "HostListSummary", "<config><name>disconnected</name></config>")));
  Result<std::vector<ObjectRecord>> hosts = DecodeHosts(body);
  ASSERT_TRUE(hosts.ok()) << hosts.error().message();
  ASSERT_EQ(hosts->size(), 2u);
  EXPECT_EQ((*hosts)[0].obj, (MoRef{"HostSystem", "host-21"}));
  EXPECT_EQ((*hosts)[0].hostSummary.configName, "esx-01.example");
  // The hardware block holds packages, cores and threads as 2, 8 and 16. The distinct values show
  // that threads and cores are each read from their own element.
  EXPECT_EQ((*hosts)[0].hostSummary.numCpuThreads, 16);
  EXPECT_EQ((*hosts)[0].hostSummary.numCpuCores, 8);
  EXPECT_EQ((*hosts)[1].hostSummary.configName, "disconnected");
  EXPECT_FALSE((*hosts)[1].hostSummary.numCpuThreads.has_value());
  EXPECT_FALSE((*hosts)[1].hostSummary.numCpuCores.has_value());
}

// Each allocation holds a reservation next to its limit, and the expectations read the limit: 4121
// and 961 must not turn up in its place.
TEST(ObjectRulesTest, ResourcePools) {
  const std::string allocation =
      "<cpuAllocation><reservation>4121</reservation><limit>-1</limit></cpuAllocation>"
      "<memoryAllocation><reservation>961</reservation><limit>9007199254740993</limit></memoryAllocation>";
  const std::string body =
      RetrievePropertiesAnswer(Content("ResourcePool", "resgroup-22",
                     Prop("name", "xsd:string", "Resources") + Prop("config", "ResourceConfigSpec", allocation) +
                         Prop("vm", "ArrayOfManagedObjectReference",
                              "<ManagedObjectReference type=\"VirtualMachine\">vm-57</ManagedObjectReference>"
                              "<ManagedObjectReference type=\"VirtualMachine\">vm-60</ManagedObjectReference>")) +
             Content("ResourcePool", "resgroup-26",
                     Prop("name", "xsd:string", "") + Prop("config", "ResourceConfigSpec", "<cpuAllocation/>") +
                         Prop("vm", "ArrayOfManagedObjectReference", "")));
  Result<std::vector<ObjectRecord>> pools = DecodePools(body);
  ASSERT_TRUE(pools.ok()) << pools.error().message();
  ASSERT_EQ(pools->size(), 2u);
  EXPECT_EQ((*pools)[0].obj, (MoRef{"ResourcePool", "resgroup-22"}));
  EXPECT_EQ((*pools)[0].name, "Resources");
  EXPECT_EQ((*pools)[0].vm, (std::vector<MoRef>{{"VirtualMachine", "vm-57"}, {"VirtualMachine", "vm-60"}}));
  EXPECT_EQ((*pools)[0].cpuAllocationLimit, -1);
  // 9007199254740993 is 2^53 + 1, which a double cannot represent exactly. The limit therefore has
  // to stay an integer all the way, or it would come out one off.
  EXPECT_EQ((*pools)[0].memoryAllocationLimit, 9007199254740993);
  EXPECT_EQ((*pools)[1].name, "");
  EXPECT_TRUE((*pools)[1].vm.empty());
  // The two limits are missing for different reasons: cpuAllocation is there but empty, and
  // memoryAllocation is not there at all. Both give no value, while the -1 of the first pool is a
  // real value and stays.
  EXPECT_FALSE((*pools)[1].cpuAllocationLimit.has_value());
  EXPECT_FALSE((*pools)[1].memoryAllocationLimit.has_value());
}

// The list is made of repeated dasVmConfig elements that stand directly among the other settings,
// with no array element around them. dasConfig before them and drsConfig after them are passed
// over.
TEST(ObjectRulesTest, Clusters) {
  const std::string body = RetrievePropertiesAnswer(
      Content("ClusterComputeResource", "domain-c7",
              Prop("name", "xsd:string", "Prod") +
                  Prop("configuration", "ClusterConfigInfo",
                       "<dasConfig><enabled>true</enabled></dasConfig>"
                       "<dasVmConfig><key type=\"VirtualMachine\">vm-57</key><restartPriority>high</restartPriority>"
                       "</dasVmConfig><dasVmConfig XMLSchema-instance:type=\"ClusterDasVmConfigInfo\">"
                       "<key type=\"VirtualMachine\">vm-63</key></dasVmConfig><drsConfig/>")) +
      Content("ClusterComputeResource", "domain-c9",
              Prop("name", "xsd:string", "Empty") + Prop("configuration", "ClusterConfigInfo", "<dasConfig/>")));
  Result<std::vector<ObjectRecord>> clusters = DecodeClusters(body);
  ASSERT_TRUE(clusters.ok()) << clusters.error().message();
  ASSERT_EQ(clusters->size(), 2u);
  EXPECT_EQ((*clusters)[0].obj, (MoRef{"ClusterComputeResource", "domain-c7"}));
  EXPECT_EQ((*clusters)[0].name, "Prod");
  // The second entry has an explicit type and no restartPriority, the first has a priority and no
  // type. Both count, and just the key is checked.
  ASSERT_EQ((*clusters)[0].configuration.dasVmConfig.size(), 2u);
  EXPECT_EQ((*clusters)[0].configuration.dasVmConfig[0].key, (MoRef{"VirtualMachine", "vm-57"}));
  EXPECT_EQ((*clusters)[0].configuration.dasVmConfig[1].key, (MoRef{"VirtualMachine", "vm-63"}));
  EXPECT_EQ((*clusters)[1].name, "Empty");
  EXPECT_TRUE((*clusters)[1].configuration.dasVmConfig.empty());
}

// Names are decoded for objects of different types in one answer, and the result follows the order
// of the answer. An object without a name property keeps its place with an empty name.
TEST(ObjectRulesTest, Names) {
  const std::string body = RetrievePropertiesAnswer(Content("VirtualMachine", "vm-57", Prop("name", "xsd:string", "web &lt;1&gt;")) +
                                  Content("HostSystem", "host-21", Prop("name", "xsd:string", "esx")) +
                                  Content("HostSystem", "host-34", ""));
  Result<std::vector<ObjectName>> names = internal::DecodeNames(body);
  ASSERT_TRUE(names.ok()) << names.error().message();
  ASSERT_EQ(names->size(), 3u);
  EXPECT_EQ((*names)[0].obj, (MoRef{"VirtualMachine", "vm-57"}));
  EXPECT_EQ((*names)[0].name, "web <1>");
  EXPECT_EQ((*names)[1].obj, (MoRef{"HostSystem", "host-21"}));
  EXPECT_EQ((*names)[1].name, "esx");
  EXPECT_EQ((*names)[2].name, "");

  // An answer without any object is a valid, empty result. It must not be confused with a body
  // that is cut short, which is refused.
  Result<std::vector<ObjectName>> empty = internal::DecodeNames(RetrievePropertiesAnswer(""));
  ASSERT_TRUE(empty.ok()) << empty.error().message();
  EXPECT_TRUE(empty->empty());
}

// The decoders return results of different types, so each outcome is reduced to a Status to fit
// into one table. The expected texts show how a path is built: repeated elements carry an index,
// as in dasVmConfig[1], while single ones such as config/numCpu do not.
TEST(ObjectRulesTest, Faults) {
  const std::string vm_path = "RetrievePropertiesResponse/returnval[1]/propSet[summary]/val";
  struct Case {
    const char* name;
    Status status;
    std::string want;
  };
  // Shortcut for the cases with one machine and one summary, where just the declared type and the
  // inner XML vary.
  const auto vm = [](const std::string& type, const std::string& inner) {
    return DecodeVms(RetrievePropertiesAnswer(Content("VirtualMachine", "vm-1", Prop("summary", type, inner))));
  };
  // Drops the decoded value and keeps the error. An unexpected success becomes a default Status,
  // which the ASSERT_FALSE in the loop below is there to catch.
  const auto status_of = [](const auto& result) -> Status {
    if (result.ok()) return {};
    return result.error();
  };
  // The decoders already run while this table is being built, so a crash in one of them happens
  // before any case name is printed. 40000 would fit an unsigned 16-bit field but is above 32767,
  // the signed limit. In the last case the first object is valid and the second is not, and the
  // whole answer is refused, with returnval[2] naming the culprit.
  const Case cases[] = {
      {"VM summary of another type", status_of(vm("HostListSummary", "")),
       vm_path + ": type \"HostListSummary\" where \"VirtualMachineSummary\" was expected"},
      {"VM number not a number", status_of(vm("VirtualMachineSummary", "<config><numCpu>two</numCpu></config>")),
       vm_path + "/config/numCpu: \"two\" is not a 32-bit integer"},
      {"VM template not a boolean", status_of(vm("VirtualMachineSummary", "<config><template>yes</template></config>")),
       vm_path + "/config/template: \"yes\" is not a boolean"},
      {"VM host without type", status_of(vm("VirtualMachineSummary", "<runtime><host>host-1</host></runtime>")),
       vm_path + "/runtime/host: the reference has no type"},
      {"host threads beyond 16 bits",
       status_of(DecodeHosts(RetrievePropertiesAnswer(
           Content("HostSystem", "host-1",
                   Prop("summary", "HostListSummary", "<hardware><numCpuThreads>40000</numCpuThreads></hardware>"))))),
       "RetrievePropertiesResponse/returnval[1]/propSet[summary]/val/hardware/numCpuThreads: \"40000\" is not a "
       "16-bit integer"},
      {"pool limit not a number",
       status_of(DecodePools(RetrievePropertiesAnswer(
           Content("ResourcePool", "rp-1",
                   Prop("config", "ResourceConfigSpec", "<memoryAllocation><limit>lots</limit></memoryAllocation>"))))),
       "RetrievePropertiesResponse/returnval[1]/propSet[config]/val/memoryAllocation/limit: \"lots\" is not a "
       "64-bit integer"},
      {"pool vm list of another type",
       status_of(DecodePools(
           RetrievePropertiesAnswer(Content("ResourcePool", "rp-1", Prop("vm", "ArrayOfString", "<string>vm-1</string>"))))),
       "RetrievePropertiesResponse/returnval[1]/propSet[vm]/val: type \"ArrayOfString\" where "
       "\"ArrayOfManagedObjectReference\" was expected"},
      {"pool name of another type",
       status_of(DecodePools(RetrievePropertiesAnswer(Content("ResourcePool", "rp-1", Prop("name", "xsd:int", "5"))))),
       "RetrievePropertiesResponse/returnval[1]/propSet[name]/val: type \"{http://www.w3.org/2001/XMLSchema}int\" "
       "where \"{http://www.w3.org/2001/XMLSchema}string\" was expected"},
      {"DAS entry without key",
       status_of(DecodeClusters(RetrievePropertiesAnswer(Content("ClusterComputeResource", "c-1",
                                                         Prop("configuration", "ClusterConfigInfo",
                                                              "<dasVmConfig><restartPriority>high</restartPriority>"
                                                              "</dasVmConfig>"))))),
       "RetrievePropertiesResponse/returnval[1]/propSet[configuration]/val/dasVmConfig[1]/key missing"},
      {"name of an object that is no managed entity",
       status_of(internal::DecodeNames(RetrievePropertiesAnswer(Content("VirtualMachine", "vm-1", Prop("name", "xsd:string", "a")) +
                                              Content("PropertyCollector", "pc", "")))),
       "RetrievePropertiesResponse/returnval[2]/obj: \"PropertyCollector\" is not a managed entity type"},
  };
  for (const Case& c : cases) {
    ASSERT_FALSE(c.status.ok()) << c.name;
    EXPECT_EQ(c.status.error().kind(), ErrorKind::kDecode) << c.name;
    EXPECT_EQ(c.status.error().message(), c.want) << c.name;
    const std::string& path = c.status.error().parts().path;
    // A message continues after its path with a space for a missing element, as in
    // ".../dasVmConfig[1]/key missing", and with a colon and a space otherwise. Including that
    // separator in the comparison means that the stored path must be the complete one, and not
    // merely a shorter beginning of it.
    EXPECT_TRUE(!path.empty() && c.want.starts_with(path + (c.want.ends_with(" missing") ? " " : ": "))) << path;
  }
}

// Summaries in the other forms an answer may take: markup in a value, a value of white space, a field of
// another namespace or repeated, a summary property repeated (the later read over the earlier), prefixes
// of their own.
TEST(ObjectRulesTest, SummariesInOtherForms) {
  // The envelope is written out by hand here, with a Header ahead of the Body that the decoder
  // must skip. It binds xsi but not xsd, so a case that used an xsd type would have to declare the
  // prefix itself. The returnval is left open after obj, and tail closes it after the properties
  // of the case.
  const std::string head =
      "<soapenv:Envelope xmlns:soapenv=\"http://schemas.xmlsoap.org/soap/envelope/\" "
      "xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\"><soapenv:Header><h/></soapenv:Header>"
      "<soapenv:Body><RetrievePropertiesResponse xmlns=\"urn:vim25\"><returnval><obj type=\"HostSystem\">host-1</obj>";
  const std::string tail = "</returnval></RetrievePropertiesResponse></soapenv:Body></soapenv:Envelope>";
  struct Case {
    const char* name;
    std::string props;
    std::string want_name;
    // An empty optional means that the answer gave no core count. Comparing optionals checks
    // presence and number in one step.
    std::optional<std::int16_t> want_cores;
  };
  // In the second case the name is put together from e, s, the CDATA text x& and &#49;, which is
  // the character 1, giving "esx&1". White space is trimmed from the number " 4 " but kept in a
  // name, so two spaces stay two spaces. For a repeated summary, fields sent by the later one are
  // written into the same record and the rest stays, hence name "b" with 4 cores. In the last case
  // v and t are different prefixes for the same namespace.
  const Case cases[] = {
      {"plain, the first of a field counts",
       "<propSet><name>summary</name><val xsi:type=\"HostListSummary\"><config><name>esx</name></config>"
       "<hardware><numCpuCores> 4 </numCpuCores><numCpuCores>9</numCpuCores></hardware></val></propSet>",
       "esx", 4},
      {"comment, CDATA and references in a value",
       "<propSet><name>summary</name><val><config><name>e<!--c-->s<![CDATA[x&]]>&#49;</name></config>"
       "<hardware><numCpuCores><!--c-->4</numCpuCores></hardware></val></propSet>",
       "esx&1", 4},
      {"white space is a name as written",
       "<propSet><name>summary</name><val><config><name>  </name></config></val></propSet>", "  ", std::nullopt},
      {"a field of another namespace is passed over",
       "<propSet><name>summary</name><val><config><name xmlns=\"urn:other\">other</name><name>esx</name></config>"
       "</val></propSet>",
       "esx", std::nullopt},
      {"the second summary keeps the first's hardware",
       "<propSet><name>summary</name><val><hardware><numCpuCores>4</numCpuCores></hardware></val></propSet>"
       "<propSet><name>summary</name><val><config><name>b</name></config></val></propSet>",
       "b", 4},
      {"prefixes of their own",
       "<v:propSet xmlns:v=\"urn:vim25\"><v:name>summary</v:name><v:val xmlns:t=\"urn:vim25\" "
       "xsi:type=\"t:HostListSummary\"><v:config><v:name>esx</v:name></v:config></v:val></v:propSet>",
       "esx", std::nullopt},
  };
  for (const Case& c : cases) {
    Result<std::vector<ObjectRecord>> hosts = DecodeHosts(head + c.props + tail);
    ASSERT_TRUE(hosts.ok()) << c.name << ": " << hosts.error().message();
    // Guards the index below, and also shows that a repeated summary does not produce a second
    // record.
    ASSERT_EQ(hosts->size(), 1u) << c.name;
    EXPECT_EQ((*hosts)[0].obj, (MoRef{"HostSystem", "host-1"})) << c.name;
    EXPECT_EQ((*hosts)[0].hostSummary.configName, c.want_name) << c.name;
    EXPECT_EQ((*hosts)[0].hostSummary.numCpuCores, c.want_cores) << c.name;
  }
  // The order inside a propSet matters, because the name decides which rule reads the value. As
  // the name is not yet known when val turns up, the path gives the position, propSet[1], instead
  // of propSet[summary].
  Result<std::vector<ObjectRecord>> value_first = DecodeHosts(
      head + "<propSet><val><config><name>esx</name></config></val><name>summary</name></propSet>" + tail);
  ASSERT_FALSE(value_first.ok());
  EXPECT_EQ(value_first.error().message(), "RetrievePropertiesResponse/returnval[1]/propSet[1]: val before name");
  EXPECT_EQ(value_first.error().parts().path, "RetrievePropertiesResponse/returnval[1]/propSet[1]");
}

// Every answer cut short anywhere is refused with a text, by every decoder.
TEST(ObjectRulesTest, EveryCutOfAnAnswerIsAnError) {
  // Holds two kinds of object, so the cuts fall within a nested summary as well as within a plain
  // string property and between two objects. None of the decoders gets a body made for it alone.
  const std::string body =
      RetrievePropertiesAnswer(Content("VirtualMachine", "vm-57", Prop("summary", "VirtualMachineSummary", kVmSummary)) +
             Content("ResourcePool", "rp-1", Prop("name", "xsd:string", "Gold")));
  // The full length is left out, since the uncut body is no subject of this test. As the loop goes
  // down to a single missing byte, the body has to end with its last closing tag and not with
  // white space.
  for (std::size_t length = 0; length < body.size(); ++length) {
    // Each cut is a string of its own, so the bytes that were removed are not sitting behind the
    // end of the view that a decoder gets.
    const std::string cut = body.substr(0, length);
    // Asks for a refusal with some text but not for a particular one, because the wording depends
    // on where the cut falls and on which decoder reads it. The generic parameter lets the same
    // check take records and names.
    const auto refused = [&](const auto& result) { return !result.ok() && !result.error().message().empty(); };
    EXPECT_TRUE(refused(DecodeVms(cut))) << length;
    EXPECT_TRUE(refused(DecodeHosts(cut))) << length;
    EXPECT_TRUE(refused(DecodePools(cut))) << length;
    EXPECT_TRUE(refused(DecodeClusters(cut))) << length;
    EXPECT_TRUE(refused(internal::DecodeNames(cut))) << length;
  }
}

}  // namespace
}  // namespace vcharvest::vim
