// A test process that dies without running its destructors (a crash, a kill by the test runner) takes the peer
// processes it started with it.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <stdlib.h>

#include <cerrno>
#include <chrono>
#include <fstream>
#include <functional>
#include <string>
#include <thread>

#include "support/influx_server.h"
#include "support/process.h"
#include "support/vcenter_sim.h"

namespace vcharvest::faults {
namespace {

// Whether a process with this id still exists (a zombie counts as gone: it runs nothing).
bool Running(pid_t pid) {
  if (::kill(pid, 0) != 0) return errno != ESRCH;
  std::string state;
  std::ifstream(("/proc/" + std::to_string(pid) + "/stat").c_str()) >> state >> state >> state;
  return state != "Z";
}

TEST(LeftoverTest, PeersDieWithTheTestProcessThatStartedThem) {
  struct Case {
    const char* name;
    std::function<pid_t()> start;  // starts a peer, returns its process id and leaves it running
  };
  const Case cases[] = {
      {"simulated vCenter", [] { return (new testing::VcenterSim())->pid(); }},
      {"InfluxDB server", [] { return (new testing::InfluxServer())->pid(); }},
  };
  for (const Case& c : cases) {
    // What the peer keeps on disk goes into this folder, which the parent removes.
    testing::TempDir dir;
    int pipe_fds[2];
    ASSERT_EQ(::pipe(pipe_fds), 0);
    const pid_t test_process = ::fork();
    ASSERT_GE(test_process, 0);
    if (test_process == 0) {
      // A test process that starts the peer and ends at once, its destructors never run.
      ::close(pipe_fds[0]);
      ::setenv("TMPDIR", dir.path().c_str(), 1);
      pid_t peer = -1;
      try {
        peer = c.start();
      } catch (...) {
      }
      [[maybe_unused]] ssize_t written = ::write(pipe_fds[1], &peer, sizeof(peer));
      ::_exit(0);
    }
    ::close(pipe_fds[1]);
    pid_t peer = -1;
    const ssize_t got = ::read(pipe_fds[0], &peer, sizeof(peer));
    ::close(pipe_fds[0]);
    int status = 0;
    ::waitpid(test_process, &status, 0);
    ASSERT_EQ(got, static_cast<ssize_t>(sizeof(peer))) << c.name;
    ASSERT_GT(peer, 0) << c.name << " did not start";
    // The kernel signals the peer when its parent ends; give it a moment to go.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (Running(peer) && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    EXPECT_FALSE(Running(peer)) << c.name << " (process " << peer << ") outlived the test process";
    if (Running(peer)) ::kill(peer, SIGKILL);
  }
}

}  // namespace
}  // namespace vcharvest::faults
