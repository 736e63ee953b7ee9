// Passes over many vCenters under a low limit on open files, set before the collector starts: the pass keeps
// no more vCenters and calls in flight than the limit allows, says so once, and writes every vCenter.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "faults/fault_pass.h"
#include "support/recorder.h"
#include "support/vcenter_sim.h"

namespace vcharvest::faults {
namespace {

using testing::VcenterSim;

// Runs the collector once per row against a single simulator listed as many vCenters, with a
// recorder in place of InfluxDB. The row's limit on open files goes in through the options, its
// two concurrency settings through the configuration. The pass must then log the expected
// lowering, and both its "sent data" lines and the recorded requests must number as many as the
// vCenters.
TEST(OpenFilesTest, EveryVCenterIsWrittenWithinTheLimitOnOpenFiles) {
  VcenterSim vcenter(kSecondScenario);
  const struct {
    const char* name;
    // The soft limit, then the hard one: {64, 8192} starts with 64 and expects no lowering.
    testing::OpenFileLimit limit;
    int vcenters;
    int vcenter_concurrency;
    int query_concurrency;
    // A lone [0-9] before the colon admits one digit, so 1000 must fall to 9 or less under 128
    // files; [0-9]+ leaves the number open.
    Lines err;  // "~" a pattern
  } rows[] = {
      {"systemd's default soft limit, no higher hard one", {1024, 1024}, 200, 200, 4,
       {"~VCenterConcurrency 200 lowered to [0-9]+: a limit of 1024 open files allows no more vCenters at once"}},
      {"128 open files", {128, 128}, 200, 1000, 4,
       {"~VCenterConcurrency 1000 lowered to [0-9]: a limit of 128 open files allows no more vCenters at once"}},
      {"a soft limit below the hard one is raised to it", {64, 8192}, 200, 200, 4, {}},
      {"too few for one vCenter's calls", {40, 40}, 20, 20, 16,
       {"~QueryConcurrency 16 lowered to [0-9]: a limit of 40 open files allows no more calls at once",
        "VCenterConcurrency 20 lowered to 1: a limit of 40 open files allows no more vCenters at once"}},
      {"enough for all", {4096, 4096}, 50, 50, 4, {}},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    testing::Recorder influx;
    json vcenters = json::array();
    for (int i = 0; i < row.vcenters; ++i) {
      vcenters.push_back(VCenterRecord(vcenter.hostport(), kSecondUser, kSecondPassword));
    }
    json configuration = Configuration(vcenters, {{"Hostname", influx.Url()}, {"Database", "perf"}});
    configuration["VCenterConcurrency"] = row.vcenter_concurrency;
    configuration["QueryConcurrency"] = row.query_concurrency;
    testing::CollectorOptions options;
    options.open_file_limit = row.limit;
    const Pass pass = faults::RunPass(configuration, {vcenter.ca_file()}, options);
    EXPECT_TRUE(LinesMatch(pass.err, row.err, {}));
    EXPECT_EQ(std::count(pass.out.begin(), pass.out.end(), "sent data to Influxdb"), row.vcenters);
    // Requests are counted besides the log lines, so a repeated write fails the row too.
    EXPECT_EQ(influx.Requests().size(), static_cast<std::size_t>(row.vcenters));
  }
}

}  // namespace
}  // namespace vcharvest::faults
