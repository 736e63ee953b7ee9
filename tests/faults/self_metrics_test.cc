// Whole passes with "SelfMetrics": the point of measurement "vcharvest" of a good vCenter checked against what the
// pass did (the scenario's objects, the points stored, the simulator's QueryPerf calls and bytes, the phases'
// durations), the point of each kind of failing vCenter written alone with ok 0 while the others are written, the
// same lines and other points as a pass without the key, and a refused self-metrics write.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <map>
#include <regex>
#include <string>
#include <vector>

#include "faults/fault_pass.h"
#include "support/influx_server.h"
#include "support/recorder.h"
#include "support/vcenter_sim.h"

namespace vcharvest::faults {
namespace {

using testing::InfluxRow;
using testing::InfluxServer;
using testing::VcenterSim;

const std::vector<std::string> kFields = {"answer_bytes", "discovery_ms", "hosts",         "ok",
                                          "points",       "query_ms",     "queryperf_calls", "request_bytes",
                                          "resolution_ms", "series",      "vms",           "write_ms"};

// Each phase of the good vCenter is slowed down by its own delay, so that each duration is told from the others.
constexpr int kResolutionDelayMs = 100;  // the counter catalogue's retrieval
constexpr int kDiscoveryDelayMs = 200;   // each container view
constexpr int kQueryDelayMs = 300;       // each QueryPerf call (the three run at once)

// Two clusters' worth of objects: four virtual machines and three hosts, each machine with an aggregate and one
// interface of the network counter.
json GoodScenario() {
  json scenario = json::parse(R"({
    "datacenters": [{"clusters": [{"name": "C1", "hosts": 2, "vms": 3, "das": true}],
                     "hosts": [{"name": "solo", "vms": ["x"]}]}],
    "perf": {"counter_instances": {"net.received.average": ["", "4000"]}, "default": [5]}
  })");
  scenario["faults"] = {
      {{"operation", "RetrieveProperties"}, {"type", "PerformanceManager"}, {"delay_ms", kResolutionDelayMs}},
      {{"operation", "CreateContainerView"}, {"delay_ms", kDiscoveryDelayMs}},
      {{"operation", "QueryPerf"}, {"delay_ms", kQueryDelayMs}}};
  return scenario;
}
constexpr std::int64_t kGoodVms = 4;
constexpr std::int64_t kGoodHosts = 3;
// Per machine cpu.usage.average and net.received.average "" and "4000"; per host cpu.usage.average.
constexpr std::int64_t kGoodSeries = kGoodVms * 3 + kGoodHosts;

// One host and one machine: one QueryPerf call, which the vCenter refuses.
constexpr char kQueryFaultScenario[] = R"({
  "datacenters": [{"clusters": [{"name": "F1", "hosts": 1, "vms": 1}]}],
  "faults": [{"operation": "QueryPerf", "fault": {"string": "A general system error occurred: stats busy"}}]
})";
// The counter catalogue cannot be read; the query then asks for no object type and writes no point.
constexpr char kCatalogueFaultScenario[] = R"({
  "faults": [{"operation": "RetrieveProperties", "type": "PerformanceManager",
              "fault": {"string": "Permission to perform this operation was denied."}}]
})";

json Metrics() {
  return json::parse(R"([
    {"ObjectType": ["VirtualMachine", "HostSystem"], "Definition": [{"Metric": "cpu.usage.average", "Instances": ""}]},
    {"ObjectType": ["VirtualMachine"], "Definition": [{"Metric": "net.received.average", "Instances": "*"}]}
  ])");
}

// The points of `database` by their host tag, the self-metrics points apart.
struct Stored {
  std::map<std::string, InfluxRow> self;       // by host
  std::map<std::string, std::int64_t> points;  // the other points by host
  std::vector<std::string> other_lines;        // the other points without time, sorted
};

Stored ReadStored(InfluxServer& server, const std::string& database) {
  Stored stored;
  for (const std::string& measurement : server.Measurements(database)) {
    for (const InfluxRow& row : server.Points(database, measurement)) {
      const std::string host = row.tags.count("host") ? row.tags.at("host") : "";
      if (measurement == "vcharvest") {
        EXPECT_FALSE(stored.self.count(host)) << "two self-metrics points of " << host;
        stored.self[host] = row;
        continue;
      }
      ++stored.points[host];
      const std::string line = row.Line();
      stored.other_lines.push_back(line.substr(0, line.rfind(' ')));
    }
  }
  std::sort(stored.other_lines.begin(), stored.other_lines.end());
  return stored;
}

// The integer fields of a self-metrics point: every one of them. The string field "failed" is there exactly
// when ok is 0; its value goes to `failed`.
std::map<std::string, std::int64_t> Fields(const InfluxRow& row, std::string* failed = nullptr) {
  std::vector<std::string> names;
  std::map<std::string, std::int64_t> values;
  for (const auto& [name, value] : row.fields) {
    if (name == "failed") {
      EXPECT_EQ(row.field_types.at(name), "string");
      if (failed != nullptr) *failed = value.get<std::string>();
      continue;
    }
    names.push_back(name);
    EXPECT_EQ(row.field_types.at(name), "integer") << name;
    values[name] = value.get<std::int64_t>();
  }
  EXPECT_EQ(names, kFields);
  EXPECT_EQ(row.fields.contains("failed"), values["ok"] == 0);
  return values;
}

// The bytes of the answers of `operation` that are no fault.
std::int64_t AnswerBytesWithoutFaults(const std::vector<json>& requests, const std::string& operation) {
  std::int64_t sum = 0;
  for (const json& request : requests) {
    if (request.value("operation", "") == operation && !request.contains("fault")) {
      sum += request.at("answerBytes").get<std::int64_t>();
    }
  }
  return sum;
}

std::int64_t SumOf(const std::vector<json>& requests, const std::string& operation, const std::string& key) {
  std::int64_t sum = 0;
  for (const json& request : requests) {
    if (request.value("operation", "") == operation) sum += request.at(key).get<std::int64_t>();
  }
  return sum;
}

class SelfMetricsTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    good_ = new VcenterSim(GoodScenario().dump());
    query_fault_ = new VcenterSim(kQueryFaultScenario);
    refused_ = new VcenterSim("");
    catalogue_fault_ = new VcenterSim(kCatalogueFaultScenario);
    InfluxServer& server = testing::SharedInfluxServer();
    server.CreateDatabase("self_metrics");
    server.CreateDatabase("self_metrics_off");

    json configuration = Configuration(
        {VCenterRecord(good_->hostport(), "user", "pass"), VCenterRecord(query_fault_->hostport(), "user", "pass"),
         VCenterRecord(refused_->hostport(), "user", "not-the-pass"),
         VCenterRecord(catalogue_fault_->hostport(), "user", "pass"),
         {{"Hostname", "vc-skipped.corp:443"}, {"Username", "user"}, {"PasswordFile", "missing.pw"}}},
        {{"Hostname", server.Url()}, {"Database", "self_metrics"}});
    configuration["Metrics"] = Metrics();
    configuration["Domain"] = ".corp";
    configuration["QueryObjects"] = 3;
    const std::vector<std::filesystem::path> trusted = {good_->ca_file(), query_fault_->ca_file(),
                                                        refused_->ca_file(), catalogue_fault_->ca_file()};
    configuration["SelfMetrics"] = true;
    with_ = new Pass(RunPass(configuration, trusted));
    good_requests_ = new std::vector<json>(good_->Requests());
    query_fault_requests_ = new std::vector<json>(query_fault_->Requests());
    catalogue_fault_requests_ = new std::vector<json>(catalogue_fault_->Requests());

    configuration.erase("SelfMetrics");
    configuration["InfluxDB"]["Database"] = "self_metrics_off";
    without_ = new Pass(RunPass(configuration, trusted));
  }
  static void TearDownTestSuite() {
    for (std::vector<json>* requests : {good_requests_, query_fault_requests_, catalogue_fault_requests_}) {
      delete requests;
    }
    delete without_;
    delete with_;
    for (VcenterSim* sim : {good_, query_fault_, refused_, catalogue_fault_}) delete sim;
  }

  static VcenterSim* good_;
  static VcenterSim* query_fault_;
  static VcenterSim* refused_;
  static VcenterSim* catalogue_fault_;
  static Pass* with_;
  static Pass* without_;
  static std::vector<json>* good_requests_;  // what each simulator saw in the pass with the key
  static std::vector<json>* query_fault_requests_;
  static std::vector<json>* catalogue_fault_requests_;
};

VcenterSim* SelfMetricsTest::good_ = nullptr;
VcenterSim* SelfMetricsTest::query_fault_ = nullptr;
VcenterSim* SelfMetricsTest::refused_ = nullptr;
VcenterSim* SelfMetricsTest::catalogue_fault_ = nullptr;
Pass* SelfMetricsTest::with_ = nullptr;
Pass* SelfMetricsTest::without_ = nullptr;
std::vector<json>* SelfMetricsTest::good_requests_ = nullptr;
std::vector<json>* SelfMetricsTest::query_fault_requests_ = nullptr;
std::vector<json>* SelfMetricsTest::catalogue_fault_requests_ = nullptr;

TEST_F(SelfMetricsTest, AGoodVCentersPointTellsWhatItsPassDid) {
  const Stored stored = ReadStored(testing::SharedInfluxServer(), "self_metrics");
  ASSERT_TRUE(stored.self.count(good_->hostport())) << with_->process.out << with_->process.err;
  const InfluxRow& row = stored.self.at(good_->hostport());
  EXPECT_GE(row.time, with_->before / testing::kSecond);
  EXPECT_LE(row.time, with_->after / testing::kSecond);
  std::map<std::string, std::int64_t> fields = Fields(row);

  EXPECT_EQ(fields["ok"], 1);
  EXPECT_EQ(fields["vms"], kGoodVms);
  EXPECT_EQ(fields["hosts"], kGoodHosts);
  EXPECT_EQ(fields["series"], kGoodSeries);
  EXPECT_EQ(fields["points"], stored.points.at(good_->hostport()));
  // Seven query specs at most three per call.
  EXPECT_EQ(fields["queryperf_calls"], 3);
  EXPECT_EQ(fields["queryperf_calls"], CountOf(*good_requests_, "QueryPerf"));
  EXPECT_EQ(fields["request_bytes"], SumOf(*good_requests_, "QueryPerf", "requestBytes"));
  EXPECT_EQ(fields["answer_bytes"], SumOf(*good_requests_, "QueryPerf", "answerBytes"));
  EXPECT_GT(fields["request_bytes"], 0);
  EXPECT_GT(fields["answer_bytes"], fields["request_bytes"]);

  EXPECT_GE(fields["resolution_ms"], kResolutionDelayMs);
  EXPECT_GE(fields["discovery_ms"], kDiscoveryDelayMs);
  EXPECT_GE(fields["query_ms"], kQueryDelayMs);
  EXPECT_GE(fields["write_ms"], 0);
  const std::int64_t pass_ms = (with_->after - with_->before) / 1000000;
  EXPECT_LE(fields["resolution_ms"] + fields["discovery_ms"] + fields["query_ms"] + fields["write_ms"], pass_ms);
}

TEST_F(SelfMetricsTest, AFailingVCentersPointIsWrittenAloneWithOkZero) {
  const Stored stored = ReadStored(testing::SharedInfluxServer(), "self_metrics");
  const std::int64_t pass_ms = (with_->after - with_->before) / 1000000;
  const struct {
    const char* name;
    std::string host;
    std::map<std::string, std::int64_t> counts;  // the fields besides the durations
    std::string failed;
    std::int64_t stored_points;  // the vCenter's other points
  } rows[] = {
      // The fault's answer is not counted.
      {"a refused QueryPerf", query_fault_->hostport(),
       {{"ok", 0}, {"vms", 1}, {"hosts", 1}, {"series", 0}, {"points", 0}, {"queryperf_calls", 1},
        {"request_bytes", SumOf(*query_fault_requests_, "QueryPerf", "requestBytes")}, {"answer_bytes", 0}},
       "queryperf", 0},
      {"a refused login", refused_->hostport(),
       {{"ok", 0}, {"vms", 0}, {"hosts", 0}, {"series", 0}, {"points", 0}, {"queryperf_calls", 0},
        {"request_bytes", 0}, {"answer_bytes", 0}},
       "connect", 0},
      // The query goes on without counters: it asks for no object and writes an empty batch, yet the vCenter's
      // points are not there.
      {"an unreadable counter catalogue", catalogue_fault_->hostport(),
       {{"ok", 0}, {"vms", 0}, {"hosts", 0}, {"series", 0}, {"points", 0}, {"queryperf_calls", 1},
        {"request_bytes", SumOf(*catalogue_fault_requests_, "QueryPerf", "requestBytes")},
        {"answer_bytes", AnswerBytesWithoutFaults(*catalogue_fault_requests_, "QueryPerf")}},
       "counters", 0},
      // Left out of the pass before it began: nothing was done, and the Domain leaves its host tag.
      {"a password file that cannot be read", "vc-skipped:443",
       {{"ok", 0}, {"vms", 0}, {"hosts", 0}, {"series", 0}, {"points", 0}, {"queryperf_calls", 0},
        {"request_bytes", 0}, {"answer_bytes", 0}, {"resolution_ms", 0}, {"discovery_ms", 0}, {"query_ms", 0},
        {"write_ms", 0}},
       "password_file", 0},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    ASSERT_TRUE(stored.self.count(row.host));
    std::string failed;
    std::map<std::string, std::int64_t> fields = Fields(stored.self.at(row.host), &failed);
    for (const auto& [name, value] : row.counts) EXPECT_EQ(fields[name], value) << name;
    EXPECT_EQ(failed, row.failed);
    for (const char* name : {"resolution_ms", "discovery_ms", "query_ms", "write_ms"}) {
      EXPECT_GE(fields[name], 0) << name;
      EXPECT_LE(fields[name], pass_ms) << name;
    }
    EXPECT_EQ(stored.points.count(row.host) ? stored.points.at(row.host) : 0, row.stored_points);
  }
  EXPECT_EQ(CountOf(*query_fault_requests_, "QueryPerf"), 1);
  EXPECT_GT(SumOf(*query_fault_requests_, "QueryPerf", "requestBytes"), 0);
  EXPECT_GT(SumOf(*query_fault_requests_, "QueryPerf", "answerBytes"), 0) << "the fault had an answer";
  // The good vCenter beside them is written; nothing else has a point.
  EXPECT_GT(stored.points.at(good_->hostport()), 0);
  EXPECT_EQ(stored.self.size(), 5u);
  EXPECT_EQ(stored.points.size(), 1u);
}

TEST_F(SelfMetricsTest, WithoutTheKeyThePassWritesTheSameLinesAndPointsAndNoSelfMetrics) {
  const Stored with = ReadStored(testing::SharedInfluxServer(), "self_metrics");
  const Stored without = ReadStored(testing::SharedInfluxServer(), "self_metrics_off");
  EXPECT_TRUE(without.self.empty());
  EXPECT_EQ(without.other_lines, with.other_lines);
  EXPECT_EQ(with_->out, without_->out);
  EXPECT_EQ(with_->err, without_->err);
  // The two vCenters whose query ran to its end say so once each.
  EXPECT_EQ(std::count(with_->out.begin(), with_->out.end(), "sent data to Influxdb"), 2);
}

TEST(SelfMetricsWrite, GoesOutAfterTheVCentersPointsAndARefusalIsLoggedAsAnyRefusedWrite) {
  VcenterSim sim(kSecondScenario);
  testing::Recorder recorder;
  // The vCenter's points are taken slowly, so that their write shows in write_ms.
  testing::RecorderReply slow;
  slow.trickle = std::chrono::milliseconds(10);
  recorder.QueueReply(slow);
  testing::RecorderReply refusal;
  refusal.status = 400;
  refusal.body = R"({"error":"field type conflict"})";
  recorder.QueueReply(refusal);
  json configuration = Configuration(json::array({VCenterRecord(sim.hostport(), kSecondUser, kSecondPassword)}),
                                     {{"Hostname", recorder.Url()}, {"Database", "perf"}});
  configuration["SelfMetrics"] = true;
  const Pass pass = RunPass(configuration, {sim.ca_file()});

  EXPECT_EQ(std::count(pass.out.begin(), pass.out.end(), "sent data to Influxdb"), 1);
  EXPECT_EQ(pass.out.back(), "sent data to Influxdb");
  EXPECT_EQ(pass.err, Lines{R"({"error":"field type conflict"})"});
  const std::vector<testing::RecordedRequest> requests = recorder.Requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0].target, "/write?consistency=&db=perf&precision=s&rp=");
  EXPECT_EQ(requests[1].target, requests[0].target);
  EXPECT_EQ(testing::Lines(requests[0].body).size(), 1u) << requests[0].body;
  // One line, the fields in key order, the time in seconds within the pass.
  const std::string host = sim.hostport();
  std::smatch line;
  ASSERT_TRUE(std::regex_match(
      requests[1].body, line,
      std::regex("vcharvest,host=" + RegexQuoted(host) +
                 " answer_bytes=([0-9]+)i,discovery_ms=[0-9]+i,hosts=1i,ok=1i,points=1i,query_ms=[0-9]+i,"
                 "queryperf_calls=1i,request_bytes=([0-9]+)i,resolution_ms=[0-9]+i,series=1i,vms=0i,"
                 "write_ms=([0-9]+)i ([0-9]+)\n")))
      << requests[1].body;
  EXPECT_EQ(std::stoll(line[1]), AnswerBytesWithoutFaults(sim.Requests(), "QueryPerf"));
  EXPECT_EQ(std::stoll(line[2]), SumOf(sim.Requests(), "QueryPerf", "requestBytes"));
  // The reply, "HTTP/1.1 204 No Content" and the empty line, is 27 bytes at 10 ms each.
  EXPECT_GE(std::stoll(line[3]), 250);
  EXPECT_GE(std::stoll(line[4]), pass.before / testing::kSecond);
  EXPECT_LE(std::stoll(line[4]), pass.after / testing::kSecond);
}

}  // namespace
}  // namespace vcharvest::faults
