// Whole passes against peers that a stranger controls: fault strings that repeat a credential or forge a log
// line, values a double cannot hold, names that would turn a point into a line-protocol comment; and many
// vCenters handled side by side, one of them slow.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include "base/text.h"
#include "support/recorder.h"

#include "faults/fault_pass.h"
#include "support/influx_server.h"
#include "support/vcenter_sim.h"

namespace vcharvest::faults {
namespace {

using testing::VcenterSim;

constexpr std::int64_t k2p62 = std::int64_t{1} << 62;

// A counter group "#cpu" offered by the vCenter: its instance points would be written under the measurement
// "#cpu", a line InfluxDB takes for a comment. The aggregate samples are near 2^62, where a double has
// steps of 1024.
json HashGroupScenario() {
  return {{"username", "hash-user"},
          {"password", "hash-Pa55"},
          {"datacenters",
           {{{"clusters", {{{"name", "C1"}, {"hosts", {{{"name", "h1"}, {"cores", 2}, {"threads", 8}}}}, {"vms", 0}}}}}}},
          {"extra_counters", {{{"key", 9001}, {"group", "#cpu"}, {"name", "usage"}, {"rollup", "average"}}}},
          {"perf",
           {{"counter_instances", {{"9001", {"", "a"}}}},
            {"series",
             {{{"name", "h1"}, {"counter", "cpu.usage.average"}, {"instance", ""}, {"values", {k2p62 + 1, k2p62 + 2, k2p62 + 2}}},
              {{"name", "h1"}, {"counter", 9001}, {"instance", ""}, {"values", {6}}},
              {{"name", "h1"}, {"counter", 9001}, {"instance", "a"}, {"values", {5}}}}}}}};
}

TEST(HostilePeerTest, ExactAveragesAndNoPointUnderACommentMeasurement) {
  VcenterSim vcenter(HashGroupScenario().dump());
  testing::InfluxServer& influx = testing::SharedInfluxServer();
  const std::string database = UniqueDatabase("hostile_hash");
  influx.CreateDatabase(database);
  json configuration = Configuration(json::array({VCenterRecord(vcenter.hostport(), "hash-user", "hash-Pa55")}),
                                     {{"Hostname", influx.Url()}, {"Database", database}});
  configuration["Metrics"] = {{{"ObjectType", {"HostSystem"}},
                               {"Definition",
                                {{{"Metric", "cpu.usage.average"}, {"Instances", ""}},
                                 {{"Metric", "#cpu.usage.average"}, {"Instances", "*"}}}}}};

  const Pass pass = RunPass(configuration, {vcenter.ca_file()});

  EXPECT_TRUE(LinesMatch(pass.err,
                         {R"(measurement begins with "#", which InfluxDB reads as a comment: "#cpu")"}, {}));
  const std::string mean = std::to_string(k2p62 + 2);  // 2^62 + 5/3, rounded
  EXPECT_EQ(StoredLines(influx, database, pass),
            Lines({"hostsystem,host=" + vcenter.hostport() + ",name=h1 #cpu_usage_average=6i,cpu_corecount_total=8i,"
                   "cpu_usage_average=" + mean + "i"}));
}

constexpr char kUser[] = "ops-user";
constexpr char kPassword[] = "Pa55 w0rd&<x>";

// A vCenter whose every Login fails with `fault_string`.
json LoginFaultScenario(const std::string& fault_string) {
  return {{"username", kUser},
          {"password", kPassword},
          {"faults", {{{"operation", "Login"}, {"fault", {{"string", fault_string}, {"detail", "InvalidLogin"}}}}}}};
}

// A fault string is the peer's text: whatever form of the credentials it repeats shows as "xxxxx", and what
// it holds cannot start a line of its own.
TEST(HostilePeerTest, AFaultStringCanNeitherShowACredentialNorForgeALine) {
  const std::string password = kPassword;
  struct Row {
    std::string name;
    std::string fault_string;
    std::string shown;  // the fault string as the error line shows it
  };
  const Row rows[] = {
      {"as sent", "Cannot log in ops-user with Pa55 w0rd&<x>", "Cannot log in xxxxx with xxxxx"},
      {"XML-escaped", "bad password Pa55 w0rd&amp;&lt;x&gt;", "bad password xxxxx"},
      {"percent-encoded", "bad password Pa55%20w0rd%26%3Cx%3E, Pa55+w0rd%26%3cx%3e", "bad password xxxxx, xxxxx"},
      {"in Base64", "credentials " + Base64(std::string(kUser) + ":" + password) + " refused",
       "credentials xxxxx refused"},
      {"a line break and a date", "denied\n2026/12/20 00:00:00 sent data to Influxdb",
       "denied\\n2026/12/20 00:00:00 sent data to Influxdb"},
      {"a carriage return, a tab, DEL, a line separator", "a\rb\tc\x7f" "d\u2028e", "a\\rb\\tc\\x7f" "d\\u2028e"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    VcenterSim vcenter(LoginFaultScenario(row.fault_string).dump());
    testing::Recorder influx;
    testing::CollectorOptions options;
    options.extra_secrets = {{"password, percent-encoded", "Pa55%20w0rd"},
                             {"credentials, Base64", Base64(std::string(kUser) + ":" + password)}};
    const Pass pass = faults::RunPass(Configuration(json::array({VCenterRecord(vcenter.hostport(), kUser, kPassword)}),
                                            {{"Hostname", influx.Url()}, {"Database", "perf"}}),
                              {vcenter.ca_file()}, options);
    // Every line of standard error is one log line, prefix and all.
    for (const std::string& line : testing::Lines(pass.process.err)) EXPECT_TRUE(testing::HasLogPrefix(line)) << line;
    const std::string error = "Error:  ServerFaultCode: " + row.shown;
    EXPECT_TRUE(LinesMatch(pass.err,
                           Repeated({"Could not connect to vcenter:  {F}", error, "Could not connect to vcenter:  {F}",
                                     error},
                                    2),
                           {{"{F}", vcenter.hostport()}}));
  }
}

// The mask takes the secrets from the configuration as the pass uses it: a password read from a file counts.
TEST(HostilePeerTest, APasswordFromAFileIsMaskedToo) {
  VcenterSim vcenter(LoginFaultScenario(std::string("no entry for ") + kPassword).dump());
  testing::Recorder influx;
  testing::CollectorOptions options;
  options.files = {{"vcenter.pw", std::string(kPassword) + "\n"}};
  options.extra_secrets = {{"the password file's line", kPassword}};
  const json record = {{"Hostname", vcenter.hostport()}, {"Username", kUser}, {"PasswordFile", "vcenter.pw"}};
  const Pass pass = faults::RunPass(
      Configuration(json::array({record}), {{"Hostname", influx.Url()}, {"Database", "perf"}}), {vcenter.ca_file()},
      options);
  const std::string error = "Error:  ServerFaultCode: no entry for xxxxx";
  EXPECT_TRUE(LinesMatch(
      pass.err, Repeated({"Could not connect to vcenter:  {F}", error, "Could not connect to vcenter:  {F}", error}, 2),
      {{"{F}", vcenter.hostport()}}));
}

// InfluxDB takes credentials in the address's query too ("u", "p"): the connection error names the address
// with them masked.
TEST(HostilePeerTest, CredentialsInTheInfluxAddressQueryAreMasked) {
  VcenterSim vcenter(kSecondScenario);
  RefusingPort nowhere;
  const std::string address = "127.0.0.1:" + std::to_string(nowhere.port());
  testing::CollectorOptions options;
  options.extra_secrets = {{"InfluxDB.Hostname u", "query-writer"}, {"InfluxDB.Hostname p", "query-Pa55"}};
  const Pass pass = faults::RunPass(Configuration(json::array({VCenterRecord(vcenter.hostport(), kSecondUser, kSecondPassword)}),
                                          {{"Hostname", "http://" + address + "/?u=query-writer&p=query-Pa55"},
                                           {"Database", "perf"}}),
                            {vcenter.ca_file()}, options);
  EXPECT_TRUE(LinesMatch(pass.err,
                         {"~Post http://{W}/write\\?consistency=&db=perf&p=xxxxx&precision=s&rp=&u=xxxxx: .*[Cc]onnect.*"},
                         {{"{W}", address}}));
}

// The first of three vCenters answers its QueryPerf late. The others are handled meanwhile, so their points
// reach InfluxDB first; the output is still that of a serial pass, line for line.
TEST(ManyVCentersTest, ASlowVCenterDelaysOnlyItsOwnPoints) {
  const json slow_faults = {{{"operation", "QueryPerf"}, {"delay_ms", 3000}}};
  json slow_scenario = json::parse(kSecondScenario);
  slow_scenario["faults"] = slow_faults;
  VcenterSim slow(slow_scenario.dump());
  VcenterSim second(kSecondScenario);
  VcenterSim third(kSecondScenario);
  const std::map<std::string, std::string> hosts = {
      {"{1}", slow.hostport()}, {"{2}", second.hostport()}, {"{3}", third.hostport()}};
  const std::vector<VcenterSim*> vcenters = {&slow, &second, &third};

  struct Run {
    Pass pass;
    std::vector<std::string> write_order;  // the host tag of each write, in arrival order
  };
  auto run = [&](int concurrency) {
    testing::Recorder influx;
    json vcenter_records = json::array();
    for (VcenterSim* vcenter : vcenters) {
      vcenter->ClearRequests();
      vcenter_records.push_back(VCenterRecord(vcenter->hostport(), kSecondUser, kSecondPassword));
    }
    json configuration = Configuration(vcenter_records, {{"Hostname", influx.Url()}, {"Database", "perf"}});
    configuration["VCenterConcurrency"] = concurrency;
    Run result{faults::RunPass(configuration, {slow.ca_file(), second.ca_file(), third.ca_file()}), {}};
    for (const testing::RecordedRequest& write : influx.Requests()) {
      const std::size_t at = write.body.find(",host=");
      result.write_order.push_back(at == std::string::npos ? "" : write.body.substr(at + 6, write.body.find(',', at + 6) - at - 6));
    }
    for (VcenterSim* vcenter : vcenters) EXPECT_TRUE(SessionsEnd(vcenter->Requests(), {true, true}));
    return result;
  };
  const Run parallel = run(4);
  const Run serial = run(1);

  const Lines out = {"Starting : vcharvest",
                     "connecting to vcenter: {1}",
                     "connecting to vcenter: {2}",
                     "connecting to vcenter: {3}",
                     "Successfully connected to Influx",
                     "| ",
                     "Querying vcenter",
                     "Setting up query inventory of vcenter:  {1}",
                     "connecting to vcenter: {1}",
                     "| mors dump",
                     "sent data to Influxdb",
                     "Querying vcenter",
                     "Setting up query inventory of vcenter:  {2}",
                     "connecting to vcenter: {2}",
                     "| mors dump",
                     "sent data to Influxdb",
                     "Querying vcenter",
                     "Setting up query inventory of vcenter:  {3}",
                     "connecting to vcenter: {3}",
                     "| mors dump",
                     "sent data to Influxdb"};
  EXPECT_TRUE(LinesMatch(serial.pass.out, out, hosts));
  EXPECT_EQ(parallel.pass.out, serial.pass.out);
  EXPECT_EQ(parallel.pass.err, Lines{});
  EXPECT_EQ(serial.pass.err, Lines{});
  EXPECT_EQ(serial.write_order, (std::vector<std::string>{slow.hostport(), second.hostport(), third.hostport()}));
  ASSERT_EQ(parallel.write_order.size(), 3u);
  EXPECT_EQ(parallel.write_order.back(), slow.hostport());
  EXPECT_EQ(std::set<std::string>(parallel.write_order.begin(), parallel.write_order.end() - 1),
            (std::set<std::string>{second.hostport(), third.hostport()}));
}

}  // namespace
}  // namespace vcharvest::faults
