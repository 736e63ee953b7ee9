// Sessions kept between passes (SessionDirectory), through the collector binary against the simulated
// vCenter: one Login for many passes, a Logout only when a pass is stopped, and every file that cannot be
// used a fresh Login or one clear line, never a failed pass.
#include <signal.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "support/collector.h"
#include "support/pass.h"
#include "support/process.h"
#include "support/recorder.h"
#include "support/vcenter_sim.h"

namespace vcharvest {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using json = nlohmann::json;
using testing::ProcessResult;
using testing::VcenterSim;

// The simulator's counts so far: its counters only grow, and the entries come in arrival order, not in the
// order they were answered, so the largest of each is the latest.
struct Counts {
  int logins = 0;
  int logouts = 0;
  int catalogues = 0;  // retrievals of the performance manager's counters
};

Counts CountsOf(const VcenterSim& sim) {
  Counts counts;
  for (const json& e : sim.Requests()) {
    if (e.contains("logins")) {
      counts.logins = std::max(counts.logins, e["logins"].get<int>());
      counts.logouts = std::max(counts.logouts, e["logouts"].get<int>());
    }
    if (e.contains("propSet") && e["propSet"][0]["type"] == "PerformanceManager") ++counts.catalogues;
  }
  return counts;
}

class KeptSessionTest : public ::testing::Test {
 protected:
  json Configuration(const VcenterSim& sim, bool keep = true) const {
    json config = testing::PassConfiguration(
        json::array({{{"Hostname", sim.hostport()}, {"Username", "user"}, {"Password", "pass"}}}), "example.com",
        {{"Hostname", influx_.Url()}, {"Database", "perf"}});
    if (keep) config["SessionDirectory"] = folder_.string();
    return config;
  }

  ProcessResult Pass(const VcenterSim& sim, bool keep = true, testing::CollectorOptions options = {}) const {
    options.args = {"-debug=false"};
    options.env["SSL_CERT_FILE"] = sim.ca_file().string();
    ProcessResult run = testing::RunCollector(Configuration(sim, keep), options);
    return run;
  }

  fs::path File(const VcenterSim& sim, const char* suffix = ".session") const {
    std::string name = sim.hostport();
    name.replace(name.find(':'), 1, "%3A");
    return folder_ / (name + suffix);
  }

  testing::TempDir dir_;
  fs::path folder_ = dir_.path() / "state";
  testing::Recorder influx_;
};

TEST_F(KeptSessionTest, ThreePassesLogInOnceAndFetchTheCatalogueOnceAndAStopLogsOut) {
  VcenterSim sim(R"({"datacenters": [{"clusters": [{"hosts": 2, "vms": 3}]}],
                     "faults": [{"operation": "QueryPerf", "occurrence": 4, "delay_ms": 60000}]})");
  std::vector<std::vector<std::string>> outs;
  for (int pass = 0; pass < 3; ++pass) {
    ProcessResult run = Pass(sim);
    ASSERT_EQ(run.exit_status, 0) << run.err;
    EXPECT_EQ(run.err, "") << "pass " << pass;
    outs.push_back(testing::ShownLines(run.out));
    const Counts counts = CountsOf(sim);
    EXPECT_EQ(counts.logins, 1) << "pass " << pass;
    EXPECT_EQ(counts.logouts, 0) << "pass " << pass;
    EXPECT_EQ(counts.catalogues, 1) << "pass " << pass;
  }
  EXPECT_EQ(outs[1], outs[0]);
  EXPECT_EQ(outs[2], outs[0]);
  struct stat st {};
  ASSERT_EQ(::stat(File(sim).c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  ASSERT_TRUE(fs::exists(File(sim, ".catalogue")));

  // The same lines as a pass without the key (on a vCenter of its own, so that its counts stay apart).
  VcenterSim plain(R"({"datacenters": [{"clusters": [{"hosts": 2, "vms": 3}]}]})");
  ProcessResult unkept = Pass(plain, false);
  ASSERT_EQ(unkept.exit_status, 0);
  EXPECT_EQ(testing::ShownLines(unkept.out).size(), outs[0].size());
  EXPECT_EQ(CountsOf(plain).logins, 2);
  EXPECT_EQ(CountsOf(plain).logouts, 2);

  // A pass stopped by SIGTERM while its QueryPerf (the fourth, delayed) is awaited still logs out.
  const auto names_retrievals = [&] {
    int n = 0;
    for (const json& e : sim.Requests()) n += e.contains("propSet") && e["propSet"][0]["type"] == "ManagedEntity";
    return n;
  };
  const int names_before = names_retrievals();
  testing::CollectorOptions stop;
  stop.while_running = [&](pid_t pid) {
    const auto give_up = std::chrono::steady_clock::now() + 30s;
    while (names_retrievals() == names_before && std::chrono::steady_clock::now() < give_up) {
      std::this_thread::sleep_for(20ms);
    }
    // The QueryPerf follows the names within a few milliseconds.
    std::this_thread::sleep_for(300ms);
    kill(pid, SIGTERM);
  };
  ProcessResult stopped = Pass(sim, true, stop);
  EXPECT_EQ(stopped.exit_status, 128 + SIGTERM) << stopped.err;
  EXPECT_EQ(CountsOf(sim).logins, 1);
  EXPECT_EQ(CountsOf(sim).logouts, 1);
  // The next pass finds the kept session gone and logs in afresh.
  ProcessResult after = Pass(sim);
  EXPECT_EQ(after.exit_status, 0);
  EXPECT_EQ(CountsOf(sim).logins, 2);
  EXPECT_EQ(CountsOf(sim).catalogues, 1) << "the catalogue is still this vCenter's";
}

// What is done to the kept files (or the vCenter) between two passes, and what the second pass does.
struct Damage {
  const char* what;
  void (*apply)(const fs::path& file, const fs::path& folder);
  std::string line;  // "" for none; {F}: the session file, {D}: the folder
  int logins;        // after both passes
  int logouts;
};

void Rewrite(const fs::path& file, const std::string& text) {
  std::ofstream(file, std::ios::trunc) << text;
}

std::string Substituted(std::string text, const fs::path& file, const fs::path& folder) {
  for (const auto& [key, value] : {std::pair<std::string, std::string>{"{F}", file.string()}, {"{D}", folder.string()}}) {
    for (std::size_t at = text.find(key); at != std::string::npos; at = text.find(key)) text.replace(at, key.size(), value);
  }
  return text;
}

TEST_F(KeptSessionTest, AFileThatCannotBeUsedIsAFreshLoginOrALineNeverAFailedPass) {
  const Damage cases[] = {
      {"kept for another user",
       [](const fs::path& file, const fs::path&) {
         json kept = json::parse(testing::ReadFile(file));
         kept["userName"] = "someone-else";
         Rewrite(file, kept.dump());
       },
       "", 2, 0},
      {"kept for another vCenter",
       [](const fs::path& file, const fs::path&) {
         json kept = json::parse(testing::ReadFile(file));
         kept["instanceUuid"] = "another";
         Rewrite(file, kept.dump());
       },
       "", 2, 0},
      {"a cookie the vCenter does not know",
       [](const fs::path& file, const fs::path&) {
         json kept = json::parse(testing::ReadFile(file));
         kept["cookie"]["value"] = "forged";
         Rewrite(file, kept.dump());
       },
       "", 2, 0},
      {"damaged", [](const fs::path& file, const fs::path&) { Rewrite(file, "{\"cookie\": "); },
       "kept file \"{F}\" is damaged (not JSON); it is not used", 2, 0},
      {"a folder writable by others", [](const fs::path&, const fs::path& folder) { ::chmod(folder.c_str(), 0777); },
       "sessions are not kept for this vCenter: \"{D}\" is writable by others", 3, 2},
      {"a symbolic link",
       [](const fs::path& file, const fs::path& folder) {
         fs::rename(file, folder.parent_path() / "elsewhere");
         fs::create_symlink(folder.parent_path() / "elsewhere", file);
       },
       "sessions are not kept for this vCenter: \"{F}\" is a symbolic link", 3, 2},
  };
  for (const Damage& c : cases) {
    SCOPED_TRACE(c.what);
    testing::TempDir dir;
    folder_ = dir.path() / "state";
    VcenterSim sim;
    ASSERT_EQ(Pass(sim).exit_status, 0);
    const std::string elsewhere_before = testing::ReadFile(File(sim));
    c.apply(File(sim), folder_);
    ProcessResult run = Pass(sim);
    EXPECT_EQ(run.exit_status, 0) << run.err;
    std::vector<std::string> lines = testing::ShownLines(run.err);
    if (c.line.empty()) {
      EXPECT_THAT(lines, ElementsAre());
    } else {
      EXPECT_THAT(lines, ElementsAre(Substituted(c.line, File(sim), folder_)));
    }
    const Counts counts = CountsOf(sim);
    EXPECT_EQ(counts.logins, c.logins);
    EXPECT_EQ(counts.logouts, c.logouts);
    if (c.logouts == 0) {
      // The new session replaced the file, which the next pass uses.
      ASSERT_EQ(Pass(sim).exit_status, 0);
      EXPECT_EQ(CountsOf(sim).logins, c.logins);
    }
    if (fs::exists(dir.path() / "elsewhere")) {
      EXPECT_EQ(testing::ReadFile(dir.path() / "elsewhere"), elsewhere_before) << "written through the link";
    }
  }
}

TEST_F(KeptSessionTest, WithoutTheKeyTheUnitsStateFolderKeepsThem) {
  VcenterSim sim;
  testing::CollectorOptions options;
  options.env["STATE_DIRECTORY"] = folder_.string() + ":" + (dir_.path() / "second").string();
  for (int pass = 0; pass < 2; ++pass) ASSERT_EQ(Pass(sim, false, options).exit_status, 0);
  EXPECT_EQ(CountsOf(sim).logins, 1);
  EXPECT_EQ(CountsOf(sim).logouts, 0);
  EXPECT_TRUE(fs::exists(File(sim)));
  EXPECT_FALSE(fs::exists(dir_.path() / "second"));
}

TEST_F(KeptSessionTest, ASessionExpiredOnTheVcenterIsAFreshLogin) {
  VcenterSim sim(R"({"session_idle_ms": 1500})");
  ASSERT_EQ(Pass(sim).exit_status, 0);
  std::this_thread::sleep_for(2500ms);
  ProcessResult run = Pass(sim);
  EXPECT_EQ(run.exit_status, 0);
  EXPECT_EQ(run.err, "");
  EXPECT_EQ(CountsOf(sim).logins, 2);
  EXPECT_EQ(CountsOf(sim).logouts, 0);
}

}  // namespace
}  // namespace vcharvest
