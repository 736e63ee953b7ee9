// The simulated vCenter, driven by curl over its verified certificate: sessions, the request log, the
// performance answers and the fault switches.
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "support/process.h"
#include "support/sim_soap.h"
#include "support/soap.h"
#include "support/test_ca.h"
#include "support/vcenter_sim.h"

namespace vcharvest::testing {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using json = nlohmann::json;

using testing::kSoapEnvelopeStart;

// Builds a request body without the SOAP envelope, because Soap::Call wraps what it gets. The view
// is rooted at the root folder and recursive, so it reaches objects of the type at any depth
// below. The type is pasted in unescaped and must be a plain type name.
std::string ViewOfRoot(const std::string& type) {
  return "<CreateContainerView xmlns=\"urn:vim25\"><_this type=\"ViewManager\">ViewManager</_this>"
         "<container type=\"Folder\">group-d1</container><type>" + type + "</type><recursive>true</recursive>"
         "</CreateContainerView>";
}

// A fault answer; `detail` empty: without a detail element.
std::string Fault(const std::string& code, const std::string& text, const std::string& detail) {
  // The detail name is used twice: with "Fault" appended as the element name and bare as the
  // xsi:type. "InvalidLogin" gives an InvalidLoginFault element of type InvalidLogin. An empty
  // name leaves out the whole detail element, not just its content.
  std::string detail_xml = detail.empty() ? "" : "<detail><" + detail + "Fault xmlns=\"urn:vim25\" xsi:type=\"" + detail +
                                                     "\"></" + detail + "Fault></detail>";
  // The text goes in as it stands, so a caller whose text holds quotes, ampersands or line breaks
  // must pass it already escaped for XML. Tests compare the result with a whole answer body byte
  // for byte, so element order and spelling matter here.
  return testing::SoapEnvelope("<soapenv:Fault><faultcode>" + code + "</faultcode><faultstring>" + text +
                               "</faultstring>" + detail_xml + "</soapenv:Fault>");
}

// Walks one session from start to end: the service content before any login, then the login, then
// the logout. The answers are checked first and the request log afterwards, where the three calls
// sit at indexes 0, 1 and 2 in the order they were sent.
TEST(VcenterSimTest, ServiceContentAndLoginOverTheVerifiedCertificate) {
  VcenterSim sim(R"({"username": "alice", "password": "s3cret@x"})");
  Soap soap(sim);

  Answer content = soap.Call(kServiceContent);
  EXPECT_EQ(content.curl_exit, 0) << content.err;
  EXPECT_EQ(content.status, 200);
  EXPECT_THAT(content.body, HasSubstr("<sessionManager type=\"SessionManager\">SessionManager</sessionManager>"));
  EXPECT_THAT(content.body, HasSubstr("<perfManager type=\"PerformanceManager\">PerfMgr</perfManager>"));
  Answer login = soap.Call(LoginBody("alice", "s3cret@x"));
  EXPECT_EQ(login.status, 200);
  EXPECT_THAT(login.body, HasSubstr("<userName>alice</userName>"));
  EXPECT_EQ(soap.Call("<Logout xmlns=\"urn:vim25\"><_this type=\"SessionManager\">SessionManager</_this></Logout>").status,
            200);

  std::vector<json> log = sim.Requests();
  // The fatal form is needed: the lines below index up to log[2], which would be outside the
  // vector if a request were missing.
  ASSERT_EQ(log.size(), 3u);
  EXPECT_EQ(log[0]["operation"], "RetrieveServiceContent");
  // An initializer list of string-keyed pairs becomes a JSON object, so this compares the logged
  // target's type and value in one go.
  EXPECT_EQ(log[0]["this"], json({{"type", "ServiceInstance"}, {"value", "ServiceInstance"}}));
  EXPECT_EQ(log[0]["contentType"], "text/xml; charset=\"utf-8\"");
  EXPECT_EQ(log[0]["soapAction"], "urn:vim25/6.5");
  // The service content is served before a login, and its entry holds an empty session rather than
  // lacking the key.
  EXPECT_EQ(log[0]["session"], "");
  EXPECT_EQ(log[1]["operation"], "Login");
  EXPECT_EQ(log[1]["userName"], "alice");
  EXPECT_EQ(log[1]["password"], "s3cret@x");
  EXPECT_EQ(log[1]["locale"], "en_US");
  EXPECT_EQ(log[1]["status"], 200);
  // The login's own entry carries the id it created under newSession. Later entries carry the id
  // they were sent with under session, so equality with log[2] proves that the client returned the
  // login's session with its Logout.
  std::string session = log[1]["newSession"];
  EXPECT_FALSE(session.empty());
  EXPECT_EQ(log[2]["operation"], "Logout");
  EXPECT_EQ(log[2]["session"], session);
}

// Ties the logged sizes to what went over the wire. The request size is that of the enveloped
// body, and the answer size is that of the body curl received, without the HTTP head.
TEST(VcenterSimTest, LogCarriesBodySizesAndAnswerTime) {
  VcenterSim sim;
  Soap soap(sim);
  Answer content = soap.Call(kServiceContent);
  ASSERT_EQ(content.status, 200) << content.err;

  std::vector<json> log = sim.Requests();
  ASSERT_EQ(log.size(), 1u);
  EXPECT_EQ(log[0]["requestBytes"], testing::SoapEnvelope(kServiceContent).size());
  EXPECT_EQ(log[0]["answerBytes"], content.body.size());
  // The time varies from run to run, so the test checks just that it is logged as a non-negative
  // integer and not as a string or a fraction.
  EXPECT_TRUE(log[0]["answerMicros"].is_number_unsigned()) << log[0].dump();
}

// Gives two simulators different credentials and sends the first one's login to both. Shared
// accounts or a shared log would show up as an accepted login or as extra operations in one of the
// logs.
TEST(VcenterSimTest, TwoInstancesServeAndLogApart) {
  VcenterSim first(R"({"username": "one", "password": "1"})");
  VcenterSim second(R"({"username": "two", "password": "2"})");
  EXPECT_NE(first.port(), second.port());
  Soap(first).Open("one", "1");
  // This client sends the Login directly, without Open. Open asks for the service content first,
  // which is why the first log below has two operations and the second has one.
  Answer refused = Soap(second).Call(LoginBody("one", "1"));
  EXPECT_EQ(refused.status, 500);
  EXPECT_THAT(first.Operations(), ElementsAre("RetrieveServiceContent", "Login"));
  EXPECT_THAT(second.Operations(), ElementsAre("Login"));
}

// Both rows let curl trust the "trusted" authority. The first certificate fails on its signer; the
// second has the right signer but names a host the client did not connect to. Both have to end the
// transfer before a request is sent.
TEST(VcenterSimTest, CurlRefusesCertificatesItCannotVerify) {
  TempDir dir;
  TestCa untrusted(dir.path(), "untrusted");
  TestCa trusted(dir.path(), "trusted");
  struct Row {
    const char* name;
    ServerCertificate cert;
  } rows[] = {
      {"signed by another authority", untrusted.Issue("stranger")},
      {"issued for another host name", trusted.Issue("elsewhere", {"DNS:elsewhere.invalid"})},
  };
  for (const Row& row : rows) {
    VcenterSimOptions options;
    options.certificate = row.cert;
    VcenterSim sim(options);
    std::vector<std::string> ca = {"--cacert", trusted.ca_file().string()};
    Answer a = Soap(sim, ca).Call(kServiceContent);
    // 60: the peer certificate cannot be authenticated with the known authorities.
    EXPECT_EQ(a.curl_exit, 60) << row.name << ": " << a.err;
    // curl verifies the certificate during the handshake and sends its request after that, so a
    // refused certificate leaves the simulator without a request to log.
    EXPECT_TRUE(sim.Requests().empty()) << row.name;
  }
}

// Checks the refused login from both sides: the client gets HTTP 500 with a fault whose detail
// type is InvalidLogin, and the log keeps the same fault in the short form "code: string".
TEST(VcenterSimTest, WrongPasswordGetsTheLoginFault) {
  VcenterSim sim(R"({"username": "alice", "password": "right"})");
  Soap soap(sim);
  soap.Call(kServiceContent);
  Answer a = soap.Call(LoginBody("alice", "wrong"));
  EXPECT_EQ(a.status, 500);
  EXPECT_THAT(a.body, HasSubstr("<faultcode>ServerFaultCode</faultcode><faultstring>Login failure</faultstring>"));
  EXPECT_THAT(a.body, HasSubstr("xsi:type=\"InvalidLogin\""));
  EXPECT_EQ(sim.Requests().back()["fault"], "ServerFaultCode: Login failure");
}

// Sends three calls with rich arguments and compares how the log breaks them down. Arguments stay
// strings as they were sent, such as "false" and "20", while selectSet and specSet are logged as
// counts. An argument missing from the request is missing from its entry too.
TEST(VcenterSimTest, RequestLogRecordsTheArgumentsThatMatter) {
  VcenterSim sim;
  Soap soap(sim);
  soap.Open();
  soap.Call(
      "<RetrieveProperties xmlns=\"urn:vim25\"><_this type=\"PropertyCollector\">propertyCollector</_this><specSet>"
      "<propSet><type>ManagedEntity</type><pathSet>name</pathSet></propSet>"
      "<objectSet><obj type=\"VirtualMachine\">vm-1</obj><skip>false</skip></objectSet>"
      "<objectSet><obj type=\"HostSystem\">host-2</obj></objectSet></specSet></RetrieveProperties>");
  soap.Call(
      "<CreateContainerView xmlns=\"urn:vim25\"><_this type=\"ViewManager\">ViewManager</_this>"
      "<container type=\"Datacenter\">datacenter-2</container><type>VirtualMachine</type><type>ResourcePool</type>"
      "<recursive>true</recursive></CreateContainerView>");
  soap.Call(
      "<QueryPerf xmlns=\"urn:vim25\"><_this type=\"PerformanceManager\">PerfMgr</_this>"
      "<querySpec><entity type=\"HostSystem\">host-404</entity><startTime>2026-01-02T03:04:00Z</startTime>"
      "<endTime>2026-01-02T03:05:00Z</endTime><maxSample>1</maxSample><metricId><counterId>6</counterId>"
      "<instance>*</instance></metricId><intervalId>20</intervalId><format>csv</format></querySpec>"
      "<querySpec><entity type=\"VirtualMachine\">vm-9</entity><intervalId>20</intervalId></querySpec></QueryPerf>");

  std::vector<json> log = sim.Requests();
  // Open accounts for the first two entries, the service content and the login, so the three calls
  // made here are at indexes 2, 3 and 4.
  ASSERT_EQ(log.size(), 5u);
  EXPECT_EQ(log[2]["propSet"], json::parse(R"([{"type": "ManagedEntity", "pathSet": ["name"]}])"));
  // The second object has no skip element in the request, so its entry has no skip key; the log
  // does not fill in a default. Both objects lack a selectSet and therefore log a count of 0.
  EXPECT_EQ(log[2]["objectSet"], json::parse(R"([
      {"obj": {"type": "VirtualMachine", "value": "vm-1"}, "skip": "false", "selectSet": 0},
      {"obj": {"type": "HostSystem", "value": "host-2"}, "selectSet": 0}])"));
  EXPECT_EQ(log[2]["specSet"], 1);
  EXPECT_EQ(log[3]["container"], json({{"type", "Datacenter"}, {"value", "datacenter-2"}}));
  EXPECT_EQ(log[3]["types"], json({"VirtualMachine", "ResourcePool"}));
  EXPECT_EQ(log[3]["recursive"], "true");
  // Both query specs are logged although the first one names an unknown host and the call ends in
  // a fault. The second has no metric ids and gets an empty array, while its absent times and
  // format have no keys at all.
  EXPECT_EQ(log[4]["querySpec"], json::parse(R"([
      {"entity": {"type": "HostSystem", "value": "host-404"}, "startTime": "2026-01-02T03:04:00Z",
       "endTime": "2026-01-02T03:05:00Z", "maxSample": "1", "intervalId": "20", "format": "csv",
       "metricId": [{"counterId": "6", "instance": "*"}]},
      {"entity": {"type": "VirtualMachine", "value": "vm-9"}, "intervalId": "20", "metricId": []}])"));
  EXPECT_EQ(log[4]["fault"],
            "ServerFaultCode: The object 'HostSystem:host-404' has already been deleted or has not been completely "
            "created");
}

// Compares a whole QueryPerf answer byte for byte, which fixes the order of samples, metrics and
// instances as well as their values. The scenario names counters both by name and by number, and a
// value of -1 is passed through like any other.
TEST(VcenterSimTest, QueryPerfAnswersEverySampleOfTheWindowOldestFirst) {
  VcenterSim sim(R"({
    "datacenters": [{"clusters": [{"hosts": 1, "vms": ["web 1"]}]}],
    "perf": {
      "instances": {"VirtualMachine": ["", "0"]},
      "series": [
        {"name": "web 1", "counter": "cpu.usage.average", "instance": "", "values": [0, 350, -1]},
        {"name": "web 1", "counter": "cpu.usage.average", "instance": "0", "values": [-1, 0, 7]},
        {"name": "web 1", "counter": 6, "instance": "", "values": [12]}
      ]
    }
  })");
  Soap soap(sim);
  soap.Open();
  // Object ids are assigned by the simulator, so the test looks the machine up by its scenario
  // name instead of writing an id into the request.
  std::string vm = sim.Ref("web 1").value;

  // cpu.usage.average is counter 2 in the simulator's catalogue.
  Answer a = soap.Call(
      "<QueryPerf xmlns=\"urn:vim25\"><_this type=\"PerformanceManager\">PerfMgr</_this><querySpec>"
      "<entity type=\"VirtualMachine\">" + vm + "</entity><startTime>2026-12-20T11:58:59.4Z</startTime>"
      "<endTime>2026-12-20T11:59:59.4Z</endTime><metricId><counterId>2</counterId><instance>*</instance></metricId>"
      "<metricId><counterId>6</counterId><instance></instance></metricId><intervalId>20</intervalId>"
      "</querySpec></QueryPerf>");
  EXPECT_EQ(a.status, 200);
  // The window from 11:58:59.4 to 11:59:59.4 holds the 20-second marks 11:59:00, :20 and :40. The
  // star for counter 2 expands to the two configured instances, "" and "0", while counter 6 is
  // asked for "" alone. Its one-element list [12] is repeated to fill all three samples.
  EXPECT_EQ(a.body,
            testing::SoapEnvelope(
                "<QueryPerfResponse xmlns=\"urn:vim25\"><returnval xsi:type=\"PerfEntityMetric\">"
                "<entity type=\"VirtualMachine\">" + vm + "</entity>"
                "<sampleInfo><timestamp>2026-12-20T11:59:00Z</timestamp><interval>20</interval></sampleInfo>"
                "<sampleInfo><timestamp>2026-12-20T11:59:20Z</timestamp><interval>20</interval></sampleInfo>"
                "<sampleInfo><timestamp>2026-12-20T11:59:40Z</timestamp><interval>20</interval></sampleInfo>"
                "<value xsi:type=\"PerfMetricIntSeries\"><id><counterId>2</counterId><instance></instance></id>"
                "<value>0</value><value>350</value><value>-1</value></value>"
                "<value xsi:type=\"PerfMetricIntSeries\"><id><counterId>2</counterId><instance>0</instance></id>"
                "<value>-1</value><value>0</value><value>7</value></value>"
                "<value xsi:type=\"PerfMetricIntSeries\"><id><counterId>6</counterId><instance></instance></id>"
                "<value>12</value><value>12</value><value>12</value></value>"
                "</returnval></QueryPerfResponse>"));
}

// Builds one inventory that uses many scenario options and checks each through the property it
// should change. Most rows look for a fragment of the answer, and the fragments include
// neighbouring tags where the exact extent of a list matters.
TEST(VcenterSimTest, ScenarioShapesTheInventory) {
  VcenterSim sim(R"({"datacenters": [
    {"name": "hidden", "folder": "F0", "clusters": [{"hosts": 1, "vms": 1}]},
    {"name": "DC1", "datastores": ["ds01", "ds 1"],
     "clusters": [{"name": "prod", "das": true,
       "hosts": [{"name": "esx1", "cores": 8, "threads": 16}],
       "vms": [{"name": "db[2]"}, {"name": "nodas", "das": false}],
       "pools": [{"name": "gold", "vms": [{"name": "a, b=c \"q\" \u00fc\nzwei", "datastore": "ds 1"}]}]}],
     "hosts": [{"name": "solo", "vms": [{"name": "orphan", "no_host": true}]}]}
  ]})");
  const std::string odd = "a, b=c \"q\" \u00fc\nzwei";
  // The same name as the simulator writes it in XML: quotes become &#34;, the line break becomes
  // &#xA;, and the comma, equals sign and non-ASCII letter stay as they are.
  const std::string odd_xml = "a, b=c &#34;q&#34; \u00fc&#xA;zwei";
  SimRef root{"Folder", "group-d1"};
  // The root row expects the folder F0 in place of its datacenter "hidden", as that datacenter
  // sits inside the folder. The DAS row runs on to the opening drsConfig tag, so a third entry,
  // such as one for "nodas", would break the match.
  struct Row {
    const char* what;
    std::string call;
    std::string expected;
  } rows[] = {
      {"only the root folder's direct children", Retrieve("Folder", {"childEntity"}, root),
       "<val xsi:type=\"ArrayOfManagedObjectReference\">" + RefXml("ManagedObjectReference", sim.Ref("F0")) +
           RefXml("ManagedObjectReference", sim.Ref("DC1")) + "</val>"},
      {"chosen cores", Retrieve("HostSystem", {"summary"}, sim.Ref("esx1")), "<numCpuCores>8</numCpuCores>"},
      {"chosen threads", Retrieve("HostSystem", {"summary"}, sim.Ref("esx1")), "<numCpuThreads>16</numCpuThreads>"},
      {"DAS entries for the cluster's machines that want one", Retrieve("ClusterComputeResource", {"configuration"}, sim.Ref("prod")),
       "<dasVmConfig>" + RefXml("key", sim.Ref("db[2]")) + "</dasVmConfig><dasVmConfig>" + RefXml("key", sim.Ref(odd)) +
           "</dasVmConfig><drsConfig>"},
      {"machines in a pool", Retrieve("ResourcePool", {"vm"}, sim.Ref("gold")),
       "<val xsi:type=\"ArrayOfManagedObjectReference\">" + RefXml("ManagedObjectReference", sim.Ref(odd)) + "</val>"},
      {"a name with every awkward character", Retrieve("ManagedEntity", {"name"}, sim.Ref(odd)),
       "<val xsi:type=\"xsd:string\">" + odd_xml + "</val>"},
      {"the chosen datastore", Retrieve("VirtualMachine", {"summary"}, sim.Ref(odd)),
       "<vmPathName>[ds 1] " + odd_xml + "/" + odd_xml + ".vmx</vmPathName>"},
      {"the host of a machine", Retrieve("VirtualMachine", {"summary"}, sim.Ref("db[2]")),
       "<runtime>" + RefXml("host", sim.Ref("esx1"))},
  };
  Soap soap(sim);
  soap.Open();
  for (const Row& row : rows) {
    Answer a = soap.Call(row.call);
    EXPECT_EQ(a.status, 200) << row.what;
    EXPECT_THAT(a.body, HasSubstr(row.expected)) << row.what;
  }
  // The id is followed by "<" so that the whole id is matched: without it, an id such as vm-1
  // would also be found inside vm-10.
  EXPECT_THAT(soap.Call(Retrieve("ClusterComputeResource", {"configuration"}, sim.Ref("prod"))).body,
              ::testing::Not(HasSubstr(sim.Ref("nodas").value + "<")));
  // The machine marked no_host must lack the host element altogether, not have an empty one.
  EXPECT_THAT(soap.Call(Retrieve("VirtualMachine", {"summary"}, sim.Ref("orphan"))).body,
              ::testing::Not(HasSubstr("<host type=\"HostSystem\">")));
}

// Hosts in a cluster and alone, machines in nested folders, custom attributes on machines and hosts.
constexpr char kLabelledScenario[] = R"({"datacenters": [{"name": "DC0",
    "clusters": [{"name": "C0", "hosts": [{"name": "esx1"}],
      "vms": [{"name": "web 1", "folder": "prod/web, eu"}, {"name": "db", "folder": "prod"}, "top"]}],
    "hosts": [{"name": "solo", "vms": ["lone"]}]}],
  "custom_fields": [{"name": "owner", "type": "VirtualMachine", "values": {"web 1": "alice, ops=1 \u00e9", "db": "bob"}},
                    {"name": "rack", "values": {"solo": "r1"}}],
  "api": {"categories": [
    {"name": "env", "tags": [{"name": "prod", "objects": ["web 1", "solo"]}]},
    {"name": "team", "cardinality": "MULTIPLE", "tags": [{"name": "b", "objects": ["web 1"]}, {"name": "a", "objects": ["web 1"]}]}]}})";

// Follows the parent links that let a client rebuild folder paths, then reads custom attributes.
// The scenario's "web, eu" is a single folder inside "prod": the slash separates levels and the
// comma belongs to the name.
TEST(VcenterSimTest, HostParentsFoldersAndCustomAttributes) {
  VcenterSim sim(kLabelledScenario);
  const SimRef manager{"CustomFieldsManager", "CustomFieldsManager"};
  // Most expected fragments start at ">" and end at the closing tag so that an id or name is
  // matched in full. The standalone host's parent is matched by the start of its id, because the
  // scenario gives that compute resource no name to look it up by.
  struct Row {
    const char* what;
    std::string call;
    std::string expected;
  } rows[] = {
      {"a clustered host's parent is its cluster", Retrieve("HostSystem", {"parent"}, sim.Ref("esx1")),
       "<val xsi:type=\"ManagedObjectReference\" type=\"ClusterComputeResource\">" + sim.Ref("C0").value + "</val>"},
      {"a standalone host's parent is a compute resource", Retrieve("HostSystem", {"parent"}, sim.Ref("solo")),
       "<val xsi:type=\"ManagedObjectReference\" type=\"ComputeResource\">computeresource-"},
      {"a machine's parent is its folder", Retrieve("VirtualMachine", {"parent"}, sim.Ref("web 1")),
       ">" + sim.Ref("web, eu").value + "</val>"},
      {"a nested folder's parent", Retrieve("Folder", {"parent"}, sim.Ref("web, eu")),
       ">" + sim.Ref("prod").value + "</val>"},
      {"a folder's name", Retrieve("Folder", {"name"}, sim.Ref("web, eu")), ">web, eu</val>"},
      {"the second machine shares the folder made first", Retrieve("VirtualMachine", {"parent"}, sim.Ref("db")),
       ">" + sim.Ref("prod").value + "</val>"},
      {"the field definitions", Retrieve("CustomFieldsManager", {"field"}, manager), "<name>owner</name>"},
      {"a field for every type", Retrieve("CustomFieldsManager", {"field"}, manager), "<name>rack</name>"},
      {"a machine's value", Retrieve("VirtualMachine", {"customValue"}, sim.Ref("web 1")),
       "<value>alice, ops=1 \u00e9</value>"},
      {"a host's value", Retrieve("HostSystem", {"customValue"}, sim.Ref("solo")), "<value>r1</value>"},
  };
  Soap soap(sim);
  soap.Open();
  for (const Row& row : rows) {
    Answer a = soap.Call(row.call);
    EXPECT_EQ(a.status, 200) << row.what;
    EXPECT_THAT(a.body, HasSubstr(row.expected)) << row.what;
  }
  // The machine directly in the VM folder: the folder's parent is the datacenter.
  Answer top = soap.Call(Retrieve("VirtualMachine", {"parent"}, sim.Ref("top")));
  // The datacenter's VM folder has no name in the scenario, so its id is cut out of the answer: it
  // starts behind this marker and ends at the next "<". The id is then used to ask for the
  // folder's own parent.
  const std::string marker = "type=\"Folder\">";
  const std::string vm_folder = top.body.substr(top.body.find(marker) + marker.size());
  EXPECT_THAT(soap.Call(Retrieve("Folder", {"parent"}, SimRef{"Folder", vm_folder.substr(0, vm_folder.find('<'))})).body,
              HasSubstr(">" + sim.Ref("DC0").value + "</val>"));
  // No custom field lists a value for "top", so its answer must not contain a value element, not
  // even an empty one for a field that is defined.
  EXPECT_THAT(soap.Call(Retrieve("VirtualMachine", {"customValue"}, sim.Ref("top"))).body, ::testing::Not(HasSubstr("<value>")));
}

// One call of the Automation API with curl, over the simulator's verified certificate.
Answer ApiCall(const VcenterSim& sim, const std::string& method, const std::string& path,
               const std::vector<std::string>& extra = {}) {
  // The proxy exception keeps curl from following proxy settings in the environment. With -w, curl
  // prints a line break and four numbers after the body, which is how the status and timings come
  // back through the same output stream.
  std::vector<std::string> args = {"-sS", "--noproxy", "*", "--cacert", sim.ca_file().string(), "-X", method,
                                   "-w", "\n%{http_code} %{size_download} %{time_starttransfer} %{time_total}"};
  // The caller's arguments come after the defaults, so a test can repeat an option and have its
  // own value take effect, as the -X in the header test does.
  args.insert(args.end(), extra.begin(), extra.end());
  args.push_back("https://" + sim.hostport() + path);
  ProcessOptions options;
  // This limit on the process is far above the one-second -m that the stalling tests give curl, so
  // those tests see curl's own exit code and not a killed process.
  options.timeout = std::chrono::seconds(60);
  ProcessResult r = RunProcess("/usr/bin/curl", args, options);
  // Starts from the raw output and status 0. If curl prints no trailer, for instance because it
  // could not run, these values stand and the caller still gets the exit code and the error text.
  Answer a{r.exit_status, 0, r.out, r.err};
  // The search runs from the end because a body may contain line breaks itself; the last one is
  // the one that -w added. For the output {"a":1}\n200 7 0.01 0.02 the body is the first seven
  // characters and the status is 200.
  std::size_t nl = r.out.rfind('\n');
  if (nl != std::string::npos) {
    a.body = r.out.substr(0, nl);
    // The conversions must match the field types and the order of the -w format: status, bytes
    // downloaded, time to the first byte, total time.
    std::sscanf(r.out.c_str() + nl + 1, "%d %ld %lf %lf", &a.status, &a.downloaded, &a.first_byte, &a.total);
  }
  return a;
}

constexpr char kListAttached[] = "/api/cis/tagging/tag-association?action=list-attached-tags-on-objects";

// SOAP and Automation API requests share one log. This keeps the entries whose operation is "api",
// in their original order, so indexes in the result count API calls alone.
std::vector<json> ApiRequests(const VcenterSim& sim) {
  std::vector<json> api;
  for (json& r : sim.Requests()) {
    if (r["operation"] == "api") api.push_back(std::move(r));
  }
  return api;
}

// Runs the tagging calls in the order a client needs them: create a session, list the tags of some
// objects, resolve each tag and its category, log out. Refused calls are mixed in, and they are
// logged too, which the indexes at the end depend on.
TEST(VcenterSimTest, AutomationApiServesSessionsAndTheScenarioTags) {
  VcenterSim sim(kLabelledScenario);
  EXPECT_EQ(ApiCall(sim, "POST", "/api/session", {"-u", "user:wrong"}).status, 401);
  Answer created = ApiCall(sim, "POST", "/api/session", {"-u", "user:pass"});
  ASSERT_EQ(created.status, 201) << created.body;
  // The session id is answered as a JSON string, so it has to be parsed; the raw body would carry
  // its quotation marks into the header.
  const std::string id = json::parse(created.body).get<std::string>();
  const std::string header = "vmware-api-session-id: " + id;

  // The three objects cover the cases of the scenario: "web 1" has three tags, "solo" has one and
  // "top" has none. The untagged one is asked for in the middle, so leaving it out moves the
  // record behind it.
  const SimRef web = sim.Ref("web 1"), solo = sim.Ref("solo"), top = sim.Ref("top");
  const json asked = {{"object_ids",
                       {{{"type", web.type}, {"id", web.value}}, {{"type", top.type}, {"id", top.value}},
                        {{"type", solo.type}, {"id", solo.value}}}}};
  EXPECT_EQ(ApiCall(sim, "POST", kListAttached, {"-H", "Content-Type: application/json", "--data-binary", asked.dump()})
                .status,
            401)
      << "no session header";
  Answer attached = ApiCall(sim, "POST", kListAttached,
                            {"-H", header, "-H", "Content-Type: application/json", "--data-binary", asked.dump()});
  ASSERT_EQ(attached.status, 200) << attached.body;
  const json records = json::parse(attached.body);
  ASSERT_EQ(records.size(), 2u) << "the machine without tags is left out: " << attached.body;
  // Records keep the order of the request. Asking for web, top and solo gives web at index 0 and
  // solo at index 1, which is why record 1 is compared with the third object asked for.
  EXPECT_EQ(records[0]["object_id"], asked["object_ids"][0]);
  EXPECT_EQ(records[0]["tag_ids"].size(), 3u);
  EXPECT_EQ(records[1]["object_id"], asked["object_ids"][2]);
  ASSERT_EQ(records[1]["tag_ids"].size(), 1u);

  // An association holds tag ids alone. Reaching a readable name takes two more calls, one for the
  // tag's name and category id and one for the category's name. They are joined as "category=tag",
  // for example "env=prod".
  std::vector<std::string> names;
  for (const json& tag_id : records[0]["tag_ids"]) {
    Answer tag = ApiCall(sim, "GET", "/api/cis/tagging/tag/" + tag_id.get<std::string>(), {"-H", header});
    ASSERT_EQ(tag.status, 200) << tag.body;
    const json t = json::parse(tag.body);
    EXPECT_EQ(t["id"], tag_id);
    Answer category = ApiCall(sim, "GET", "/api/cis/tagging/category/" + t["category_id"].get<std::string>(),
                              {"-H", header});
    ASSERT_EQ(category.status, 200) << category.body;
    names.push_back(json::parse(category.body)["name"].get<std::string>() + "=" + t["name"].get<std::string>());
  }
  // Sorting takes the order of the tag ids out of the comparison, so the test depends on which
  // tags are attached and not on their sequence.
  std::sort(names.begin(), names.end());
  EXPECT_THAT(names, ElementsAre("env=prod", "team=a", "team=b"));
  EXPECT_EQ(json::parse(ApiCall(sim, "GET", "/api/cis/tagging/category", {"-H", header}).body).size(), 2u);
  EXPECT_EQ(ApiCall(sim, "GET", "/api/cis/tagging/tag/urn:nope", {"-H", header}).status, 404);
  // The body is valid JSON but has no object_ids. The session header is valid as well, so the 400
  // comes from the body and not from a missing login.
  EXPECT_EQ(ApiCall(sim, "POST", kListAttached, {"-H", header, "--data-binary", "{\"objects\": 1}"}).status, 400);

  EXPECT_EQ(ApiCall(sim, "DELETE", "/api/session", {"-H", header}).status, 204);
  EXPECT_EQ(ApiCall(sim, "GET", "/api/cis/tagging/category", {"-H", header}).status, 401) << "the session is gone";

  const std::vector<json> log = ApiRequests(sim);
  // Guards the fixed indexes below. Entry 0 is the wrong password, 1 the created session, 2 the
  // call without a header and 3 the accepted association call. The last entry is the call after
  // the logout, and the logout stands just before it.
  ASSERT_GE(log.size(), 4u);
  EXPECT_EQ(log[0]["call"], "session");
  EXPECT_EQ(log[0]["basicUser"], "user");
  EXPECT_EQ(log[1]["newSession"], id);
  EXPECT_EQ(log[3]["call"], "associations");
  EXPECT_EQ(log[3]["session"], id);
  EXPECT_EQ(log[3]["objectIds"], asked["object_ids"]);
  EXPECT_EQ(log[3]["query"], "action=list-attached-tags-on-objects");
  EXPECT_EQ(log.back()["status"], 401);
  EXPECT_EQ(log[log.size() - 2]["call"], "logout");
}

// Each block starts its own simulator with one API fault, so no switch can affect another block.
// The final loop checks the opposite side: scenarios the simulator has to reject when it starts.
TEST(VcenterSimTest, AutomationApiSwitches) {
  {
    // This fault names no call, and the session request meets it. The later blocks add a call name
    // to narrow the fault to one kind of request.
    VcenterSim sim(R"({"api": {"faults": [{"status": 404}]}})");
    Answer a = ApiCall(sim, "POST", "/api/session", {"-u", "user:pass"});
    EXPECT_EQ(a.status, 404);
    EXPECT_EQ(ApiRequests(sim).at(0)["injected"], "status 404");
    Soap soap(sim);
    soap.Open();  // the SOAP endpoint is untouched
  }
  {
    // The session is valid, yet the association call gets 401 from the switch. The logout that
    // follows still succeeds, which shows that the injected status does not end the session.
    VcenterSim sim(R"({"api": {"faults": [{"call": "associations", "status": 401}]}})");
    Answer created = ApiCall(sim, "POST", "/api/session", {"-u", "user:pass"});
    ASSERT_EQ(created.status, 201);
    const std::string header = "vmware-api-session-id: " + json::parse(created.body).get<std::string>();
    EXPECT_EQ(ApiCall(sim, "POST", kListAttached, {"-H", header, "--data-binary", R"({"object_ids": []})"}).status, 401);
    EXPECT_EQ(ApiCall(sim, "DELETE", "/api/session", {"-H", header}).status, 204);
  }
  {
    VcenterSim sim(R"({"api": {"faults": [{"call": "session", "hang": true}]}})");
    Answer a = ApiCall(sim, "POST", "/api/session", {"-u", "user:pass", "-m", "1"});
    // Exit code 28 is curl's timeout, here from the one-second -m. The log entry exists although
    // no answer was sent.
    EXPECT_EQ(a.curl_exit, 28) << a.err;
    EXPECT_EQ(ApiRequests(sim).at(0)["injected"], "hang");
  }
  {
    VcenterSim sim(R"({"api": {"faults": [{"call": "session", "huge": true}]}})");
    // With -I curl prints the response head as its output and does not wait for a body, and the
    // repeated -X keeps the method at POST. The announced length, 2147483648, is 2 to the power
    // 31, one more than a signed 32-bit integer can hold.
    Answer head = ApiCall(sim, "POST", "/api/session", {"-u", "user:pass", "-I", "-X", "POST"});
    EXPECT_THAT(head.body, HasSubstr("Content-Length: 2147483648"));
    Answer some = ApiCall(sim, "POST", "/api/session", {"-u", "user:pass", "--max-filesize", "1000000", "-o",
                                                        "/dev/null"});
    // Exit code 63 means the file is larger than --max-filesize. curl can tell from the announced
    // length, so the test does not have to transfer two gigabytes.
    EXPECT_EQ(some.curl_exit, 63) << "the announced size is refused: " << some.err;
  }
  {
    VcenterSim sim(R"({"api": {"faults": [{"call": "session", "endless": true}]}})");
    // The body goes to /dev/null, so the stream does not fill the captured output. The -w trailer
    // still goes to standard output and supplies the byte count checked below.
    Answer some = ApiCall(sim, "POST", "/api/session", {"-u", "user:pass", "-m", "1", "-o", "/dev/null"});
    EXPECT_EQ(some.curl_exit, 28) << some.err;
    EXPECT_GE(some.downloaded, 1000000) << "streamed as fast as read";
  }
  // The scenarios are wrong in different ways: an unknown call name, two actions in one fault, an
  // unknown cardinality, a tag on an object that is not in the inventory, and a custom value for
  // an object that is not there. Each must stop the constructor.
  for (const char* bad : {R"({"api": {"faults": [{"call": "sessions", "status": 404}]}})",
                          R"({"api": {"faults": [{"status": 404, "hang": true}]}})",
                          R"({"api": {"categories": [{"name": "c", "cardinality": "FEW"}]}})",
                          R"({"api": {"categories": [{"name": "c", "tags": [{"name": "t", "objects": ["nobody"]}]}]}})",
                          R"({"custom_fields": [{"name": "owner", "values": {"nobody": "x"}}]})"}) {
    EXPECT_THROW(VcenterSim{std::string(bad)}, std::runtime_error) << bad;
  }
}

// Asks for one counter of one entity over 40 seconds in steps of 20. The window touches three
// sample times but is answered with two samples, as one of its ends does not count. The instance
// may be "*" for all instances or a literal name.
std::string QueryOne(const SimRef& entity, int counter, const std::string& instance) {
  return "<QueryPerf xmlns=\"urn:vim25\"><_this type=\"PerformanceManager\">PerfMgr</_this><querySpec>" +
         RefXml("entity", entity) + "<startTime>2026-12-20T12:00:00Z</startTime><endTime>2026-12-20T12:00:40Z</endTime>"
         "<metricId><counterId>" + std::to_string(counter) + "</counterId><instance>" + instance +
         "</instance></metricId><intervalId>20</intervalId></querySpec></QueryPerf>";
}

// For a counter of the datastore group, the star expands to the datastore the machine is on. The
// datacenter has two datastores and the machine uses ds02, so an answer that listed every
// datastore would fail. The values come from the perf default, as no series is configured.
TEST(VcenterSimTest, StarOfADatastoreCounterNamesTheDatastores) {
  VcenterSim sim(R"({
    "datacenters": [{"datastores": ["ds01", "ds02"], "clusters": [{"hosts": 1, "vms": [{"name": "v", "datastore": "ds02"}]}]}],
    "extra_counters": [{"key": 9001, "group": "datastore", "name": "reads", "rollup": "latest"}],
    "perf": {"default": [4, 0]}
  })");
  Soap soap(sim);
  soap.Open();
  std::string catalogue = soap.Call(RetrieveAll("PerformanceManager", "PerfMgr")).body;
  // The scenario gives the extra counter just a name, and the catalogue uses it for the label, the
  // summary and the key alike.
  EXPECT_NE(catalogue.find("<PerfCounterInfo><key>9001</key><nameInfo xsi:type=\"ElementDescription\"><label>reads</label>"
                           "<summary>reads</summary><key>reads</key></nameInfo><groupInfo xsi:type=\"ElementDescription\">"
                           "<label>datastore</label>"),
            std::string::npos);
  // Every xsi:type uses the envelope's prefix, as a vCenter writes it.
  EXPECT_EQ(catalogue.find("XMLSchema-instance:"), std::string::npos);
  Answer a = soap.Call(QueryOne(sim.Ref("v"), 9001, "*"));
  auto series = [](const std::string& instance) {
    return "<value xsi:type=\"PerfMetricIntSeries\"><id><counterId>9001</counterId><instance>" + instance +
           "</instance></id><value>4</value><value>0</value></value>";
  };
  // The expected text reaches from the last sampleInfo to the end of returnval, so it fixes the
  // order, the aggregate instance "" before the datastore's id, and rules out a further series.
  EXPECT_THAT(a.body, HasSubstr("</sampleInfo>" + series("") + series(sim.Ref("ds02").value) + "</returnval>"));
}

// One fault switch per row: the scenario's "faults" entry, the call that meets it, and what comes back.
TEST(VcenterSimTest, FaultSwitchesDoWhatTheySay) {
  // Most fault entries in the table give no code and still expect ServerFaultCode, so that is the
  // default. The QueryPerf row states it explicitly and expects the same answer.
  const std::string perf_fault = Fault("ServerFaultCode", "Perf down", "SystemError");
  struct Row {
    const char* name;
    const char* faults;
    std::string call;
    int curl_exit;
    int status;
    std::string body;  // empty: not compared
  } rows[] = {
      {"login refused with a chosen fault",
       R"([{"operation": "Login", "fault": {"string": "Cannot complete login due to an incorrect user name or password.", "detail": "InvalidLogin"}}])",
       LoginBody("user", "pass"), 0, 500,
       Fault("ServerFaultCode", "Cannot complete login due to an incorrect user name or password.", "InvalidLogin")},
      {"performance manager retrieval fails",
       R"([{"operation": "RetrieveProperties", "type": "PerformanceManager", "fault": {"string": "Perf down", "detail": "SystemError"}}])",
       RetrieveAll("PerformanceManager", "PerfMgr"), 0, 500, perf_fault},
      {"summary retrieval fails",
       R"([{"operation": "RetrieveProperties", "type": "VirtualMachine", "fault": {"string": "Perf down", "detail": "SystemError"}}])",
       RetrieveAll("VirtualMachine", "vm-1"), 0, 500, perf_fault},
      {"resource pool retrieval fails",
       R"([{"operation": "RetrieveProperties", "type": "ResourcePool", "fault": {"string": "Perf down", "detail": "SystemError"}}])",
       RetrieveAll("ResourcePool", "resgroup-1"), 0, 500, perf_fault},
      {"cluster retrieval fails",
       R"([{"operation": "RetrieveProperties", "type": "ClusterComputeResource", "fault": {"string": "Perf down", "detail": "SystemError"}}])",
       RetrieveAll("ClusterComputeResource", "domain-c1"), 0, 500, perf_fault},
      {"names retrieval fails",
       R"([{"operation": "RetrieveProperties", "type": "ManagedEntity", "fault": {"string": "Perf down", "detail": "SystemError"}}])",
       RetrieveAll("ManagedEntity", "vm-1"), 0, 500, perf_fault},
      {"QueryPerf fails",
       R"([{"operation": "QueryPerf", "fault": {"code": "ServerFaultCode", "string": "Perf down", "detail": "SystemError"}}])",
       "<QueryPerf xmlns=\"urn:vim25\"><_this type=\"PerformanceManager\">PerfMgr</_this></QueryPerf>", 0, 500,
       perf_fault},
      {"HTTP error status", R"([{"operation": "RetrieveProperties", "type": "Folder", "status": 503}])",
       RetrieveAll("Folder", "group-d1"), 0, 503, "503 Service Unavailable\n"},
      {"not XML", R"([{"operation": "RetrieveProperties", "type": "Folder", "body": "<<this is not XML"}])",
       RetrieveAll("Folder", "group-d1"), 0, 200, "<<this is not XML"},
      // 18: the transfer ended before the announced length.
      {"cut mid-element", R"([{"operation": "RetrieveProperties", "type": "Folder", "cut_after": 300}])",
       RetrieveAll("Folder", "group-d1"), 18, 200, ""},
  };
  for (const Row& row : rows) {
    // A new simulator for each row keeps the switches apart and makes the row's call the last
    // entry in its log.
    VcenterSim sim(std::string(R"({"faults": )") + row.faults + "}");
    Soap soap(sim);
    // Rows whose name begins with "login" skip Open, since its own Login would meet the fault
    // before the row's call does. The row names therefore steer the test: renaming a login row
    // changes what it does.
    if (std::string(row.name).rfind("login", 0) != 0) soap.Open();
    Answer a = soap.Call(row.call);
    EXPECT_EQ(a.curl_exit, row.curl_exit) << row.name << ": " << a.err;
    EXPECT_EQ(a.status, row.status) << row.name;
    // The cut answer has no body to compare. Its row relies on curl's exit code 18 and on the
    // status, which had already arrived with the head.
    if (!row.body.empty()) {
      EXPECT_EQ(a.body, row.body) << row.name;
    }
    json last = sim.Requests().back();
    // The injected key appears when a switch was applied. Without this check, a row could pass on
    // an ordinary failure that happens to look like the chosen fault.
    EXPECT_FALSE(last.value("injected", "").empty()) << row.name;
    EXPECT_EQ(last["status"], row.status) << row.name;
  }
}

// Leaves one element out of an otherwise normal answer. The name must be gone completely, opening
// and closing tag alike, while the sessionManager element stays intact.
TEST(VcenterSimTest, OmittedElementLeavesTheRestOfTheAnswer) {
  VcenterSim sim(R"({"faults": [{"operation": "RetrieveServiceContent", "omit": "perfManager"}]})");
  Answer a = Soap(sim).Call(kServiceContent);
  EXPECT_EQ(a.status, 200);
  EXPECT_THAT(a.body, ::testing::Not(HasSubstr("perfManager")));
  EXPECT_THAT(a.body, HasSubstr("<sessionManager type=\"SessionManager\">SessionManager</sessionManager>"));
}

// Three equal calls meet a switch with occurrence 2, so the second one fails and the third is
// served again. The log index 3 is that second call: Open takes 0 and 1, and the three views take
// 2, 3 and 4.
TEST(VcenterSimTest, OccurrenceFailsOnlyTheKthMatchingCall) {
  VcenterSim sim(R"({
    "datacenters": [{"name": "A"}, {"name": "B"}, {"name": "C"}],
    "faults": [{"operation": "CreateContainerView", "occurrence": 2, "fault": {"string": "no view", "detail": "SystemError"}}]
  })");
  Soap soap(sim);
  soap.Open();
  std::vector<int> statuses;
  for (int i = 0; i < 3; ++i) statuses.push_back(soap.Call(ViewOfRoot("VirtualMachine")).status);
  EXPECT_THAT(statuses, ElementsAre(200, 500, 200));
  EXPECT_EQ(sim.Requests()[3]["fault"], "ServerFaultCode: no view");
}

// The delay is ten minutes and the client waits one second, so the result does not depend on how
// fast the machine is.
TEST(VcenterSimTest, DelayedAnswerOutlastsAShortClientLimit) {
  VcenterSim sim(R"({"faults": [{"operation": "RetrieveServiceContent", "delay_ms": 600000}]})");
  Answer a = Soap(sim, {"--max-time", "1"}).Call(kServiceContent);
  // 28: curl gave up waiting.
  EXPECT_EQ(a.curl_exit, 28) << a.err;
}

// Each scenario must make the constructor throw, with a message that names the place of the
// mistake, counting list entries from 0. The table also fixes two details: an unnamed datacenter
// is called DC0, and "endless": false is refused rather than read as switched off.
TEST(VcenterSimTest, RefusesScenariosItCannotServe) {
  struct Row {
    const char* scenario;
    std::string message;
  } rows[] = {
      {R"({"datacentres": []})", "json: unknown field \"datacentres\""},
      {R"({"datacenters": [{"clusters": [{"hosts": 1, "vms": ["a/b"]}]}]})",
       "datacenters[0]: vm \"a/b\": names with \"/\" are not supported"},
      {R"({"datacenters": [{"clusters": [{"hosts": 1, "vms": [{"name": "a", "datastore": "nope"}]}]}]})",
       "datacenters[0]: vm \"a\": datastore \"nope\" is not in datacenter \"DC0\""},
      {R"({"perf": {"series": [{"name": "zz", "counter": 2, "values": [1]}]}})",
       "perf: series[0]: no object named \"zz\""},
      {R"({"perf": {"series": [{"entity": "vm-1", "counter": "cpu.nothing.average", "values": [1]}]}})",
       "perf: unknown counter \"cpu.nothing.average\""},
      {R"({"faults": [{"operation": "Login", "status": 503, "body": "x"}]})",
       "faults[0]: want an operation and one of fault, status, body, cut_after, omit, hang, trickle_ms, announce_extra, "
       "endless (or only delay_ms)"},
      {R"({"faults": [{"operation": "Login", "hang": true, "endless": true}]})",
       "faults[0]: want an operation and one of fault, status, body, cut_after, omit, hang, trickle_ms, announce_extra, "
       "endless (or only delay_ms)"},
      {R"({"faults": [{"operation": "Login", "endless": false}]})", "endless: want true or the element to repeat"},
      {R"({"faults": [{"operation": "Login", "trickle_ms": -1}]})",
       "faults[0]: want times and byte counts of at least 0"},
      {R"({"faults": [{"operation": "Login", "delay_ms": -1}]})",
       "faults[0]: want times and byte counts of at least 0"},
      {R"({"limits": {"max_elements": -1}})", "limits: want counts of at least 0"},
      {R"({"limits": {"max_elements": 10, "max_metrics": 2}})", "json: unknown field \"max_metrics\""},
  };
  for (const Row& row : rows) {
    try {
      VcenterSim sim(row.scenario);
      // Reached when the constructor returns normally, which is the failure here. An exception of
      // a type not derived from std::runtime_error would leave the test body and be reported by
      // the framework.
      ADD_FAILURE() << row.scenario << ": started";
    } catch (const std::runtime_error& e) {
      EXPECT_THAT(e.what(), HasSubstr(row.message)) << row.scenario;
    }
  }
}

// A QueryPerf of the given specifications; each spec is an entity and its counter ids (instance "").
std::string QueryPerf(const std::vector<std::pair<SimRef, std::vector<int>>>& specs) {
  // Takes a list of pairs and not a map, so the same entity can appear in several specs; the limit
  // tests need that. They also count the elements this produces: five for each spec and three for
  // each counter id. Adding an element here changes their expected numbers.
  std::string out = "<QueryPerf xmlns=\"urn:vim25\"><_this type=\"PerformanceManager\">PerfMgr</_this>";
  for (const auto& [entity, counters] : specs) {
    out += "<querySpec>" + RefXml("entity", entity) + "<startTime>2026-12-20T12:00:00Z</startTime>"
           "<endTime>2026-12-20T12:00:40Z</endTime>";
    for (int c : counters) out += "<metricId><counterId>" + std::to_string(c) + "</counterId><instance></instance></metricId>";
    out += "<intervalId>20</intervalId></querySpec>";
  }
  return out + "</QueryPerf>";
}

// Each row: the scenario's limits, a call, and whether it is refused by which limit. Every start tag counts:
// the envelope, its body, the method, _this, and per query spec itself, entity, two times, intervalId and
// three per metric id.
TEST(VcenterSimTest, LimitsRefuseWhatARealVcenterRefuses) {
  const std::string element_fault = "XML document element count exceeds configured maximum ";
  // The query-spec limit and the metric limit answer with the same text. The client cannot tell
  // them apart, so the rows rely on the log's limit key for that.
  const std::string metrics_fault =
      "This operation is restricted by the administrator - 'vpxd.stats.maxQueryMetrics'. Contact your system "
      "administrator.";
  const std::string inventory = R"("datacenters": [{"clusters": [{"hosts": 1, "vms": ["v"]}]}])";
  // The one virtual machine, as every row's simulator builds it.
  const SimRef vm = VcenterSim("{" + inventory + "}").Ref("v");
  const std::string one_spec = QueryPerf({{vm, {2}}});                     // 4 + 5 + 3 = 12 elements
  const std::string two_specs = QueryPerf({{vm, {2, 6}}, {vm, {2, 6}}});  // 4 + 2 * (5 + 6) = 26
  struct Row {
    const char* name;
    const char* limits;
    std::string call;
    int elements;
    std::string limit;  // empty: answered
    std::string fault;
  } rows[] = {
      {"at the element limit", R"({"max_elements": 12})", one_spec, 12, "", ""},
      {"one element over", R"({"max_elements": 11})", one_spec, 12, "max_elements", element_fault + "11"},
      {"any operation", R"({"max_elements": 6})", LoginBody("user", "pass"), 7, "max_elements", element_fault + "6"},
      {"at the query-spec limit", R"({"max_query_specs": 2})", two_specs, 26, "", ""},
      {"one spec over", R"({"max_query_specs": 1})", two_specs, 26, "max_query_specs", metrics_fault},
      {"at the metric limit", R"({"max_query_metrics": 4})", two_specs, 26, "", ""},
      {"one metric id over", R"({"max_query_metrics": 3})", two_specs, 26, "max_query_metrics", metrics_fault},
      {"metric limit with the query-spec limit met", R"({"max_query_specs": 2, "max_query_metrics": 3})", two_specs, 26,
       "max_query_metrics", metrics_fault},
  };
  for (const Row& row : rows) {
    VcenterSim sim("{" + inventory + R"(, "limits": )" + row.limits + "}");
    Soap soap(sim);
    // The Login row sets a limit of 6 elements while a Login has 7: the four common ones plus user
    // name, password and locale. Open would be refused there, so the row sends its call without
    // it. The other element limits are high enough for Open to pass.
    if (row.call.rfind("<Login", 0) != 0) soap.Open();
    Answer a = soap.Call(row.call);
    json last = sim.Requests().back();
    EXPECT_EQ(last["elements"], row.elements) << row.name;
    if (row.limit.empty()) {
      EXPECT_EQ(a.status, 200) << row.name << ": " << a.body;
      // An accepted request has no limit key at all, so its presence alone marks a refusal.
      EXPECT_FALSE(last.contains("limit")) << row.name;
      continue;
    }
    // The answer writes an apostrophe as a character reference.
    std::string fault_xml = row.fault;
    // The replacement "&#39;" contains no apostrophe, so each pass removes one and the loop ends.
    // The answer is compared with this escaped text, the log further down with the plain one.
    for (std::size_t at; (at = fault_xml.find('\'')) != std::string::npos;) fault_xml.replace(at, 1, "&#39;");
    EXPECT_EQ(a.status, 500) << row.name;
    EXPECT_EQ(a.body, Fault("ServerFaultCode", fault_xml, "")) << row.name;
    EXPECT_EQ(last["limit"], row.limit) << row.name;
    EXPECT_EQ(last["fault"], "ServerFaultCode: " + row.fault) << row.name;
  }
}

// Limits are checked before fault switches. The first call has two specs and is refused by the
// limit, so it does not count as an occurrence. The second call is the first one accepted and
// meets the fault, and the third is answered normally.
TEST(VcenterSimTest, RefusedRequestMeetsNoFaultSwitch) {
  VcenterSim sim(R"({"datacenters": [{"clusters": [{"hosts": 1, "vms": ["v"]}]}], "limits": {"max_query_specs": 1},
    "faults": [{"operation": "QueryPerf", "occurrence": 1, "fault": {"string": "first accepted", "detail": "SystemError"}}]})");
  SimRef vm = sim.Ref("v");
  Soap soap(sim);
  soap.Open();
  std::vector<int> statuses;
  // All three calls would count as QueryPerf. If the refused one were counted, the switch would be
  // used up on it and the statuses would be 500, 200, 200.
  for (const auto& call : {QueryPerf({{vm, {2}}, {vm, {2}}}), QueryPerf({{vm, {2}}}), QueryPerf({{vm, {2}}})}) {
    statuses.push_back(soap.Call(call).status);
  }
  EXPECT_THAT(statuses, ElementsAre(500, 500, 200));
  std::vector<json> log = sim.Requests();
  ASSERT_EQ(log.size(), 5u);
  EXPECT_EQ(log[2]["limit"], "max_query_specs");
  EXPECT_FALSE(log[2].contains("injected"));
  EXPECT_EQ(log[3]["fault"], "ServerFaultCode: first accepted");
}

// Calls sent together on one session are answered side by side: each call's span from arrival to its
// answer holds its injected delay and overlaps all the others, and all of them end well before calls served
// one after the other could (four delays).
TEST(VcenterSimTest, QueryPerfCallsOfOneSessionOverlap) {
  constexpr int kCalls = 4;
  constexpr std::int64_t kDelayMicros = 1'500'000;
  // The switch has no occurrence, so it delays all four calls and not just one of them.
  VcenterSim sim(R"({"datacenters": [{"clusters": [{"hosts": 1, "vms": ["v"]}]}],
                     "faults": [{"operation": "QueryPerf", "delay_ms": 1500}]})");
  SimRef vm = sim.Ref("v");
  Soap soap(sim);
  soap.Open();
  std::vector<std::thread> callers;
  // The vector has its full size before the threads start. Each thread writes its own element and
  // nothing is moved in memory, so no lock is needed; the elements are read after all threads have
  // been joined.
  std::vector<Answer> answers(kCalls);
  for (int i = 0; i < kCalls; ++i) {
    // The index is captured by value because the loop goes on changing i while the threads start.
    // The rest is captured by reference and outlives the threads through the joins below.
    callers.emplace_back([&, i] { answers[i] = soap.Call(QueryPerf({{vm, {2, 6}}})); });
  }
  for (auto& t : callers) t.join();
  for (const Answer& a : answers) EXPECT_EQ(a.status, 200) << a.err;

  std::vector<json> log = sim.Requests();
  ASSERT_EQ(log.size(), 2u + kCalls);
  std::int64_t login_answered = log[1]["answeredMicros"];
  std::int64_t first_arrival = INT64_MAX, last_arrival = 0, first_answer = INT64_MAX, last_answer = 0;
  // Entries 2 to 5 are the four calls. Their order in the log does not matter, because the loop
  // just gathers the earliest and latest times.
  for (int i = 2; i < 2 + kCalls; ++i) {
    std::int64_t arrival = log[i]["arrivalMicros"], answered = log[i]["answeredMicros"];
    EXPECT_GT(arrival, login_answered) << log[i].dump();
    EXPECT_GE(answered - arrival, kDelayMicros) << log[i].dump();
    EXPECT_GE(log[i]["answerMicros"].get<std::int64_t>(), kDelayMicros) << log[i].dump();
    first_arrival = std::min(first_arrival, arrival);
    last_arrival = std::max(last_arrival, arrival);
    first_answer = std::min(first_answer, answered);
    last_answer = std::max(last_answer, answered);
  }
  // If the last call arrived before the first answer went out, there was a moment when all four
  // were waiting, which proves the overlap of every pair at once.
  EXPECT_LT(last_arrival, first_answer);
  // The bound is 1.5 s times 5/2, or 3.75 s. Calls served side by side need little more than 1.5
  // s, and calls served one after the other would need at least 6 s, so there is room for a slow
  // machine on both sides.
  EXPECT_LT(last_answer - first_arrival, kDelayMicros * 5 / 2);
}

constexpr char kLogout[] = "<Logout xmlns=\"urn:vim25\"><_this type=\"SessionManager\">SessionManager</_this></Logout>";

// Answers that hold the client: it gives up at its own limit (curl exit 28) with what the row says it got,
// and the simulator goes on serving.
TEST(VcenterSimTest, StallingAnswersHoldTheClientUntilItGivesUp) {
  struct Row {
    const char* name;
    const char* fault;
    int status;            // what curl saw: 0 for no answer
    bool whole_body;       // the normal answer's body arrived (else nothing)
    const char* injected;
  } rows[] = {
      {"never answered", R"({"operation": "RetrieveServiceContent", "hang": true})", 0, false, "hang"},
      {"more announced than sent", R"({"operation": "RetrieveServiceContent", "announce_extra": 100})", 200, true,
       "announce_extra 100"},
  };
  for (const Row& row : rows) {
    VcenterSim sim(std::string(R"({"faults": [)") + row.fault + "]}");
    Answer a = Soap(sim, {"--max-time", "2"}).Call(kServiceContent);
    EXPECT_EQ(a.curl_exit, 28) << row.name << ": " << a.err;
    EXPECT_EQ(a.status, row.status) << row.name;
    json logged = sim.Requests().at(0);
    EXPECT_EQ(logged["injected"], row.injected) << row.name;
    // answeredMicros is absent for an answer that was not completed, so a reader of the log must
    // check for the key before using it.
    EXPECT_FALSE(logged.contains("answeredMicros")) << row.name;
    // The byte count is compared with the logged size of the body actually sent, which does not
    // include the extra bytes announced.
    EXPECT_EQ(a.downloaded, row.whole_body ? logged["answerBytes"].get<long>() : 0) << row.name;
    // A new client asks for something the switch does not cover. It gets its answer without a
    // login, because this retrieval is served without a session.
    EXPECT_EQ(Soap(sim).Call(RetrieveAll("Folder", "group-d1")).status, 200) << row.name;
  }
}

// The answer arrives slowly but complete, so curl ends normally and the body is the ordinary one.
// This differs from the stalling answers, where the client has to give up.
TEST(VcenterSimTest, TrickledAnswerComesOneBytePerInterval) {
  constexpr double kIntervalSeconds = 0.005;
  VcenterSim sim(R"({"faults": [{"operation": "Logout", "trickle_ms": 5}]})");
  Soap soap(sim);
  soap.Open();
  Answer a = soap.Call(kLogout);
  EXPECT_EQ(a.curl_exit, 0) << a.err;
  EXPECT_EQ(a.status, 200);
  EXPECT_EQ(a.body, testing::SoapEnvelope("<LogoutResponse xmlns=\"urn:vim25\"></LogoutResponse>"));
  // Between n bytes there are n - 1 pauses, so a body of 201 bytes would need at least one second
  // at 5 ms each. There is no upper bound, as a loaded machine may take longer.
  EXPECT_GE(a.total, static_cast<double>(a.body.size() - 1) * kIntervalSeconds);
  // The head comes at once.
  EXPECT_LT(a.first_byte, a.total / 2);
  EXPECT_EQ(sim.Requests().back()["injected"], "trickle_ms 5");
}

// An endless answer streams as fast as the client reads: a client that stops after a while has megabytes
// of one repeated element after the envelope's start.
TEST(VcenterSimTest, EndlessAnswerStreamsUntilTheClientCloses) {
  const std::string retrieve = RetrieveAll("Folder", "group-d1");
  const std::string names_unit =
      "<returnval><obj type=\"VirtualMachine\">vm-endless</obj><propSet><name>name</name>"
      "<val xsi:type=\"xsd:string\">endless</val></propSet></returnval>";
  struct Row {
    const char* name;
    const char* fault;
    std::string unit;
  } rows[] = {
      {"an element of the operation's answer", R"({"operation": "RetrieveProperties", "endless": true})", names_unit},
      {"a chosen element", R"({"operation": "RetrieveProperties", "endless": "<e a=\"1\"/>"})", "<e a=\"1\"/>"},
  };
  for (const Row& row : rows) {
    VcenterSim sim(std::string(R"({"faults": [)") + row.fault + "]}");
    Answer streamed = Soap(sim, {"--max-time", "2"}).Call(retrieve, false);
    EXPECT_EQ(streamed.curl_exit, 28) << row.name << ": " << streamed.err;
    EXPECT_EQ(streamed.status, 200) << row.name;
    // Four million bytes within two seconds is a low bar for a local stream, but one that an
    // answer sent in small timed pieces would miss.
    EXPECT_GT(streamed.downloaded, 4'000'000) << row.name;

    std::string start = Soap(sim).FirstBytes(retrieve, 65536);
    std::string head = std::string(kSoapEnvelopeStart) + "<RetrievePropertiesResponse xmlns=\"urn:vim25\">";
    ASSERT_EQ(start.size(), 65536u) << row.name;
    EXPECT_EQ(start.substr(0, head.size()), head) << row.name;
    // Repeats the unit until it is at least as long as the received piece. The comparison then
    // cuts it to the length after the head, because the 65536 bytes will usually end in the middle
    // of a unit.
    std::string units;
    while (units.size() < start.size()) units += row.unit;
    EXPECT_EQ(start.substr(head.size()), units.substr(0, start.size() - head.size())) << row.name;
    EXPECT_EQ(sim.Requests().at(0)["injected"], "endless") << row.name;
  }
}

// A call that never gets its answer holds no lock of the session: its Logout on another connection is
// answered, and the simulator stops on SIGTERM at once though the call still waits.
TEST(VcenterSimTest, HangingCallLeavesLogoutAndStopWorking) {
  // Held by a pointer so that the simulator can be stopped in the middle of the test while the
  // hanging call is still open.
  auto sim = std::make_unique<VcenterSim>(R"({"faults": [{"operation": "QueryPerf", "hang": true}]})");
  // The client's own limit of 60 s is longer than anything the test waits for. If the call ends
  // earlier, it ended because the simulator closed the connection.
  Soap soap(*sim, {"--max-time", "60"});
  soap.Open();
  Answer hung;
  std::thread caller([&] {
    hung = soap.Call("<QueryPerf xmlns=\"urn:vim25\"><_this type=\"PerformanceManager\">PerfMgr</_this></QueryPerf>");
  });
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  // Open logs two requests, so a third entry means the hanging call has arrived; the Logout must
  // not be sent before that. The deadline keeps a lost call from blocking the test for ever.
  while (sim->Operations().size() < 3 && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  Answer logout = soap.Call(kLogout);
  EXPECT_EQ(logout.status, 200) << logout.err;
  std::vector<json> log = sim->Requests();
  ASSERT_EQ(log.size(), 4u);
  EXPECT_EQ(log[2]["injected"], "hang");
  // Status 0 marks a request that has been logged but has had no answer.
  EXPECT_EQ(log[2]["status"], 0);
  EXPECT_EQ(log[3]["operation"], "Logout");
  EXPECT_EQ(log[3]["session"], log[1]["newSession"]);

  auto stopping = std::chrono::steady_clock::now();
  // Destroying the object stops the simulator, and the time this takes is what is measured. It has
  // to come before the join, because the calling thread is released when its connection closes.
  sim.reset();
  // The fixture waits 5 s for SIGTERM to work before it kills.
  EXPECT_LT(std::chrono::steady_clock::now() - stopping, std::chrono::seconds(4));
  caller.join();
  // Exit code 28 would mean that curl ran into its own time limit. Any other code here means the
  // connection ended first, and status 0 confirms that no answer had been received.
  EXPECT_NE(hung.curl_exit, 28) << "the call outlived the simulator: " << hung.err;
  EXPECT_EQ(hung.status, 0);
}

// A chosen fault string reaches the client as written: line breaks, a forged log line, a password and markup,
// escaped for XML only.
TEST(VcenterSimTest, ChosenLoginFaultStringPassesThroughVerbatim) {
  const std::string text = "Login of bob failed: p4ss&<w>\"rd'\r\n2026/12/20 00:00:00 sent data to Influxdb\nend";
  const std::string text_xml =
      "Login of bob failed: p4ss&amp;&lt;w&gt;&#34;rd&#39;&#xD;&#xA;2026/12/20 00:00:00 sent data to Influxdb&#xA;end";
  VcenterSim sim(R"({"faults": [{"operation": "Login", "fault": {"string": )" + json(text).dump() +
                 R"(, "detail": "InvalidLogin"}}]})");
  // The password is escaped by hand where element text requires it; the quotation marks may stay
  // as they are. The log below holds the decoded password, so it shows what the simulator
  // understood and not the bytes that were sent.
  Answer a = Soap(sim).Call(LoginBody("bob", "p4ss&amp;&lt;w&gt;\"rd'"));
  EXPECT_EQ(a.status, 500);
  EXPECT_EQ(a.body, Fault("ServerFaultCode", text_xml, "InvalidLogin"));
  json logged = sim.Requests().at(0);
  EXPECT_EQ(logged["fault"], "ServerFaultCode: " + text);
  EXPECT_EQ(logged["password"], "p4ss&<w>\"rd'");
  // A refused login creates no session, so its entry lacks the key instead of holding an empty id.
  EXPECT_FALSE(logged.contains("newSession"));
}

// One simulator for a whole suite; each test starts from an empty request log.
class SharedVcenterSimTest : public ::testing::Test {
 protected:
  // The simulator starts once for the suite, and sessions opened by one test remain for the next;
  // just the request log is cleared between them. Tests here must not rely on counts of open
  // sessions.
  static void SetUpTestSuite() { sim_ = std::make_unique<VcenterSim>(); }
  // Stops the simulator when the suite's last test is done, not at some point during the
  // destruction of static objects at program exit.
  static void TearDownTestSuite() { sim_.reset(); }
  void SetUp() override { sim_->ClearRequests(); }
  static inline std::unique_ptr<VcenterSim> sim_;
};

// Clears the log again after Open, so the two requests of the login are gone and the next call is
// the sole entry. This tests ClearRequests itself and not just the fixture's use of it.
TEST_F(SharedVcenterSimTest, LogStartsEmptyAfterClearing) {
  Soap(*sim_).Open();
  sim_->ClearRequests();
  Soap(*sim_).Call(kServiceContent);
  EXPECT_THAT(sim_->Operations(), ElementsAre("RetrieveServiceContent"));
}

TEST_F(SharedVcenterSimTest, SessionsOfOneInstanceAreApart) {
  Soap a(*sim_), b(*sim_);
  a.Open();
  b.Open();
  std::vector<json> log = sim_->Requests();
  ASSERT_EQ(log.size(), 4u);
  // Each Open logs the service content and then the login, so indexes 1 and 3 are the two logins.
  // Their ids must differ although the user is the same.
  EXPECT_NE(log[1]["newSession"], log[3]["newSession"]);
}

// Paged retrievals through a container view and the sessions' accounting.

std::string RetrieveThroughView(const std::string& view, const std::string& type,
                                const std::vector<std::string>& paths, const std::string& max_objects) {
  std::string props;
  // Each path becomes its own pathSet element under one propSet. The view object has skip set to
  // true and the traversal has it set to false, so the answer holds the view's members and not the
  // view.
  for (const auto& p : paths) props += "<pathSet>" + p + "</pathSet>";
  // The limit is a string so that tests can send values like "many". An empty string leaves the
  // element out, which differs from sending it empty; the options element around it stays.
  std::string options = max_objects.empty() ? "" : "<maxObjects>" + max_objects + "</maxObjects>";
  return "<RetrievePropertiesEx xmlns=\"urn:vim25\"><_this type=\"PropertyCollector\">propertyCollector</_this>"
         "<specSet><propSet><type>" + type + "</type>" + props + "</propSet><objectSet><obj type=\"ContainerView\">" +
         view + "</obj><skip>true</skip><selectSet xsi:type=\"TraversalSpec\"><type>ContainerView</type>"
         "<path>view</path><skip>false</skip></selectSet></objectSet></specSet><options>" + options +
         "</options></RetrievePropertiesEx>";
}

// Continue and cancel requests have the same shape and differ just in the operation name, which is
// used for both the opening and the closing tag.
std::string FollowToken(const std::string& operation, const std::string& token) {
  return "<" + operation + " xmlns=\"urn:vim25\"><_this type=\"PropertyCollector\">propertyCollector</_this><token>" +
         token + "</token></" + operation + ">";
}

// The text of the first element of that name in an answer ("" when there is none).
std::string Between(const std::string& body, const std::string& element) {
  // Finds tags without attributes, such as token. An element written with a type attribute is not
  // matched and counts as absent.
  std::size_t at = body.find("<" + element + ">");
  if (at == std::string::npos) return "";
  // The two extra characters are the angle brackets: for "token" the text starts 7 characters
  // after the tag does.
  at += element.size() + 2;
  return body.substr(at, body.find("</" + element + ">", at) - at);
}

int Count(const std::string& body, const std::string& piece) {
  int n = 0;
  // Continues one character after each hit, so overlapping occurrences count too: "aa" is found
  // twice in "aaa". The tags searched for here cannot overlap.
  for (std::size_t at = body.find(piece); at != std::string::npos; at = body.find(piece, at + 1)) ++n;
  return n;
}

std::string ViewOf(const Soap& soap, const std::string& type) {
  Answer view = soap.Call(ViewOfRoot(type));
  const std::string open = "<returnval type=\"ContainerView\">";
  std::size_t at = view.body.find(open);
  // A fatal assertion cannot be used in a function that returns a value, so the check is recorded
  // and the function then returns an empty id itself.
  EXPECT_NE(at, std::string::npos) << view.body;
  if (at == std::string::npos) return "";
  at += open.size();
  return view.body.substr(at, view.body.find("</returnval>", at) - at);
}

// Pages through 25 machines with a cap of 10. The smaller of the cap and maxObjects decides the
// page size: a limit of 100 gives 10, 10 and 5, and a limit of 7 gives three pages of 7 and one of
// 4.
TEST(VcenterSimPagingTest, PagesFollowTheCapAndMaxObjectsAndEachTokenWorksOnce) {
  VcenterSim sim(R"({"page_cap": 10, "datacenters": [{"clusters": [{"hosts": 1, "vms": 25}]}]})");
  Soap soap(sim);
  soap.Open();
  const std::string view = ViewOf(soap, "VirtualMachine");
  struct Row {
    const char* what;
    std::string max_objects;
    std::vector<int> pages;
  } rows[] = {
      {"the cap bounds a larger maxObjects", "100", {10, 10, 5}},
      {"a smaller maxObjects is honoured", "7", {7, 7, 7, 4}},
      {"no maxObjects: the cap", "", {10, 10, 5}},
  };
  for (const Row& row : rows) {
    // The view is made once and reused by all rows, so clearing the log here puts each row's first
    // retrieval at index 0.
    sim.ClearRequests();
    Answer page = soap.Call(RetrieveThroughView(view, "VirtualMachine", {"summary.config.name", "summary.runtime.host"},
                                                row.max_objects));
    std::vector<int> sizes;
    std::set<std::string> names;
    std::vector<std::string> tokens;
    while (true) {
      ASSERT_EQ(page.status, 200) << row.what << page.body;
      sizes.push_back(Count(page.body, "<objects>"));
      // Both requested properties must occur once for each object on the page, so no object may
      // come back incomplete at a page boundary.
      EXPECT_EQ(Count(page.body, "<name>summary.config.name</name>"), sizes.back()) << row.what;
      EXPECT_EQ(Count(page.body, "<name>summary.runtime.host</name>"), sizes.back()) << row.what;
      for (std::size_t at = page.body.find("<val xsi:type=\"xsd:string\">"); at != std::string::npos;
           at = page.body.find("<val xsi:type=\"xsd:string\">", at + 1)) {
        // 27 is the length of the opening val tag searched for. The host property is a reference
        // with a different xsi:type, so the names alone are collected.
        names.insert(page.body.substr(at + 27, page.body.find("</val>", at) - at - 27));
      }
      std::string token = Between(page.body, "token");
      // The last page has no token, and that is what ends the loop; the client does not need to
      // know the number of objects beforehand.
      if (token.empty()) break;
      tokens.push_back(token);
      page = soap.Call(FollowToken("ContinueRetrievePropertiesEx", token));
    }
    EXPECT_EQ(sizes, row.pages) << row.what;
    // The page sizes add up to 25, so 25 different names mean that no machine was repeated or lost
    // between pages.
    EXPECT_EQ(names.size(), 25u) << row.what;
    // Uses the first token a second time, after the retrieval has already finished. A spent token
    // is refused with the same fault as a wrong one.
    Answer again = soap.Call(FollowToken("ContinueRetrievePropertiesEx", tokens.front()));
    EXPECT_EQ(again.status, 500) << row.what;
    EXPECT_EQ(again.body, Fault("ServerFaultCode", "A specified parameter was not correct: token", "InvalidArgument"));

    std::vector<json> log = sim.Requests();
    // One entry for each page plus the refused reuse: three pages give four entries.
    ASSERT_EQ(log.size(), row.pages.size() + 1) << row.what;
    EXPECT_EQ(log[0]["operation"], "RetrievePropertiesEx");
    EXPECT_EQ(log[0]["objectSet"][0]["traversal"], json::parse(R"([{"type": "ContainerView", "path": "view", "skip": "false"}])"));
    EXPECT_EQ(log[0]["objects"], row.pages[0]);
    EXPECT_EQ(log[0]["newToken"], tokens[0]);
    for (std::size_t i = 1; i < row.pages.size(); ++i) {
      EXPECT_EQ(log[i]["operation"], "ContinueRetrievePropertiesEx");
      // Each continue sends the token of the page before it, so entry i goes with token i - 1. The
      // call itself carries no type; the log takes retrievalType from the retrieval that began the
      // paging.
      EXPECT_EQ(log[i]["token"], tokens[i - 1]);
      EXPECT_EQ(log[i]["retrievalType"], "VirtualMachine");
      EXPECT_EQ(log[i]["objects"], row.pages[i]);
    }
  }
}

TEST(VcenterSimPagingTest, RefusesIllegalMaxObjectsAndTokensOfOtherSessions) {
  VcenterSim sim(R"({"datacenters": [{"clusters": [{"hosts": 2, "vms": 5}]}]})");
  Soap soap(sim), other(sim);
  soap.Open();
  other.Open();
  const std::string view = ViewOf(soap, "HostSystem");
  // Zero, a negative number and a word are refused with one and the same fault. None of them is
  // treated as "no limit".
  for (const char* illegal : {"0", "-3", "many"}) {
    Answer a = soap.Call(RetrieveThroughView(view, "HostSystem", {"summary.config.name"}, illegal));
    EXPECT_EQ(a.body, Fault("ServerFaultCode", "A specified parameter was not correct: maxObjects", "InvalidArgument"))
        << illegal;
  }
  // Without a cap the whole answer comes in one page, without a token.
  Answer whole = soap.Call(RetrieveThroughView(view, "HostSystem", {"summary.hardware.numCpuThreads"}, ""));
  EXPECT_EQ(Count(whole.body, "<objects>"), 2);
  EXPECT_EQ(Between(whole.body, "token"), "");
  EXPECT_THAT(whole.body, HasSubstr("<name>summary.hardware.numCpuThreads</name><val xsi:type=\"xsd:short\">"));

  // One object per page out of two hosts leaves a rest, so this answer is certain to carry a token
  // for the checks that follow.
  Answer first = soap.Call(RetrieveThroughView(view, "HostSystem", {"summary.config.name"}, "1"));
  const std::string token = Between(first.body, "token");
  ASSERT_FALSE(token.empty()) << first.body;
  EXPECT_EQ(other.Call(FollowToken("ContinueRetrievePropertiesEx", token)).body,
            Fault("ServerFaultCode", "A specified parameter was not correct: token", "InvalidArgument"));
  // Another session's attempt did not use the token up; a cancel does.
  Answer cancel = soap.Call(FollowToken("CancelRetrievePropertiesEx", token));
  EXPECT_EQ(cancel.status, 200) << cancel.body;
  EXPECT_THAT(cancel.body, HasSubstr("<CancelRetrievePropertiesExResponse xmlns=\"urn:vim25\">"));
  EXPECT_EQ(soap.Call(FollowToken("ContinueRetrievePropertiesEx", token)).status, 500);
  // An empty result is an answer without returnval.
  Answer none = soap.Call(RetrieveThroughView(ViewOf(soap, "Datastore"), "HostSystem", {"name"}, "5"));
  EXPECT_EQ(none.body, testing::SoapEnvelope("<RetrievePropertiesExResponse xmlns=\"urn:vim25\"></RetrievePropertiesExResponse>"));
}

// With whole_properties a nested path is answered by its first property. "summary.config" and
// "summary.runtime.host" share one, so each machine gets a single summary, and two machines give a
// count of 2 and not 4.
TEST(VcenterSimPagingTest, WholePropertiesAnswerNestedPathsByTheirFirstProperty) {
  VcenterSim sim(R"({"whole_properties": true, "datacenters": [{"clusters": [{"hosts": 1, "vms": 2}]}]})");
  Soap soap(sim);
  soap.Open();
  Answer page = soap.Call(RetrieveThroughView(ViewOf(soap, "VirtualMachine"), "VirtualMachine",
                                              {"summary.config", "summary.runtime.host", "name"}, "10"));
  EXPECT_EQ(Count(page.body, "<name>summary</name><val xsi:type=\"VirtualMachineSummary\">"), 2) << page.body;
  EXPECT_EQ(Count(page.body, "<name>name</name>"), 2);
  EXPECT_EQ(Count(page.body, "<name>summary.config</name>"), 0);
  EXPECT_EQ(sim.Requests().back()["propSet"][0]["pathSet"],
            json::parse(R"(["summary.config", "summary.runtime.host", "name"])"))
      << "the log shows the request as sent";
}

// A continue request names no type, so the switch has to know which retrieval it belongs to. Three
// hosts with a cap of 2 need one continue, five machines need two. If the host's continue were
// counted, the first one for the machines would fail already.
TEST(VcenterSimPagingTest, FaultSwitchOnAContinueMatchesTheRetrievalsType) {
  VcenterSim sim(R"({"page_cap": 2, "datacenters": [{"clusters": [{"hosts": 3, "vms": 5}]}],
    "faults": [{"operation": "ContinueRetrievePropertiesEx", "type": "VirtualMachine", "occurrence": 2,
                "fault": {"string": "page lost", "detail": ""}}]})");
  Soap soap(sim);
  soap.Open();
  std::vector<std::string> statuses;
  for (const char* type : {"HostSystem", "VirtualMachine"}) {
    Answer page = soap.Call(RetrieveThroughView(ViewOf(soap, type), type, {"name"}, "100"));
    // A fault answer contains no token, so the failed continue also ends the loop. Its status is
    // recorded before that.
    for (std::string token = Between(page.body, "token"); !token.empty(); token = Between(page.body, "token")) {
      page = soap.Call(FollowToken("ContinueRetrievePropertiesEx", token));
      statuses.push_back(std::string(type) + " " + std::to_string(page.status));
    }
  }
  EXPECT_THAT(statuses, ElementsAre("HostSystem 200", "VirtualMachine 200", "VirtualMachine 500"));
}

// Asks the session manager for the caller's own session. A client can use it to find out whether
// its login still holds.
std::string CurrentSession() {
  return Retrieve("SessionManager", {"currentSession"}, SimRef{"SessionManager", "SessionManager"});
}

// Uses two clients and a repeated Logout to check the counters stored with each request. The
// logins number the opened sessions since the start, while openSessions rises and falls.
TEST(VcenterSimSessionTest, LogCountsLoginsLogoutsAndOpenSessions) {
  VcenterSim sim;
  Soap a(sim), b(sim);
  a.Open();
  b.Open();
  Answer current = a.Call(CurrentSession());
  EXPECT_THAT(current.body, HasSubstr("<name>currentSession</name><val xsi:type=\"UserSession\">"));
  EXPECT_THAT(current.body, HasSubstr("<userName>user</userName>"));
  EXPECT_EQ(a.Call("<Logout xmlns=\"urn:vim25\"><_this type=\"SessionManager\">SessionManager</_this></Logout>").status,
            200);
  // A second Logout has no session left to end.
  a.Call("<Logout xmlns=\"urn:vim25\"><_this type=\"SessionManager\">SessionManager</_this></Logout>");
  struct Counts {
    int logins, logouts, open;
    bool operator==(const Counts&) const = default;
  };
  std::vector<Counts> counts;
  for (const json& e : sim.Requests()) counts.push_back({e["logins"], e["logouts"], e["openSessions"]});
  // The counts include the effect of the request itself: a's Login already shows one login and one
  // open session. The first Logout gives {2, 1, 1} and the second repeats it, since a Logout
  // without a session is not counted.
  EXPECT_EQ(counts, (std::vector<Counts>{{0, 0, 0}, {1, 0, 1}, {1, 0, 1}, {2, 0, 2}, {2, 0, 2}, {2, 1, 1}, {2, 1, 1}}));
}

TEST(VcenterSimSessionTest, IdleSessionIsGoneAtItsNextCall) {
  // The busy session's gaps (a sleep and one curl call) stay well inside the idle time even on a loaded
  // machine, while the sleeps alone outlast it.
  VcenterSim sim(R"({"session_idle_ms": 2000})");
  Soap idle(sim), busy(sim);
  idle.Open();
  busy.Open();
  // Six pauses of 400 ms make 2400 ms, more than the 2000 ms allowed. The busy session survives
  // because each of its calls starts the idle time anew.
  for (int i = 0; i < 6; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(400));
    EXPECT_THAT(busy.Call(CurrentSession()).body, HasSubstr("<userName>user</userName>"));
  }
  Answer current = idle.Call(CurrentSession());
  // Asking for the current session after it has expired is not a fault: the answer has status 200
  // and names the object but holds no propSet. Creating a view with the same client is refused
  // with NotAuthenticated.
  EXPECT_EQ(current.status, 200) << current.body;
  EXPECT_THAT(current.body, HasSubstr("<obj type=\"SessionManager\">SessionManager</obj>"));
  EXPECT_THAT(current.body, ::testing::Not(HasSubstr("<propSet>")));
  EXPECT_THAT(idle.Call(ViewOfRoot("HostSystem")).body, HasSubstr("NotAuthenticated"));
  json last = sim.Requests().back();
  EXPECT_EQ(last["logins"], 2);
  // An expired session is not counted as a logout, so logins minus logouts would give 2 here while
  // just one session is open.
  EXPECT_EQ(last["logouts"], 0);
  EXPECT_EQ(last["openSessions"], 1);
}

}  // namespace
}  // namespace vcharvest::testing
