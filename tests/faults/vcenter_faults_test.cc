// A pass over two vCenters whose first one fails in one way per row (refused connection, wrong certificate,
// HTTP errors, SOAP faults at every operation, cut and incomplete answers, slow answers): the lines written,
// the Logout of every session that was opened, and that the second vCenter is written all the same.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "faults/fault_pass.h"
#include "support/influx_server.h"
#include "support/soap.h"
#include "support/test_ca.h"
#include "support/vcenter_sim.h"

namespace vcharvest::faults {
namespace {

namespace fs = std::filesystem;
using testing::VcenterSim;

// How the first vCenter is reached.
enum class Peer {
  kSimulator,             // the simulated vCenter with the row's fault switches, its authority trusted
  kNothingListening,      // a port that refuses the connection
  kCertificateOfAnotherHost,  // a trusted authority's certificate, made out for another host name
  kUntrustedCertificate,  // the simulator's certificate, its authority not trusted
};

// Tests name just the fields that differ from a clean failure: no output, no error, no stored
// points, simulator as peer. Designated initializers have to follow the declaration order, so a
// new field goes where the rows can still list theirs in sequence.
struct Row {
  std::string name;
  // A JSON array even when empty, because FirstScenario puts it into the scenario as it stands;
  // Switch builds one with a single entry.
  json faults = json::array();  // the first vCenter's fault switches
  Lines out = {};               // the first vCenter's query lines on standard output, after its connecting line
  Lines err = {};               // standard error, whole; {F} is the first vCenter's Hostname
  // The length counts too: {true, false} means two sessions, the catalogue's logged out and the
  // query's not. Left empty, it expects that no session reached the simulator, which is what the
  // certificate rows rely on.
  std::vector<bool> logout = {};  // per session the first vCenter saw: whether it ended with its Logout
  // Not implied by "sent data to Influxdb" in `out`: a query without counters or without its
  // datacenter still sends a batch, an empty one, and its row keeps this false.
  bool written = false;         // whether the first vCenter's points are stored
  Peer peer = Peer::kSimulator;
  // The limit also appears in the expected error text of the timeout rows, so the two have to
  // change together.
  int timeout = 0;              // the pass's Timeout in seconds; 0: the default
};

constexpr char kFirstUser[] = "first-user";
constexpr char kFirstPassword[] = "first-Pa55 w0rd";

// One cluster with one host and one virtual machine, every sample 7.
json FirstScenario(const json& faults) {
  // The inventory is kept minimal so that kFirstLines can list the result by hand: the single
  // sample 7 comes back as cpu_usage_average=7i for host and machine alike, and the host's 8
  // threads, not its 2 cores, as cpu_corecount_total=8i. With one datacenter, a fault that skips a
  // datacenter leaves nothing to write. The doubled braces matter: a list of name and value pairs
  // becomes an object, and one more pair of braces makes an array of it.
  return {{"username", kFirstUser},
          {"password", kFirstPassword},
          {"datacenters",
           {{{"clusters",
              {{{"name", "C1"}, {"hosts", {{{"name", "h1"}, {"cores", 2}, {"threads", 8}}}}, {"vms", {"v1"}},
                {"das", true}}}}}}},
          {"perf", {{"default", {7}}}},
          {"faults", faults}};
}

// Tied to FirstScenario: a change to its names, threads or sample has to be repeated here. Check
// fills in {F} and adds these lines to the expected ones when the row says `written`.
const Lines kFirstLines = {
    "hostsystem,host={F},name=h1 cpu_corecount_total=8i,cpu_usage_average=7i",
    "virtualmachine,cluster=C1,datastore=LocalDS_0,esx=h1,host={F},name=v1,respool=Resources cpu_usage_average=7i"};

// What the first vCenter's query writes on standard output after its connecting line.
const Lines kNothing = {};
// For a query that fails at the object names or at QueryPerf: the dump line is already out by
// then, and the report goes to standard error.
const Lines kDumpOnly = {"| mors dump"};
// Also the output of a query that had nothing to store, so it proves that a batch was sent and not
// that it held points.
const Lines kWritten = {"| mors dump", "sent data to Influxdb"};
// Failures of the machine, host, resource pool and cluster retrievals show up on standard output,
// after the dump line and without the "Error:  " prefix. Rows that use this leave `err` empty for
// that reason.
Lines DumpAnd(const std::string& bare_error) { return {"| mors dump", "| " + bare_error}; }

// A session that cannot be opened: Connect's pair and its caller's, `sessions` times.
Lines ConnectFails(const std::string& error_line, int sessions = 2) {
  // Each failed session gives the pair twice, so the count is doubled: two sessions make four
  // pairs, eight lines, and one session makes two pairs, four lines. The default of two fits a
  // fault that meets the catalogue session and the query session alike; a fault bound to one
  // occurrence needs 1.
  return Repeated({"Could not connect to vcenter:  {F}", error_line}, 2 * sessions);
}

// The two-line report of a failed step of the query.
Lines Report(const std::string& sentence, const std::string& error_line) { return {sentence + "{F}", error_line}; }

// Adds the selectors to a copy of the action and wraps it in the array that the scenario's
// "faults" expects. An empty type or an occurrence of 0 leaves its key out, so the switch is not
// narrowed by it. Switch("Login", "", {{"delay_ms", 3000}}, 2) gives [{"delay_ms": 3000,
// "operation": "Login", "occurrence": 2}]; as a session logs in once, occurrence 2 is the query
// session's Login.
json Switch(const std::string& operation, const std::string& type, const json& action, int occurrence = 0) {
  json entry = action;
  entry["operation"] = operation;
  if (!type.empty()) entry["type"] = type;
  if (occurrence != 0) entry["occurrence"] = occurrence;
  return json::array({entry});
}

// An action for Switch. The text reappears in the collector's lines behind "ServerFaultCode: ", so
// rows repeat it in their expected error.
json SoapFault(const std::string& text) { return {{"fault", {{"string", text}}}}; }

// GoogleTest makes a new fixture for each TEST_F, but the rows inside one test share it. State
// that a row leaves in second_ therefore reaches the next row unless Check clears it.
class VCenterFaultTest : public ::testing::Test {
 protected:
  // Runs one complete pass for the row: starts the first vCenter as its peer demands, runs the
  // collector against both vCenters and a fresh database, then compares both output streams, the
  // sessions each simulator saw and the stored points. The checks are EXPECTs, so one mismatch
  // does not hide the others, and the row's name is attached to each failure.
  void Check(const Row& row) {
    SCOPED_TRACE(row.name);
    // The simulator outlives the row, and its request log with it. Without this the second row
    // would find four sessions where {true, true} allows two.
    second_.ClearRequests();
    // Declared before other_ca, which works in this directory, so that it is destroyed after it.
    testing::TempDir certificates;
    std::optional<testing::TestCa> other_ca;
    std::optional<RefusingPort> refusing;
    // Stays empty for Peer::kNothingListening; the host name and the session check below both
    // depend on that. Like `refusing`, it lives to the end of Check, because the collector is
    // given its address.
    std::optional<VcenterSim> first;
    // The second vCenter's authority is trusted in each row, so a certificate error can come from
    // the first one alone. The cases below add the first one's authority where the row wants it
    // trusted.
    std::vector<fs::path> trusted = {second_.ca_file()};
    const std::string scenario = FirstScenario(row.faults).dump();
    // Each case has to fill either `first` or `refusing`, since the address is taken from one of
    // them.
    switch (row.peer) {
      case Peer::kSimulator:
        first.emplace(scenario);
        trusted.push_back(first->ca_file());
        break;
      case Peer::kNothingListening:
        refusing.emplace();
        break;
      // The authority is added to the trusted ones on purpose: the chain then verifies, and what
      // is left to fail is the host name, as the certificate names vcenter.invalid and the
      // collector connects to the simulator's own address.
      case Peer::kCertificateOfAnotherHost:
        other_ca.emplace(certificates.path(), "other-host");
        first.emplace(testing::VcenterSimOptions{scenario, other_ca->Issue("vcenter", {"DNS:vcenter.invalid"})});
        trusted.push_back(other_ca->ca_file());
        break;
      // The same simulator as in the first case; leaving its authority out of `trusted` is the
      // whole fault.
      case Peer::kUntrustedCertificate:
        first.emplace(scenario);
        break;
    }
    // `refusing` is dereferenced without a check, which holds because it is filled exactly where
    // `first` is not.
    const std::string first_host =
        first ? first->hostport() : "127.0.0.1:" + std::to_string(refusing->port());
    // The ports differ from run to run, so the expected lines carry these placeholders and are
    // filled in from here, for the output and for the stored points.
    const std::map<std::string, std::string> hosts = {{"{F}", first_host}, {"{S}", second_.hostport()}};

    // The server is shared, so each row gets a database of its own; points of earlier rows would
    // otherwise turn up in the comparison at the end.
    testing::InfluxServer& influx = testing::SharedInfluxServer();
    const std::string database = UniqueDatabase("vcenter_fault");
    influx.CreateDatabase(database);
    json configuration = Configuration({VCenterRecord(first_host, kFirstUser, kFirstPassword),
                                        VCenterRecord(second_.hostport(), kSecondUser, kSecondPassword)},
                                       {{"Hostname", influx.Url()}, {"Database", database}});
    // With 0 the key is not set here at all, so that the rows without a limit run with the
    // default.
    if (row.timeout != 0) configuration["Timeout"] = row.timeout;
    const Pass pass = RunPass(configuration, trusted);

    // Fixed order of a pass: both vCenters are contacted for their catalogues, then InfluxDB, then
    // each vCenter is queried in turn. The connecting line comes before the attempt, so it is
    // expected even of a vCenter that refuses. The row's lines fit between the two queries, and
    // the second query's full set after them shows that the first one's failure did not stop the
    // pass.
    const Lines out = Joined({{"Starting : vcharvest", "connecting to vcenter: {F}", "connecting to vcenter: {S}",
                               "Successfully connected to Influx", "| ", "Querying vcenter",
                               "Setting up query inventory of vcenter:  {F}", "connecting to vcenter: {F}"},
                              row.out,
                              {"Querying vcenter", "Setting up query inventory of vcenter:  {S}",
                               "connecting to vcenter: {S}", "| mors dump", "sent data to Influxdb"}});
    EXPECT_TRUE(LinesMatch(pass.out, out, hosts)) << "standard output";
    EXPECT_TRUE(LinesMatch(pass.err, row.err, hosts)) << "standard error";
    // A refused port has no simulator behind it and so no requests to look at.
    if (first) {
      EXPECT_TRUE(SessionsEnd(first->Requests(), row.logout)) << "first vCenter";
    }
    // Two sessions, catalogue and query, each closed by its Logout, whatever happened to the first
    // vCenter.
    EXPECT_TRUE(SessionsEnd(second_.Requests(), {true, true})) << "second vCenter";

    Lines stored = SecondLines(second_);
    if (row.written) {
      for (const std::string& line : kFirstLines) stored.push_back(Expanded(line, hosts, false));
    }
    // The vectors are compared element by element, and the first vCenter's lines were appended at
    // the end. Sorting has to follow the expansion of {F}, since the host and port take part in
    // the order.
    std::sort(stored.begin(), stored.end());
    EXPECT_EQ(StoredLines(influx, database, pass), stored);
  }

  void CheckAll(const std::vector<Row>& rows) {
    for (const Row& row : rows) Check(row);
  }

  // Started with the fixture and without fault switches from any row, so it serves as the healthy
  // half of each pass.
  VcenterSim second_{kSecondScenario};
};

// curl words the cause; the request it belongs to is ours.
constexpr char kPostFailed[] = R"(~Error:  Post "https://{F}/sdk": .+)";

// These fail below HTTP, so no row lists `logout`: for the two certificate rows that asserts a
// simulator without a single session. Both sessions fail alike, hence the default count in
// ConnectFails. A leading ~ goes with lines written as regular expressions, used here because the
// cause is worded by the library.
TEST_F(VCenterFaultTest, ConnectionAndCertificateFaultsEndBothSessionsBeforeAnyRequest) {
  CheckAll({
      {.name = "connection refused",
       .err = ConnectFails(R"(~Error:  Post "https://{F}/sdk": .*[Cc]onnect.*)"),
       .peer = Peer::kNothingListening},
      {.name = "certificate of another host",
       .err = ConnectFails(R"(~Error:  Post "https://{F}/sdk": .*certificate.*)"),
       .peer = Peer::kCertificateOfAnotherHost},
      {.name = "untrusted certificate",
       .err = ConnectFails(R"(~Error:  Post "https://{F}/sdk": .*certificate.*)"),
       .peer = Peer::kUntrustedCertificate},
  });
}

// Without a SOAP body the status line itself is the error. Where the failure falls decides the
// rest: before Login succeeds there is nothing to log out of, which gives {false, false}; after it
// the session is still closed. A Logout answered with 503 counts as sent, so its row expects
// {true, true} and stored points.
TEST_F(VCenterFaultTest, HttpErrorsGiveTheirStatusLine) {
  const json status500 = {{"status", 500}};
  const json status503 = {{"status", 503}};
  CheckAll({
      {.name = "500 without SOAP at RetrieveServiceContent",
       .faults = Switch("RetrieveServiceContent", "", status500),
       .err = ConnectFails("Error:  500 Internal Server Error"),
       .logout = {false, false}},
      {.name = "503 at Login",
       .faults = Switch("Login", "", status503),
       .err = ConnectFails("Error:  503 Service Unavailable"),
       .logout = {false, false}},
      {.name = "503 at the catalogue: the query runs without counters and writes an empty batch",
       .faults = Switch("RetrieveProperties", "PerformanceManager", status503),
       .out = kWritten,
       .err = {"Could not get performance manager", "Error:  503 Service Unavailable"},
       .logout = {true, true}},
      {.name = "500 without SOAP at the view manager",
       .faults = Switch("RetrieveProperties", "ViewManager", status500),
       .out = kNothing,
       .err = Report("Could not get view manager from vcenter: ", "Error:  500 Internal Server Error"),
       .logout = {true, true},
       .written = false},
      {.name = "503 at the virtual machine summaries",
       .faults = Switch("RetrievePropertiesEx", "VirtualMachine", status503),
       .out = DumpAnd("503 Service Unavailable"),
       .logout = {true, true}},
      {.name = "500 without SOAP at QueryPerf",
       .faults = Switch("QueryPerf", "", status500),
       .out = kDumpOnly,
       .err = Report("Could not request perfs from vcenter: ", "Error:  500 Internal Server Error"),
       .logout = {true, true}},
      {.name = "503 at Logout changes nothing",
       .faults = Switch("Logout", "", status503),
       .out = kWritten,
       .logout = {true, true},
       .written = true},
  });
}

// The rows follow the order of the query, and the place of the fault decides what is expected. Up
// to the root folder the query ends without output; a failed container view skips its datacenter
// and an empty batch is sent; a failed retrieval of machines, hosts, pools or clusters is told on
// standard output; failed names or QueryPerf leave the dump line and a report. A Login fault with
// occurrence 2 lets the catalogue session finish, hence {true, false}.
TEST_F(VCenterFaultTest, SoapFaultAtEachOperationEndsItsStep) {
  // For standard error, where the prefix has two blanks after the colon. The DumpAnd rows spell
  // out "ServerFaultCode: " themselves, since standard output gets the error without the prefix.
  const std::string fault = "Error:  ServerFaultCode: ";
  CheckAll({
      {.name = "RetrieveServiceContent",
       .faults = Switch("RetrieveServiceContent", "", SoapFault("no content")),
       .err = ConnectFails(fault + "no content"),
       .logout = {false, false}},
      {.name = "Login",
       .faults = Switch("Login", "", {{"fault", {{"string", "Cannot complete login"}, {"detail", "InvalidLogin"}}}}),
       .err = ConnectFails(fault + "Cannot complete login"),
       .logout = {false, false}},
      {.name = "Login of the query session only",
       .faults = Switch("Login", "", SoapFault("not now"), 2),
       .err = ConnectFails(fault + "not now", 1),
       .logout = {true, false}},
      {.name = "catalogue",
       .faults = Switch("RetrieveProperties", "PerformanceManager", SoapFault("no counters")),
       .out = kWritten,
       .err = {"Could not get performance manager", fault + "no counters"},
       .logout = {true, true}},
      {.name = "view manager",
       .faults = Switch("RetrieveProperties", "ViewManager", SoapFault("no view manager")),
       .err = Report("Could not get view manager from vcenter: ", fault + "no view manager"),
       .logout = {true, true}},
      {.name = "root folder",
       .faults = Switch("RetrieveProperties", "Folder", SoapFault("no root folder")),
       .err = Report("Could not get root folder from vcenter: ", fault + "no root folder"),
       .logout = {true, true}},
      {.name = "CreateContainerView: its datacenter is skipped",
       .faults = Switch("CreateContainerView", "", SoapFault("no view")),
       .out = kWritten,
       .err = Report("Could not create container view from vcenter: ", fault + "no view"),
       .logout = {true, true}},
      {.name = "container view: its datacenter is skipped",
       .faults = Switch("RetrieveProperties", "ContainerView", SoapFault("view gone")),
       .out = kWritten,
       .err = Report("Could not get container view from vcenter: ", fault + "view gone"),
       .logout = {true, true}},
      {.name = "virtual machine summaries",
       .faults = Switch("RetrievePropertiesEx", "VirtualMachine", SoapFault("no machines")),
       .out = DumpAnd("ServerFaultCode: no machines"),
       .logout = {true, true}},
      {.name = "host summaries",
       .faults = Switch("RetrievePropertiesEx", "HostSystem", SoapFault("no hosts")),
       .out = DumpAnd("ServerFaultCode: no hosts"),
       .logout = {true, true}},
      {.name = "resource pools",
       .faults = Switch("RetrievePropertiesEx", "ResourcePool", SoapFault("no pools")),
       .out = DumpAnd("ServerFaultCode: no pools"),
       .logout = {true, true}},
      {.name = "clusters",
       .faults = Switch("RetrievePropertiesEx", "ClusterComputeResource", SoapFault("no clusters")),
       .out = DumpAnd("ServerFaultCode: no clusters"),
       .logout = {true, true}},
      {.name = "names",
       .faults = Switch("RetrievePropertiesEx", "VirtualMachine,HostSystem", SoapFault("no names")),
       .out = kDumpOnly,
       .err = Report("Could not retrieve object names from vcenter: ", fault + "no names"),
       .logout = {true, true}},
      {.name = "QueryPerf",
       .faults = Switch("QueryPerf", "", SoapFault("no perfs")),
       .out = kDumpOnly,
       .err = Report("Could not request perfs from vcenter: ", fault + "no perfs"),
       .logout = {true, true}},
      {.name = "Logout: its result is ignored",
       .faults = Switch("Logout", "", SoapFault("stay")),
       .out = kWritten,
       .logout = {true, true},
       .written = true},
  });
}

// A SOAP answer cut inside an element, complete as an HTTP message.
const std::string kCutEnvelope = std::string(testing::kSoapEnvelopeStart) +
                                 R"(<QueryPerfResponse xmlns="urn:vim25"><returnval><entity type="VirtualMachine">vm-)";

// Three kinds of damage with different errors: "cut_after" breaks the connection and gives a
// transport error, "body" arrives whole but cannot be read, and "omit" leaves out a required
// element, which the error names by its path, with returnval counted from 1. The byte offset 367
// counts from the start of the envelope, so it moves when kSoapEnvelopeStart or kCutEnvelope
// changes. A Login answer without its key counts as a failed login, so no Logout follows.
TEST_F(VCenterFaultTest, CutAndIncompleteAnswersAreRefusedWithWhatWasWrong) {
  CheckAll({
      {.name = "connection closed inside the service content",
       .faults = Switch("RetrieveServiceContent", "", {{"cut_after", 200}}),
       .err = ConnectFails(kPostFailed),
       .logout = {false, false}},
      {.name = "connection closed inside the query session's Login",
       .faults = Switch("Login", "", {{"cut_after", 200}}, 2),
       .err = ConnectFails(kPostFailed, 1),
       .logout = {true, false}},
      {.name = "connection closed inside the host summaries",
       .faults = Switch("RetrievePropertiesEx", "HostSystem", {{"cut_after", 300}}),
       .out = {"| mors dump", R"(~\| Post "https://{F}/sdk": .+)"},
       .logout = {true, true}},
      {.name = "connection closed inside the QueryPerf answer",
       .faults = Switch("QueryPerf", "", {{"cut_after", 300}}),
       .out = kDumpOnly,
       .err = {"Could not request perfs from vcenter: {F}", kPostFailed},
       .logout = {true, true}},
      {.name = "complete answer cut inside an element",
       .faults = Switch("QueryPerf", "", {{"body", kCutEnvelope}}),
       .out = kDumpOnly,
       .err = {"Could not request perfs from vcenter: {F}",
               "Error:  QueryPerfResponse/returnval[1]/entity: unexpected end of input inside <entity> at byte 367"},
       .logout = {true, true}},
      {.name = "answer that is not XML",
       .faults = Switch("RetrieveServiceContent", "", {{"body", "all systems go"}}),
       .err = ConnectFails("Error:  the answer is not XML: text before the root element at byte 0"),
       .logout = {false, false}},
      {.name = "answer that is no SOAP envelope",
       .faults = Switch("RetrieveProperties", "Folder", {{"body", "<html><body>maintenance</body></html>"}}),
       .err = Report("Could not get root folder from vcenter: ",
                     R"(Error:  the answer is not a SOAP envelope: its root element is "html")"),
       .logout = {true, true}},
      {.name = "service content without perfManager",
       .faults = Switch("RetrieveServiceContent", "", {{"omit", "perfManager"}}),
       .err = ConnectFails("Error:  RetrieveServiceContentResponse/returnval/perfManager missing"),
       .logout = {false, false}},
      {.name = "Login answer without its session key",
       .faults = Switch("Login", "", {{"omit", "key"}}),
       .err = ConnectFails("Error:  LoginResponse/returnval/key missing"),
       .logout = {false, false}},
      {.name = "CreateContainerView answer without the view",
       .faults = Switch("CreateContainerView", "", {{"omit", "returnval"}}),
       .out = kWritten,
       .err = Report("Could not create container view from vcenter: ",
                     "Error:  CreateContainerViewResponse/returnval missing"),
       .logout = {true, true}},
      {.name = "root folder answer without its object content",
       .faults = Switch("RetrieveProperties", "Folder", {{"omit", "returnval"}}),
       .err = Report("Could not get root folder from vcenter: ",
                     "Error:  RetrievePropertiesResponse: no object content for Folder:group-d1"),
       .logout = {true, true}},
      {.name = "QueryPerf answer without an entity",
       .faults = Switch("QueryPerf", "", {{"omit", "entity"}}),
       .out = kDumpOnly,
       .err = {"Could not request perfs from vcenter: {F}",
               "Error:  QueryPerfResponse/returnval[1]/entity missing"},
       .logout = {true, true}},
  });
}

// An answer within Timeout (300 s by default) is awaited, inside Connect or after it.
TEST_F(VCenterFaultTest, SlowAnswersAreAwaited) {
  // The rows set no `timeout` and no `err`: a delay of 3 s has to leave no trace, with the same
  // lines, Logouts and points as an undisturbed pass.
  CheckAll({
      {.name = "Login of the query session 3 s late",
       .faults = Switch("Login", "", {{"delay_ms", 3000}}, 2),
       .out = kWritten,
       .logout = {true, true},
       .written = true},
      {.name = "QueryPerf 3 s late",
       .faults = Switch("QueryPerf", "", {{"delay_ms", 3000}}),
       .out = kWritten,
       .logout = {true, true},
       .written = true},
  });
}

// A request that takes longer than Timeout fails as a transport failure that names the limit; the next
// vCenter is handled all the same.
// The limit leaves every other request of the pass seconds to spare, also on a loaded machine.
TEST_F(VCenterFaultTest, AnswersBeyondTheTimeoutFailNamingTheLimit) {
  // Matched literally apart from {F}. The "3 s" is the `timeout = 3` of the rows below.
  const std::string late = R"(Error:  Post "https://{F}/sdk": the answer took longer than the 3 s limit)";
  // The limit covers the whole answer, not the pause between two bytes: at one byte every 50 ms
  // about 60 bytes arrive in 3 s, and a timer restarted by each byte would not run out. After a
  // timed-out QueryPerf the session still sends its Logout; after a timed-out Login it does not.
  // The last row names occurrence 1, so that the query session's Login is answered and its query
  // runs.
  CheckAll({
      {.name = "QueryPerf answered 10 s late",
       .faults = Switch("QueryPerf", "", {{"delay_ms", 10000}}),
       .out = kDumpOnly,
       .err = Report("Could not request perfs from vcenter: ", late),
       .logout = {true, true},
       .timeout = 3},
      {.name = "Login of the query session answered 10 s late",
       .faults = Switch("Login", "", {{"delay_ms", 10000}}, 2),
       .err = ConnectFails(late, 1),
       .logout = {true, false},
       .timeout = 3},
      {.name = "QueryPerf never answered",
       .faults = Switch("QueryPerf", "", {{"hang", true}}),
       .out = kDumpOnly,
       .err = Report("Could not request perfs from vcenter: ", late),
       .logout = {true, true},
       .timeout = 3},
      {.name = "QueryPerf answered one byte every 50 ms",
       .faults = Switch("QueryPerf", "", {{"trickle_ms", 50}}),
       .out = kDumpOnly,
       .err = Report("Could not request perfs from vcenter: ", late),
       .logout = {true, true},
       .timeout = 3},
      {.name = "QueryPerf announcing more than it sends",
       .faults = Switch("QueryPerf", "", {{"announce_extra", 100}}),
       .out = kDumpOnly,
       .err = Report("Could not request perfs from vcenter: ", late),
       .logout = {true, true},
       .timeout = 3},
      {.name = "the catalogue session's Login never answered: the query runs without counters",
       .faults = Switch("Login", "", {{"hang", true}}, 1),
       .out = kWritten,
       .err = ConnectFails(late, 1),
       .logout = {false, true},
       .timeout = 3},
  });
}

}  // namespace
}  // namespace vcharvest::faults
