#include "app/internal/each_vcenter.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "base/log.h"
#include "support/log_capture.h"

namespace vcharvest::app {
namespace {

struct Outcome {
  std::vector<std::string> lines;  // both streams in the order written, prefixes as "LOG "
  int most_at_once = 0;            // vCenters that ran at the same time, at most
  std::vector<std::size_t> started;
};

// Each vCenter writes a progress line, waits, and writes a failure line; the later the vCenter, the sooner
// it is done, so output written as the vCenters end would come out of order. `stop_after` vCenters in, the
// pass stops.
Outcome RunVCenters(std::size_t count, std::int64_t concurrency, std::size_t stop_after = SIZE_MAX) {
  LogRecorder recorder;
  Log log(recorder, true);
  std::atomic<int> running = 0;
  std::atomic<int> most = 0;
  std::atomic<std::size_t> begun = 0;
  std::mutex mutex;
  Outcome outcome;
  ForEachVCenter(
      count, concurrency, log, [&] { return begun >= stop_after; },
      [&](std::size_t index, Log& own) {
        ++begun;
        {
          std::lock_guard lock(mutex);
          outcome.started.push_back(index);
        }
        const int now = ++running;
        for (int seen = most.load(); now > seen && !most.compare_exchange_weak(seen, now);) {
        }
        own.out.Println("start", index);
        std::this_thread::sleep_for(std::chrono::milliseconds(20 * (count - index)));
        own.err.Println("end", index);
        --running;
      });
  outcome.lines = testing::LogCapture::Marked(recorder.both());
  outcome.most_at_once = most;
  return outcome;
}

std::vector<std::string> SerialLines(std::size_t count) {
  std::vector<std::string> lines;
  for (std::size_t i = 0; i < count; ++i) {
    lines.push_back("LOG start " + std::to_string(i));
    lines.push_back("LOG end " + std::to_string(i));
  }
  return lines;
}

TEST(ForEachVCenter, WritesEachVCentersLinesTogetherInConfigurationOrder) {
  struct Case {
    std::size_t count;
    std::int64_t concurrency;
    int most_at_once;
  };
  const Case cases[] = {{5, 1, 1}, {5, 3, 3}, {5, 8, 5}, {1, 4, 1}, {0, 4, 0}, {3, 0, 1}};
  for (const Case& c : cases) {
    const Outcome outcome = RunVCenters(c.count, c.concurrency);
    EXPECT_EQ(outcome.lines, SerialLines(c.count)) << c.count << " at " << c.concurrency;
    EXPECT_EQ(outcome.most_at_once, c.most_at_once) << c.count << " at " << c.concurrency;
  }
}

TEST(ForEachVCenter, StartsNoVCenterOnceStoppedAndWritesThoseThatRan) {
  const Outcome outcome = RunVCenters(6, 2, 2);
  EXPECT_EQ(outcome.started.size(), 2u);
  EXPECT_EQ(outcome.lines, SerialLines(2));
}

}  // namespace
}  // namespace vcharvest::app
