// A pass over two good vCenters whose writes InfluxDB refuses in one way per row (partial write, refused
// credentials, missing privilege, missing database, a body too large, a server error, no answer, no server):
// the server's text on standard error, and the second vCenter's write attempted and, where it can be, stored.
#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "faults/fault_pass.h"
#include "support/influx_server.h"
#include "support/process.h"
#include "support/recorder.h"
#include "support/vcenter_sim.h"

namespace vcharvest::faults {
namespace {

using testing::InfluxServer;
using testing::VcenterSim;

// Where a pass writes, and how to read back what arrived there.
struct Target {
  json influx;                                  // the configuration's InfluxDB record
  std::string address;                          // host and port of the server, for {W}
  std::function<Lines(const Pass&)> received;   // the lines that arrived, without times, sorted
};

struct Row {
  std::string name;
  std::function<Target()> target;
  // Standard error, whole; {F}, {S} the vCenters, {W} the server, "~" a pattern. The line feed that ends
  // InfluxDB's texts is dropped, so each is one line.
  Lines err = {};
  bool first_sent = false;      // whether "sent data to Influxdb" follows the first vCenter's query
  bool second_sent = false;
  Lines received = {};          // the lines that arrived ({F}, {S} the vCenters), in any order
};

// One cluster with one host and ten virtual machines, every sample 7: a batch of about 1.4 kB.
json FirstScenario() {
  json vms = json::array();
  for (int i = 0; i < 10; ++i) vms.push_back("v" + std::to_string(i));
  return {{"username", "first-user"},
          {"password", "first-Pa55"},
          {"datacenters",
           {{{"clusters",
              {{{"name", "C1"}, {"hosts", {{{"name", "h1"}, {"cores", 2}, {"threads", 8}}}}, {"vms", vms},
                {"das", true}}}}}}},
          {"perf", {{"default", {7}}}}};
}

const char kFirstHostLine[] = "hostsystem,host={F},name=h1 cpu_corecount_total=8i,cpu_usage_average=7i";

Lines FirstLines() {
  Lines lines = {kFirstHostLine};
  for (int i = 0; i < 10; ++i) {
    lines.push_back("virtualmachine,cluster=C1,datastore=LocalDS_0,esx=h1,host={F},name=v" + std::to_string(i) +
                    ",respool=Resources cpu_usage_average=7i");
  }
  return lines;
}

const char kSecondLine[] = "hostsystem,host={S},name=h2 cpu_corecount_total=4i,cpu_usage_average=5i";

// The lines of every recorded write body, without their time stamps, sorted.
Lines RecordedLines(const testing::Recorder& recorder) {
  Lines lines;
  for (const testing::RecordedRequest& request : recorder.Requests()) {
    for (const std::string& line : testing::Lines(request.body)) lines.push_back(line.substr(0, line.rfind(' ')));
  }
  std::sort(lines.begin(), lines.end());
  return lines;
}

std::string WriteTarget(const std::string& database) {
  return "Post http://{W}/write\\?consistency=&db=" + database + "&precision=s&rp=: ";
}

class InfluxFaultTest : public ::testing::Test {
 protected:
  void Check(const Row& row) {
    SCOPED_TRACE(row.name);
    first_.ClearRequests();
    second_.ClearRequests();
    const Target target = row.target();
    const std::map<std::string, std::string> values = {
        {"{F}", first_.hostport()}, {"{S}", second_.hostport()}, {"{W}", target.address}};
    json configuration = Configuration({VCenterRecord(first_.hostport(), "first-user", "first-Pa55"),
                                        VCenterRecord(second_.hostport(), kSecondUser, kSecondPassword)},
                                       target.influx);
    // Some rows refuse the first write to arrive: one vCenter at a time makes it the first vCenter's.
    configuration["VCenterConcurrency"] = 1;
    const Pass pass = RunPass(configuration, {first_.ca_file(), second_.ca_file()});

    Lines out = {"Starting : vcharvest",
                 "connecting to vcenter: {F}",
                 "connecting to vcenter: {S}",
                 "Successfully connected to Influx",
                 "| ",
                 "Querying vcenter",
                 "Setting up query inventory of vcenter:  {F}",
                 "connecting to vcenter: {F}",
                 "| mors dump"};
    if (row.first_sent) out.push_back("sent data to Influxdb");
    out.insert(out.end(), {"Querying vcenter", "Setting up query inventory of vcenter:  {S}",
                           "connecting to vcenter: {S}", "| mors dump"});
    if (row.second_sent) out.push_back("sent data to Influxdb");
    EXPECT_TRUE(LinesMatch(pass.out, out, values)) << "standard output";
    EXPECT_TRUE(LinesMatch(pass.err, row.err, values)) << "standard error";
    // Both vCenters were queried to the end, whatever became of their writes.
    for (const VcenterSim* sim : {&first_, &second_}) {
      EXPECT_EQ(CountOf(sim->Requests(), "QueryPerf"), 1) << sim->hostport();
      EXPECT_TRUE(SessionsEnd(sim->Requests(), {true, true})) << sim->hostport();
    }
    Lines received;
    for (const std::string& line : row.received) received.push_back(Expanded(line, values, false));
    std::sort(received.begin(), received.end());
    EXPECT_EQ(target.received(pass), received);
  }

  // A real server's target: `database` on `server`, with the given credentials.
  static Target OnServer(InfluxServer& server, const std::string& database, const std::string& user = "",
                         const std::string& password = "", const std::string& written_before = "") {
    return {{{"Hostname", server.Url()}, {"Username", user}, {"Password", password}, {"Database", database}},
            "127.0.0.1:" + std::to_string(server.port()),
            [&server, database, written_before](const Pass& pass) {
              return StoredLines(server, database, pass, written_before);
            }};
  }

  VcenterSim first_{FirstScenario().dump()};
  VcenterSim second_{kSecondScenario};
};

// Stores one point through the HTTP API with curl, before the pass.
void Seed(InfluxServer& server, const std::string& database, const std::string& line) {
  const testing::ProcessResult curl =
      testing::RunProcess("/usr/bin/curl", {"-sS", "--noproxy", "*", "-o", "/dev/null", "-w", "%{http_code}",
                                            "--data-binary", line, server.Url() + "/write?db=" + database});
  ASSERT_EQ(curl.out, "204") << curl.err;
}

TEST_F(InfluxFaultTest, RefusedWritesLogTheServersTextAndTheNextVCenterIsWritten) {
  InfluxServer& shared = testing::SharedInfluxServer();
  InfluxServer secured(testing::InfluxServerOptions{.auth = true});
  secured.CreateDatabase("perf");
  for (const char* statement : {"CREATE USER \"writer\" WITH PASSWORD 'writer-Pa55'",
                                "GRANT WRITE ON \"perf\" TO \"writer\"",
                                "CREATE USER \"no-grant\" WITH PASSWORD 'no-grant-Pa55'"}) {
    ASSERT_EQ(secured.Query("", statement).dump(), R"({"results":[{"statement_id":0}]})") << statement;
  }
  InfluxServer small(testing::InfluxServerOptions{.max_body_size = 1000});
  small.CreateDatabase("perf");
  testing::Recorder recorder;
  testing::Recorder silent;
  std::optional<RefusingPort> nowhere;

  const Lines both = Joined({FirstLines(), {kSecondLine}});
  const std::vector<Row> rows = {
      {.name = "400 partial write: the host point is stored, the machines' are dropped",
       .target =
           [&] {
             const std::string database = UniqueDatabase("influx_fault");
             shared.CreateDatabase(database);
             Seed(shared, database, "virtualmachine,host=seed cpu_usage_average=0.5");
             return OnServer(shared, database, "", "", "virtualmachine,host=seed");
           },
       .err = {R"({"error":"partial write: field type conflict: input field \"cpu_usage_average\" on measurement )"
               R"(\"virtualmachine\" is type integer, already exists as type float dropped=10"})"},
       .second_sent = true,
       .received = {"virtualmachine,host=seed cpu_usage_average=0.5", kFirstHostLine, kSecondLine}},
      {.name = "401 wrong password",
       .target = [&] { return OnServer(secured, "perf", "writer", "not-the-Pa55"); },
       .err = Repeated({R"({"error":"authorization failed"})"}, 2)},
      {.name = "403 no write privilege",
       .target = [&] { return OnServer(secured, "perf", "no-grant", "no-grant-Pa55"); },
       .err = Repeated({R"({"error":"\"xxxxx\" user is not authorized to write to database \"perf\""})"}, 2)},
      {.name = "the same credentials write",
       .target = [&] { return OnServer(secured, "perf", "writer", "writer-Pa55"); },
       .first_sent = true,
       .second_sent = true,
       .received = both},
      {.name = "404 database not found",
       .target =
           [&] {
             Target target = OnServer(shared, "never_created");
             target.received = [&shared](const Pass&) {
               const json databases = shared.Query("", "SHOW DATABASES");
               EXPECT_EQ(databases.dump().find("never_created"), std::string::npos) << databases.dump();
               return Lines{};
             };
             return target;
           },
       .err = Repeated({R"({"error":"database not found: \"never_created\""})"}, 2)},
      {.name = "413 the first batch is too large, the second is not",
       .target = [&] { return OnServer(small, "perf"); },
       .err = {R"({"error":"Request Entity Too Large"})"},
       .second_sent = true,
       .received = {kSecondLine}},
      {.name = "500 for the first write",
       .target =
           [&] {
             testing::RecorderReply refusal;
             refusal.status = 500;
             refusal.body = R"({"error":"timeout"})";
             recorder.QueueReply(refusal);
             return Target{{{"Hostname", recorder.Url()}, {"Database", "perf"}},
                           "127.0.0.1:" + std::to_string(recorder.port()),
                           [&recorder](const Pass&) { return RecordedLines(recorder); }};
           },
       .err = {R"({"error":"timeout"})"},
       .second_sent = true,
       .received = both},
      {.name = "the first write gets no answer",
       .target =
           [&] {
             testing::RecorderReply none;
             none.close_without_answer = true;
             silent.QueueReply(none);
             return Target{{{"Hostname", silent.Url()}, {"Database", "perf"}},
                           "127.0.0.1:" + std::to_string(silent.port()),
                           [&silent](const Pass&) { return RecordedLines(silent); }};
           },
       .err = {"~" + WriteTarget("perf") + ".+"},
       .second_sent = true,
       .received = both},
      {.name = "no server",
       .target =
           [&] {
             nowhere.emplace();
             const std::string address = "127.0.0.1:" + std::to_string(nowhere->port());
             return Target{{{"Hostname", "http://" + address}, {"Database", "perf"}}, address,
                           [](const Pass&) { return Lines{}; }};
           },
       .err = Repeated({"~" + WriteTarget("perf") + ".*[Cc]onnect.*"}, 2)},
  };
  for (const Row& row : rows) Check(row);
}

}  // namespace
}  // namespace vcharvest::faults
