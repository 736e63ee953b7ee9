// The collector binary against the simulated vCenter: how its sessions log in, fail and log out.
#include <algorithm>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "support/collector.h"
#include "support/pass.h"
#include "support/process.h"
#include "support/vcenter_sim.h"

namespace vcharvest {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::Not;
using json = nlohmann::json;
using testing::CollectorOptions;
using testing::ProcessResult;
using testing::RunCollector;
using testing::VcenterSim;

// One datacenter with a cluster of two hosts and two virtual machines, and one host of its own.
std::string Scenario(const std::string& user, const std::string& password, json faults = json::array()) {
  // nlohmann::json reads a list of pairs that each start with a string as an object, so these four
  // pairs become one object with four members.
  return json{{"username", user},
              {"password", password},
              {"datacenters", json::parse(R"([{"clusters": [{"hosts": 2, "vms": 2}], "hosts": 1}])")},
              {"faults", std::move(faults)}}
      .dump();
}

// The array is spelled out with json::array so that a single vCenter stays a list of one object,
// whatever the brace rules would make of it. The second address is port 1 on the loopback; the
// tests here expect nothing of it.
json Configuration(const std::string& hostname, const std::string& user, const std::string& password) {
  return testing::PassConfiguration(json::array({{{"Hostname", hostname}, {"Username", user}, {"Password", password}}}),
                                    "example.com", {{"Hostname", "http://127.0.0.1:1"}, {"Database", "perf"}});
}

// Names the simulator's own authority through SSL_CERT_FILE, so that the certificate check passes
// and a test fails only for what it is about. The tests that compare log lines rely on debug
// output being off.
CollectorOptions Trusting(const VcenterSim& sim) {
  CollectorOptions options;
  options.args = {"-debug=false"};
  options.env = {{"SSL_CERT_FILE", sim.ca_file().string()}};
  return options;
}

// Removes the log prefix, whose content could not be written into an expected text. A line without
// a prefix is kept whole, so output from outside the logger still shows up in a failure.
std::vector<std::string> LogLines(const std::string& text) {
  std::vector<std::string> lines;
  for (const std::string& line : testing::Lines(text))
    lines.push_back(testing::AfterLogPrefix(line).value_or(line));
  return lines;
}

// The lines of `lines` from the first that starts with `first` on, at most `count` of them.
std::vector<std::string> From(const std::vector<std::string>& lines, const std::string& first, std::size_t count) {
  // Only the first line has to start with `first`; the ones after it are taken as they come. When
  // none matches, the result is empty and an ElementsAre on it fails.
  auto start = std::find_if(lines.begin(), lines.end(), [&](const std::string& l) { return l.starts_with(first); });
  std::vector<std::string> out;
  for (; start != lines.end() && out.size() < count; ++start) out.push_back(*start);
  return out;
}

// The first `count` operations of the log (the catalogue session comes first in every pass).
std::vector<std::string> FirstOperations(const VcenterSim& sim, std::size_t count) {
  std::vector<std::string> ops = sim.Operations();
  // Without the min, resize would pad a shorter log with empty names, and a failure would show
  // operations that did not happen.
  ops.resize(std::min(ops.size(), count));
  return ops;
}

// An at sign separates the credentials from the host in a URL, and <, >, & and the quotes have a
// meaning in XML. The password must come through with each of them intact, so the test compares
// what the simulator read from the request and does not stop at a login that succeeded.
TEST(CollectorSessionTest, PasswordWithAtSignAndXmlSpecialsLogsIn) {
  const std::string password = "p@ss<&>\"'w@rd";
  VcenterSim sim(Scenario("administrator", password));
  ProcessResult run = RunCollector(Configuration(sim.hostport(), "administrator", password), Trusting(sim));
  EXPECT_EQ(run.exit_status, 0);
  EXPECT_THAT(LogLines(run.out), ::testing::Contains("connecting to vcenter: " + sim.hostport()));
  EXPECT_THAT(run.err, Not(HasSubstr("Could not connect to vcenter")));
  EXPECT_THAT(FirstOperations(sim, 4), ElementsAre("RetrieveServiceContent", "Login", "RetrieveProperties", "Logout"));
  // Index 1 is the Login, second after RetrieveServiceContent in the order expected above.
  const json login = sim.Requests()[1];
  EXPECT_EQ(login["userName"], "administrator");
  EXPECT_EQ(login["password"], password);
}

// The vCenter's certificate is checked against the authorities SSL_CERT_FILE or SSL_CERT_DIR name, or else the
// system's, which do not know the simulator's.
TEST(CollectorSessionTest, TrustsTheAuthoritiesTheEnvironmentNames) {
  VcenterSim sim(Scenario("user", "pass"));
  testing::TempDir folder;
  const std::filesystem::path authorities = folder.path() / "authorities";
  std::filesystem::create_directory(authorities);
  std::filesystem::copy_file(sim.ca_file(), authorities / "ca.pem");
  // OpenSSL finds an authority in a folder by a file name made from a hash of its subject, and
  // rehash creates those names. The copied ca.pem alone would not be found, and the "folder" row
  // would then fail for the wrong reason, so the test stops here if the command fails.
  ASSERT_EQ(testing::RunProcess("/usr/bin/openssl", {"rehash", authorities.string()}).exit_status, 0);
  const struct {
    const char* name;
    std::map<std::string, std::string> env;
    bool connected;
  } rows[] = {
      {"bundle", {{"SSL_CERT_FILE", sim.ca_file().string()}}, true},
      {"folder", {{"SSL_CERT_DIR", authorities.string()}}, true},
      {"neither", {}, false},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    CollectorOptions options;
    options.args = {"-debug=false"};
    options.env = row.env;
    ProcessResult run = RunCollector(Configuration(sim.hostport(), "user", "pass"), options);
    // Both sides are booleans: the message is absent exactly when the row should connect. The
    // "neither" row therefore has to show both messages, and the other two rows neither of them.
    EXPECT_EQ(run.err.find("SSL certificate problem") == std::string::npos, row.connected) << run.err;
    EXPECT_EQ(run.err.find("Could not connect to vcenter") == std::string::npos, row.connected) << run.err;
  }
}

// The port in the configured name has to be used for the connection and kept in the log line. With
// the simulator on port 40001 the line reads "connecting to vcenter: localhost:40001".
TEST(CollectorSessionTest, HostNameWithItsOwnPort) {
  VcenterSim sim(Scenario("user", "pass"));
  const std::string hostname = "localhost:" + std::to_string(sim.port());
  ProcessResult run = RunCollector(Configuration(hostname, "user", "pass"), Trusting(sim));
  EXPECT_THAT(LogLines(run.out), ::testing::Contains("connecting to vcenter: " + hostname));
  EXPECT_THAT(run.err, Not(HasSubstr("Could not connect to vcenter")));
  EXPECT_THAT(FirstOperations(sim, 2), ElementsAre("RetrieveServiceContent", "Login"));
}

// One refused login is reported twice, in two lines each time, with two spaces after the colon.
// The exit status is still 0: a vCenter that cannot be reached does not make the whole run fail.
TEST(CollectorSessionTest, RefusedLoginShowsTheFaultOnFourLines) {
  VcenterSim sim(Scenario("user", "right-one"));
  ProcessResult run = RunCollector(Configuration(sim.hostport(), "user", "wrong-one"), Trusting(sim));
  EXPECT_EQ(run.exit_status, 0);
  const std::string host = sim.hostport();
  EXPECT_THAT(From(LogLines(run.err), "Could not connect to vcenter: ", 4),
              ElementsAre("Could not connect to vcenter:  " + host, "Error:  ServerFaultCode: Login failure",
                          "Could not connect to vcenter:  " + host, "Error:  ServerFaultCode: Login failure"));
  EXPECT_THAT(FirstOperations(sim, 2), ElementsAre("RetrieveServiceContent", "Login"));
  // No session was opened, so none is logged out.
  EXPECT_THAT(sim.Operations(), Not(::testing::Contains("Logout")));
}

// A slash ends the authority part of a URL. In user:a/b@host the text "a" then stands where a port
// belongs, which fits the "invalid port after host" expected here. The same error appears under
// two headings, first for the parsing and then for the connection.
TEST(CollectorSessionTest, PasswordWithSlashIsRefusedWithoutShowingCredentials) {
  VcenterSim sim(Scenario("operator", "a/b"));
  // RunCollector fails the test when the user name or the password shows in the output.
  ProcessResult run = RunCollector(Configuration(sim.hostport(), "operator", "a/b"), Trusting(sim));
  EXPECT_EQ(run.exit_status, 0);
  const std::string host = sim.hostport();
  EXPECT_THAT(From(LogLines(run.err), "Could not parse vcenter url: ", 4),
              ElementsAre("Could not parse vcenter url:  " + host, "Error:  invalid port after host",
                          "Could not connect to vcenter:  " + host, "Error:  invalid port after host"));
  // The refusal comes before any request, so not even RetrieveServiceContent reaches the
  // simulator.
  EXPECT_TRUE(sim.Operations().empty());
}

// The fault is tied to RetrieveProperties on the PerformanceManager, so the login before it
// succeeds and a session is open when the retrieval fails. Logout has to follow all the same, or
// each failed pass would leave a session behind on the vCenter.
TEST(CollectorSessionTest, FailedCatalogueRetrievalStillLogsOut) {
  VcenterSim sim(Scenario("user", "pass", json::parse(R"([{"operation":"RetrieveProperties","type":"PerformanceManager",
                              "fault":{"string":"Permission to perform this operation was denied."}}])")));
  ProcessResult run = RunCollector(Configuration(sim.hostport(), "user", "pass"), Trusting(sim));
  EXPECT_EQ(run.exit_status, 0);
  EXPECT_THAT(From(LogLines(run.err), "Could not get performance manager", 2),
              ElementsAre("Could not get performance manager",
                          "Error:  ServerFaultCode: Permission to perform this operation was denied."));
  EXPECT_THAT(FirstOperations(sim, 4), ElementsAre("RetrieveServiceContent", "Login", "RetrieveProperties", "Logout"));
}

// Follows the configured metrics through a whole run: names become counter keys, the resolved
// groups decide which object types are queried, and both meet in the QueryPerf request. The
// scenario has three hosts besides its two machines, so a host group resolved by mistake would
// show up.
TEST(CollectorSessionTest, ResolvedGroupsReachThePerformanceQuery) {
  VcenterSim sim(Scenario("user", "pass"));
  json configuration = Configuration(sim.hostport(), "user", "pass");
  configuration["Metrics"] = json::parse(R"([
      {"ObjectType": ["VirtualMachine"], "Definition": [{"Metric": "mem.usage.average", "Instances": ""},
                                                        {"Metric": "cpu.usage.average", "Instances": "*"}]},
      {"ObjectType": ["HostSystem"], "Definition": [{"Metric": "CPU.usage.average", "Instances": ""}]}])");
  ProcessResult run = RunCollector(configuration, Trusting(sim));
  EXPECT_EQ(run.exit_status, 0);
  const std::vector<json> requests = sim.Requests();
  const auto query =
      std::find_if(requests.begin(), requests.end(), [](const json& r) { return r["operation"] == "QueryPerf"; });
  // An ASSERT, because the iterator is dereferenced below. The collector's error output is shown
  // since it is the likeliest place to tell why no query was sent.
  ASSERT_NE(query, requests.end()) << run.err;
  std::size_t vms = 0;
  // A query without querySpec gives an empty array here, so the loop is skipped and the count
  // after it reports the failure.
  for (const json& spec : query->value("querySpec", json::array())) {
    // The letter case of the host's definition differs from the catalogue's: no HostSystem group, no hosts.
    ASSERT_EQ(spec["entity"]["type"], "VirtualMachine") << spec;
    ++vms;
    // Catalogue order, not file order: cpu.usage.average (key 2) before mem.usage.average (key 24).
    EXPECT_EQ(spec["metricId"],
              json::parse(R"([{"counterId":"2","instance":"*"},{"counterId":"24","instance":""}])"));
  }
  // One spec for each of the scenario's two machines, both in the first QueryPerf. Without this
  // count a query with no specs at all would pass.
  EXPECT_EQ(vms, 2u);
}

}  // namespace
}  // namespace vcharvest
