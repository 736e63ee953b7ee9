// Passes ended before their time: by SIGTERM or SIGINT while a QueryPerf is awaited, and by a standard output
// that cannot be written.
#include <gtest/gtest.h>
#include <signal.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "faults/fault_pass.h"
#include "support/process.h"
#include "support/recorder.h"
#include "support/vcenter_sim.h"

namespace vcharvest::faults {
namespace {

using namespace std::chrono_literals;
using testing::VcenterSim;

// Whether the query session (the second) got as far as its last calls before QueryPerf: the host summaries
// and the object names, which go out beside each other.
bool ReachedQueryPerf(const VcenterSim& vcenter) {
  const std::vector<std::vector<json>> sessions = Sessions(vcenter.Requests());
  if (sessions.size() < 2) return false;
  bool hosts = false;
  bool names = false;
  for (const json& request : sessions[1]) {
    hosts = hosts || Operation(request) == "RetrievePropertiesEx HostSystem";
    names = names || Operation(request) == "RetrievePropertiesEx VirtualMachine,HostSystem";
  }
  return hosts && names;
}

struct Stopped {
  testing::ProcessResult process;
  Lines err;
  bool signalled = false;
  std::chrono::steady_clock::duration after_signal{};  // from the signal to the process's end
};

// A pass over one vCenter whose QueryPerf is answered only after a minute; once the call is on its way the
// collector gets `signal_number`.
Stopped StopDuringQueryPerf(VcenterSim& vcenter, int signal_number) {
  testing::Recorder influx;
  testing::TempDir dir;
  Stopped stopped;
  std::atomic<std::chrono::steady_clock::time_point::rep> signalled_at{0};
  testing::CollectorOptions options;
  options.args = {"-debug=false"};
  options.env["SSL_CERT_FILE"] = vcenter.ca_file().string();
  options.timeout = 60s;
  options.while_running = [&](pid_t pid) {
    const auto give_up = std::chrono::steady_clock::now() + 30s;
    while (!ReachedQueryPerf(vcenter) && std::chrono::steady_clock::now() < give_up) std::this_thread::sleep_for(20ms);
    // The QueryPerf follows the names within a few milliseconds.
    std::this_thread::sleep_for(300ms);
    signalled_at = std::chrono::steady_clock::now().time_since_epoch().count();
    kill(pid, signal_number);
  };
  json configuration = Configuration(json::array({VCenterRecord(vcenter.hostport(), kSecondUser, kSecondPassword)}),
                                     {{"Hostname", influx.Url()}, {"Database", "perf"}});
  // A stopped pass writes no self-metrics point either, nor a line for one.
  configuration["SelfMetrics"] = true;
  stopped.process = testing::RunCollector(configuration, options);
  const auto ended = std::chrono::steady_clock::now();
  stopped.signalled = signalled_at != 0;
  stopped.after_signal = ended - std::chrono::steady_clock::time_point(std::chrono::steady_clock::duration(signalled_at));
  stopped.err = Shown(stopped.process.err);
  EXPECT_TRUE(influx.Requests().empty()) << "nothing is written after the stop";
  return stopped;
}

TEST(StopTest, ASignalAbortsTheQueryLogsOutAndEndsWith128AndItsNumber) {
  json scenario = json::parse(kSecondScenario);
  scenario["faults"] = {{{"operation", "QueryPerf"}, {"delay_ms", 60000}}};
  const struct {
    int signal_number;
    const char* name;
  } rows[] = {{SIGTERM, "SIGTERM"}, {SIGINT, "SIGINT"}};
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    VcenterSim vcenter(scenario.dump());
    const Stopped stopped = StopDuringQueryPerf(vcenter, row.signal_number);
    ASSERT_TRUE(stopped.signalled);
    EXPECT_FALSE(stopped.process.timed_out);
    EXPECT_EQ(stopped.process.exit_status, 128 + row.signal_number);
    // Prompt: the abort ends the call at once, and the Logout has a few seconds at most.
    EXPECT_LT(stopped.after_signal, 20s);
    EXPECT_TRUE(LinesMatch(stopped.err,
                           {"Could not request perfs from vcenter: {F}",
                            R"(Error:  Post "https://{F}/sdk": the request was aborted)",
                            std::string("Stopped by ") + row.name},
                           {{"{F}", vcenter.hostport()}}));
    // The query session ends with its Logout; the QueryPerf it aborted is still being delayed, so not logged.
    EXPECT_TRUE(SessionsEnd(vcenter.Requests(), {true, true}));
  }
}

// A second signal while the query session's Logout is awaited ends the process at once, as the signal would, with
// one line: no vCenter's lines are written, since none is done.
TEST(StopTest, ASecondSignalEndsTheProcessAtOnceWithALine) {
  json scenario = json::parse(kSecondScenario);
  scenario["faults"] = {{{"operation", "QueryPerf"}, {"delay_ms", 60000}}, {{"operation", "Logout"}, {"occurrence", 2}, {"delay_ms", 60000}}};
  const struct {
    int first;
    int second;
    const char* line;
  } rows[] = {{SIGTERM, SIGTERM, "Stopped at once by a second SIGTERM"},
              {SIGINT, SIGINT, "Stopped at once by a second SIGINT"},
              {SIGTERM, SIGINT, "Stopped at once by a second SIGINT"}};
  for (const auto& row : rows) {
    SCOPED_TRACE(row.line);
    VcenterSim vcenter(scenario.dump());
    testing::CollectorOptions options;
    options.args = {"-debug=false"};
    options.env["SSL_CERT_FILE"] = vcenter.ca_file().string();
    options.timeout = 60s;
    options.while_running = [&](pid_t pid) {
      const auto give_up = std::chrono::steady_clock::now() + 30s;
      while (!ReachedQueryPerf(vcenter) && std::chrono::steady_clock::now() < give_up) {
        std::this_thread::sleep_for(20ms);
      }
      std::this_thread::sleep_for(300ms);
      kill(pid, row.first);
      // The abort ends the QueryPerf within a tenth of a second; the Logout then waits.
      std::this_thread::sleep_for(1s);
      kill(pid, row.second);
    };
    testing::Recorder influx;
    const testing::ProcessResult process = testing::RunCollector(
        Configuration(json::array({VCenterRecord(vcenter.hostport(), kSecondUser, kSecondPassword)}),
                      {{"Hostname", influx.Url()}, {"Database", "perf"}}),
        options);
    EXPECT_FALSE(process.timed_out);
    EXPECT_EQ(process.exit_status, 128 + row.second);
    EXPECT_EQ(Shown(process.err), Lines{row.line});
    ASSERT_EQ(testing::Lines(process.err).size(), 1u);
    EXPECT_TRUE(testing::HasLogPrefix(testing::Lines(process.err)[0]));
  }
}

// A standard output that cannot be written (a closed pipe) ends the pass at once: nothing is asked of any
// vCenter, one line goes to standard error, and the status is not 0.
TEST(StopTest, AClosedStandardOutputEndsThePassWithALine) {
  VcenterSim vcenter(kSecondScenario);
  testing::Recorder influx;
  testing::CollectorOptions options;
  options.env["SSL_CERT_FILE"] = vcenter.ca_file().string();
  options.close_stdout = true;
  const testing::ProcessResult process = testing::RunCollector(
      Configuration(json::array({VCenterRecord(vcenter.hostport(), kSecondUser, kSecondPassword)}),
                    {{"Hostname", influx.Url()}, {"Database", "perf"}}),
      options);
  EXPECT_EQ(process.exit_status, 1);
  EXPECT_EQ(Shown(process.err), Lines{"Could not write to standard output: Broken pipe"});
  EXPECT_TRUE(vcenter.Requests().empty());
  EXPECT_TRUE(influx.Requests().empty());
}

}  // namespace
}  // namespace vcharvest::faults
