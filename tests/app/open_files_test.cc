/*
 * Checks how the two concurrency settings are lowered to fit the process's limit of open files.
 * Each row builds a configuration, runs the fitting on it with a recording log, and compares both
 * settings and the exact lines written to the failure stream.
 */
#include "app/internal/open_files.h"

#include <gtest/gtest.h>

#include <string>

#include "support/log_capture.h"
#include "support/process.h"

namespace vcharvest::app {
namespace {

using testing::LogRecorder;

TEST(FitConcurrencyToOpenFiles, LowersWhatTheLimitCannotHoldWithOneLineEach) {
  // The files are given as the limit and the number already open. The expected figures follow 3 +
  // 3 * (calls + 4 writes) files per vCenter, so 27 for four calls. With 119 files, 119 - 4 - 8 =
  // 107 holds three times 27; one file more holds four.
  const struct {
    const char* name;
    OpenFiles files;
    std::size_t vcenters;
    std::int64_t vcenter_concurrency;
    std::int64_t query_concurrency;
    std::int64_t vcenter_concurrency_after;
    std::int64_t query_concurrency_after;
    std::string err;
  } rows[] = {
      // 1024 - 4 open - 8 reserved = 1012 left, 27 per vCenter with four calls and four writes.
      {"systemd's soft limit", {1024, 4}, 200, 200, 4, 37, 4,
       "VCenterConcurrency 200 lowered to 37: a limit of 1024 open files allows no more vCenters at once\n"},
      {"just enough", {4 + 8 + 4 * 27, 4}, 10, 4, 4, 4, 4, ""},
      {"one short", {4 + 8 + 4 * 27 - 1, 4}, 10, 4, 4, 3, 4,
       "VCenterConcurrency 4 lowered to 3: a limit of 119 open files allows no more vCenters at once\n"},
      {"no more than there are vCenters run anyway", {128, 4}, 3, 1000, 4, 1000, 4, ""},
      // 40 - 4 - 8 = 28: (28 - 3) / 3 = 8 requests, four of them the writes.
      {"not one vCenter's calls", {40, 4}, 20, 20, 16, 1, 4,
       "QueryConcurrency 16 lowered to 4: a limit of 40 open files allows no more calls at once\n"
       "VCenterConcurrency 20 lowered to 1: a limit of 40 open files allows no more vCenters at once\n"},
      {"nothing left: one vCenter and one call", {10, 9}, 5, 5, 4, 1, 1,
       "QueryConcurrency 4 lowered to 1: a limit of 10 open files allows no more calls at once\n"
       "VCenterConcurrency 5 lowered to 1: a limit of 10 open files allows no more vCenters at once\n"},
      {"no limit known", {0, 0}, 200, 200, 16, 200, 16, ""},
  };
  for (const auto& row : rows) {
    config::Configuration config;
    // The entries stay blank, since the rows differ only in how many there are.
    config.VCenters.resize(row.vcenters);
    config.VCenterConcurrency = row.vcenter_concurrency;
    config.QueryConcurrency = row.query_concurrency;
    LogRecorder recorder;
    Log log(recorder, false);
    FitConcurrencyToOpenFiles(config, row.files, log);
    EXPECT_EQ(config.VCenterConcurrency, row.vcenter_concurrency_after) << row.name;
    EXPECT_EQ(config.QueryConcurrency, row.query_concurrency_after) << row.name;
    std::string err;
    // The line feed that splitting removed is put back, so the order of the lines is compared too:
    // calls first, then vCenters.
    for (const std::string& line : testing::Lines(recorder.failure())) err += testing::WithoutLogPrefix(line) + "\n";
    EXPECT_EQ(err, row.err) << row.name;
    EXPECT_EQ(recorder.progress(), "") << row.name;
  }
}

}  // namespace
}  // namespace vcharvest::app
