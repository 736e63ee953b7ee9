// The counts collect::Query returns for the pass's own figures, against what the simulated vCenter and the
// InfluxDB stand-in saw.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "collect/query.h"
#include "config/config.h"
#include "influx/client.h"
#include "net/http.h"
#include "support/failure_recorder.h"
#include "support/log_capture.h"
#include "support/recorder.h"
#include "support/vcenter_sim.h"
#include "vcenter/catalogue.h"

namespace vcharvest::collect {
namespace {

// Lives at namespace scope so that it exists before the test starts and outlasts every client made
// in it.
const net::CurlGlobal curl_global;

struct Seen {
  std::size_t calls = 0;
  std::uint64_t request_bytes = 0;
  std::uint64_t answer_bytes = 0;
};

// Totals the QueryPerf requests the simulator recorded. A refused request still adds to the calls
// and request bytes, since it was sent; only its answer bytes are left out.
Seen QueryPerfsSeen(const testing::VcenterSim& sim) {
  Seen seen;
  for (const nlohmann::json& request : sim.Requests()) {
    if (request.value("operation", "") != "QueryPerf") continue;
    ++seen.calls;
    seen.request_bytes += request.value("requestBytes", 0);
    // A fault answer is not counted.
    if (!request.contains("fault")) seen.answer_bytes += request.value("answerBytes", 0);
  }
  return seen;
}

TEST(QueryCounts, CallsBytesPointsAndWritesAsThePeersSawThem) {
  // 2 hosts and 30 machines, 3 points each: 96 points; 32 specs in calls of 5, each of 5 refused once.
  testing::VcenterSim sim(R"({"datacenters": [{"clusters": [{"hosts": 2, "vms": 30}]}],
    "perf": {"counter_instances": {"net.received.average": ["", "a", "b"]}},
    "limits": {"max_query_specs": 4}})");
  const vcenter::SessionControl control{.authorities = {.file = sim.ca_file().string()}};
  testing::Recorder influx;
  config::Configuration config;
  config.VCenters.push_back({sim.hostport(), "user", "pass", {}});
  config.Metrics.push_back(
      {{"VirtualMachine", "HostSystem"}, {{"cpu.usage.average", "", 0}, {"net.received.average", "*", 0}}});
  config.Interval = 60;
  // The last value is the number of points per write request: 96 points go out as 40, 40 and 16,
  // hence three writes.
  config.InfluxDB = {influx.Url(), "", "", "perf", 40};
  // One more than the four specs the simulator accepts, so that full calls are refused. The 32
  // specs make six calls of 5 and one of 2; the six are each sent again as two halves, giving 7 +
  // 12 = 19 calls.
  config.QueryObjects = 5;
  // Two calls may be under way at once, so the checks below compare totals and rely on no order of
  // requests.
  config.QueryConcurrency = 2;
  testing::LogCapture capture(/*debug=*/false);
  Result<std::vector<config::MetricGroup>> groups = vcenter::Init(config.VCenters[0], config, control, capture.log());
  ASSERT_TRUE(groups.ok()) << groups.error().message();
  // Init has to run before Query, because its groups are stored in the same entry that Query is
  // given.
  config.VCenters[0].MetricGroups = std::move(*groups);
  Result<influx::Client> client = influx::Client::Create(config.InfluxDB.Hostname, "", "");
  ASSERT_TRUE(client.ok());
  // Drops what Init sent, so that the recorded requests are those of Query alone.
  sim.ClearRequests();

  testing::FailureRecorder reporter;
  QueryCounts counts;
  const Status queried = Query(config.VCenters[0], config, &*client, control, reporter, capture.log(), counts);
  EXPECT_TRUE(queried.ok()) << queried.error().message();
  // A refusal cured by splitting is part of normal work: it must reach neither the failure
  // reporter nor the error log, and shows only in split_calls.
  EXPECT_TRUE(reporter.failures.empty());
  EXPECT_TRUE(capture.Err().empty()) << capture.err_text();
  EXPECT_TRUE(counts.written);
  // The counts per type are indexed by what FindObjectType returns for the type's name.
  EXPECT_EQ(counts.objects[*vcenter::FindObjectType("VirtualMachine")], 30u);
  EXPECT_EQ(counts.objects[*vcenter::FindObjectType("HostSystem")], 2u);
  const Seen seen = QueryPerfsSeen(sim);
  EXPECT_EQ(counts.perf.calls, seen.calls);
  EXPECT_EQ(counts.perf.calls, 7u + 12u) << "32 specs in 7 calls, the six of 5 refused and split in two";
  EXPECT_EQ(counts.perf.split_calls, 6u);
  EXPECT_EQ(counts.perf.request_bytes, seen.request_bytes);
  EXPECT_EQ(counts.perf.answer_bytes, seen.answer_bytes) << "the answers without the refusals";
  EXPECT_GT(seen.answer_bytes, 0u);
  EXPECT_EQ(counts.points, 96u);
  EXPECT_EQ(counts.write_requests, 3u) << "96 points in requests of 40";
  EXPECT_EQ(influx.Requests().size(), 3u);
  EXPECT_GT(counts.inventory.count(), 0);
  EXPECT_GT(counts.perf_query.count(), 0);
  EXPECT_GT(counts.write.count(), 0);
}

}  // namespace
}  // namespace vcharvest::collect
