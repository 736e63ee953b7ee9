#include "app/internal/each_vcenter.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "base/log.h"
#include "support/log_capture.h"

namespace vcharvest::app {
namespace {

using testing::LogRecorder;

struct Outcome {
  std::vector<std::string> lines;  // both streams in the order written, prefixes as "LOG "
  int most_at_once = 0;            // vCenters that ran at the same time, at most
  std::vector<std::size_t> started;
};

// A thread starter that the system lets start `allowed` threads and refuses the rest.
ThreadStarter RefusingAfter(std::size_t allowed) {
  return [allowed, started = std::make_shared<std::atomic<std::size_t>>(0)](std::function<void()> body) {
    if (++*started > allowed) throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again));
    return std::jthread(std::move(body));
  };
}

// Each vCenter writes a progress line, waits, and writes a failure line; the later the vCenter, the sooner
// it is done, so output written as the vCenters end would come out of order. `stop_after` vCenters in, the
// pass stops.
Outcome RunVCenters(std::size_t count, std::int64_t concurrency, std::size_t stop_after = SIZE_MAX,
                    const ThreadStarter& start = StartThread) {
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
      },
      start);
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

// A refused thread leaves its vCenters to the workers that did start, or to the calling thread when none
// did; every vCenter runs once and the output is the same.
TEST(ForEachVCenter, RefusedThreadsLeaveTheWorkToThoseStarted) {
  struct Case {
    std::size_t allowed;
    std::int64_t concurrency;
    int most_at_once;
  };
  const Case cases[] = {{0, 4, 1}, {1, 4, 1}, {2, 4, 2}, {0, 1, 1}};
  for (const Case& c : cases) {
    const Outcome outcome = RunVCenters(5, c.concurrency, SIZE_MAX, RefusingAfter(c.allowed));
    EXPECT_EQ(outcome.lines, SerialLines(5)) << c.allowed << " of " << c.concurrency;
    EXPECT_EQ(outcome.most_at_once, c.most_at_once) << c.allowed << " of " << c.concurrency;
    EXPECT_EQ(outcome.started.size(), 5u) << c.allowed << " of " << c.concurrency;
  }
  const Outcome stopped = RunVCenters(6, 3, 2, RefusingAfter(0));
  EXPECT_EQ(stopped.started.size(), 2u);
  EXPECT_EQ(stopped.lines, SerialLines(2));
}

}  // namespace
}  // namespace vcharvest::app
