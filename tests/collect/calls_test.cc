/*
 * Checks how the specs of a performance query are cut into calls and how those calls are run.
 * Planning turns a list of element counts into consecutive SpecRange runs, which RunCalls hands to
 * a send callback, up to a given number at once. A range refused with a limit fault is halved and
 * sent again, while another failure ends the query. The callbacks here answer with the name of
 * their range, so the joined result shows which ranges passed and in what order. Callbacks that
 * may run concurrently guard their shared records with a mutex.
 */
#include "collect/internal/calls.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace vcharvest::collect {
namespace {

using namespace std::chrono_literals;

// A call's size is the frame plus the elements of its specs, and the limit itself is still
// allowed: 4 + 11 + 11 = 26 passes a limit of 26, while under 25 each spec gets its own call. A
// run is closed before the spec that would exceed a limit. Of 8, 305, 8, 8 under 50, the first 8
// goes alone, then 305 although it is too large, then the last two together at 4 + 16 = 20.
TEST(PlanCalls, ConsecutiveRunsWithinBothLimits) {
  struct Case {
    const char* name;
    std::vector<std::size_t> elements;  // of each spec
    CallLimits limits;
    std::vector<SpecRange> plan;
  };
  // The frame has 4 elements.
  const Case cases[] = {
      {"no specs: one empty call", {}, {3, 100}, {{0, 0}}},
      {"all fit: one call", {11, 11, 11}, {3, 37}, {{0, 3}}},
      {"spec limit", {11, 11, 11, 11, 11, 11, 11}, {3, 1000}, {{0, 3}, {3, 3}, {6, 1}}},
      {"element limit, exactly reached", {11, 11, 11, 11}, {10, 4 + 2 * 11}, {{0, 2}, {2, 2}}},
      {"element limit, one over", {11, 11, 11, 11}, {10, 4 + 2 * 11 - 1}, {{0, 1}, {1, 1}, {2, 1}, {3, 1}}},
      {"a spec too large alone goes alone", {8, 305, 8, 8}, {10, 50}, {{0, 1}, {1, 1}, {2, 2}}},
      {"a spec limit of 0 reads as 1", {5, 5}, {0, 100}, {{0, 1}, {1, 1}}},
  };
  for (const Case& c : cases) EXPECT_EQ(PlanCalls(c.elements, c.limits), c.plan) << c.name;
}

TEST(PlanCallsByClass, NoCallHoldsSpecsOfTwoClasses) {
  struct Case {
    const char* name;
    std::vector<std::size_t> elements;
    // Running ends, not sizes: {4, 7} puts specs 0 to 3 in the first class and 4 to 6 in the
    // second. A first end of 0, or two equal ends, makes a class empty.
    std::vector<std::size_t> class_ends;
    std::vector<SpecRange> plan;
  };
  // At most 3 specs a call.
  const Case cases[] = {
      {"two classes that would fit one call", {5, 5, 5}, {2, 3}, {{0, 2}, {2, 1}}},
      {"each class within the limits", {5, 5, 5, 5, 5, 5, 5}, {4, 7}, {{0, 3}, {3, 1}, {4, 3}}},
      {"an empty first class", {5, 5}, {0, 2}, {{0, 2}}},
      {"an empty second class", {5, 5}, {2, 2}, {{0, 2}}},
      {"no specs: one empty call", {}, {0, 0}, {{0, 0}}},
  };
  // The four specs of a first class go as 3 + 1, and the call of one is not filled up from the
  // second class, which starts its own call at 4. An empty class adds no call, but with no specs
  // at all one empty call remains.
  for (const Case& c : cases) EXPECT_EQ(PlanCallsByClass(c.elements, c.class_ends, {3, 1000}), c.plan) << c.name;
}

TEST(Halves, SplitsInTwoConsecutiveRuns) {
  EXPECT_EQ(Halves({10, 2}), std::make_pair(SpecRange{10, 1}, SpecRange{11, 1}));
  // An odd count gives the extra spec to the second half: 7 / 2 = 3 specs from 10, then 4 from 13.
  EXPECT_EQ(Halves({10, 7}), std::make_pair(SpecRange{10, 3}, SpecRange{13, 4}));
  EXPECT_EQ(Halves({0, 256}), std::make_pair(SpecRange{0, 128}, SpecRange{128, 128}));
}

// Status 500 and the code ServerFaultCode do not tell a limit fault, since the faults expected to
// give false carry them too; the fault text decides. The text alone is not enough either, because
// the kind of error must be a SOAP fault.
TEST(IsLimitFault, TheVCentersTwoLimitFaultsOnly) {
  struct Case {
    Error error;
    bool limit;
  };
  const Case cases[] = {
      {Error::SoapFault("ServerFaultCode", "XML document element count exceeds configured maximum 500000", 500), true},
      {Error::SoapFault("ServerFaultCode",
                        "This operation is restricted by the administrator - 'vpxd.stats.maxQueryMetrics'. Contact "
                        "your system administrator.",
                        500),
       true},
      {Error::SoapFault("ServerFaultCode", "A general system error occurred: XML document element count", 500), false},
      {Error::SoapFault("ServerFaultCode", "NotAuthenticated", 500), false},
      // The phrase in another kind of failure is no refusal of the vCenter's.
      {Error::HttpStatus(500, "XML document element count exceeds configured maximum 500000"), false},
      {Error::Transport("vpxd.stats.maxQueryMetrics"), false},
  };
  for (const Case& c : cases) EXPECT_EQ(IsLimitFault(c.error), c.limit) << c.error.message();
}

// A call's points stand for it by one failure line naming its range.
CallPoints Named(SpecRange range) {
  CallPoints kept;
  // Only a label: the call itself counts as successful, and {10, 2} is kept as "10+2".
  kept.failures.push_back(std::to_string(range.first) + "+" + std::to_string(range.count));
  return kept;
}

// Flattens without sorting, so a comparison with a literal list also checks the order in which
// RunCalls joined the results.
std::vector<std::string> Names(const std::vector<CallPoints>& calls) {
  std::vector<std::string> names;
  for (const CallPoints& call : calls) names.insert(names.end(), call.failures.begin(), call.failures.end());
  return names;
}

TEST(RunCalls, ConcurrentCallsJoinedInSpecOrder) {
  std::vector<SpecRange> plan;
  for (std::size_t first = 0; first < 30; first += 3) plan.push_back({first, 3});
  std::mutex mutex;
  std::condition_variable changed;
  std::size_t in_flight = 0;
  std::size_t most_in_flight = 0;
  const SendCall send = [&](SpecRange range, CallCounts& counts) -> Result<CallPoints> {
    {
      // The first four wait for each other, so that they are surely in flight together; later calls
      // finish out of order.
      std::unique_lock lock(mutex);
      // The call counts itself before the maximum is taken, both under the lock, so no peak is
      // missed.
      most_in_flight = std::max(most_in_flight, ++in_flight);
      changed.notify_all();
      // The time limit lets a run with fewer than four calls at once fail on most_in_flight below
      // instead of hanging. Calls from spec 12 on do not wait, since near the end of the plan
      // there may not be four calls left to meet.
      changed.wait_for(lock, 10s, [&] { return range.first >= 12 || in_flight == 4; });
    }
    // The delays of 0 to 4 ms do not rise with the range: 12 * 7 % 5 = 4 but 15 * 7 % 5 = 0, so
    // the call for 15 can end before the one for 12. Sleeping under the lock would make the calls
    // take turns.
    std::this_thread::sleep_for(std::chrono::milliseconds((range.first * 7) % 5));
    {
      std::lock_guard lock(mutex);
      --in_flight;
    }
    // Assigned, not added, and outside the mutex: the totals expected below come out only if
    // RunCalls sums the counts of the single calls. For the request bytes that is 1000 + 135 =
    // 1135.
    counts.request_bytes = 100 + range.first;
    counts.answer_bytes = 1000;
    return Named(range);
  };
  CallCounts counts;
  Result<std::vector<CallPoints>> calls = RunCalls(plan, 4, send, counts, {});
  ASSERT_TRUE(calls.ok()) << calls.error().message();
  EXPECT_EQ(Names(*calls), (std::vector<std::string>{"0+3", "3+3", "6+3", "9+3", "12+3", "15+3", "18+3", "21+3",
                                                      "24+3", "27+3"}));
  EXPECT_EQ(most_in_flight, 4u);
  EXPECT_EQ(counts.calls, 10u);
  EXPECT_EQ(counts.split_calls, 0u);
  EXPECT_EQ(counts.request_bytes, 10 * 100 + (0 + 3 + 6 + 9 + 12 + 15 + 18 + 21 + 24 + 27));
  EXPECT_EQ(counts.answer_bytes, 10000u);
}

TEST(RunCalls, LimitFaultsSplitTheCallUntilItPasses) {
  const Error faults[] = {
      Error::SoapFault("ServerFaultCode", "XML document element count exceeds configured maximum 500000", 500),
      Error::SoapFault("ServerFaultCode",
                       "This operation is restricted by the administrator - 'vpxd.stats.maxQueryMetrics'. Contact "
                       "your system administrator.",
                       500),
  };
  for (const Error& fault : faults) {
    for (std::size_t concurrency : {1u, 3u}) {
      std::mutex mutex;
      std::vector<SpecRange> sent;
      const SendCall send = [&](SpecRange range, CallCounts&) -> Result<CallPoints> {
        {
          // Needed at concurrency 3, where several calls may append at once.
          std::lock_guard lock(mutex);
          sent.push_back(range);
        }
        if (range.count > 2) return fault;
        return Named(range);
      };
      CallCounts counts;
      Result<std::vector<CallPoints>> calls = RunCalls({{0, 8}, {8, 2}, {10, 3}}, concurrency, send, counts, {});
      ASSERT_TRUE(calls.ok()) << calls.error().message();
      // The same list holds for both concurrencies: the halves take the place of the range they
      // came from, whatever order they were answered in.
      EXPECT_EQ(Names(*calls), (std::vector<std::string>{"0+2", "2+2", "4+2", "6+2", "8+2", "10+1", "11+2"}))
          << fault.message() << ", concurrency " << concurrency;
      // 8 -> 4 + 4 -> four of 2; 3 -> 1 + 2.
      EXPECT_EQ(counts.calls, 3u + 2u + 4u + 2u);
      // The refused ranges are {0, 8}, {0, 4}, {4, 4} and {10, 3}. They count as calls too, so 11
      // calls bring 11 - 4 = 7 results.
      EXPECT_EQ(counts.split_calls, 4u);
      // With three calls at once the order of sending depends on the threads, so only the serial
      // run is compared exactly.
      if (concurrency == 1) {
        // The halves go out before any later call.
        EXPECT_EQ(sent, (std::vector<SpecRange>{{0, 8}, {0, 4}, {0, 2}, {2, 2}, {4, 4}, {4, 2}, {6, 2}, {8, 2},
                                                {10, 3}, {10, 1}, {11, 2}}));
      }
    }
  }
}

TEST(RunCalls, OneSpecStillRefusedFails) {
  const Error fault =
      Error::SoapFault("ServerFaultCode", "XML document element count exceeds configured maximum 500000", 500);
  std::vector<SpecRange> sent;
  const SendCall send = [&](SpecRange range, CallCounts&) -> Result<CallPoints> {
    sent.push_back(range);
    // {0, 2} and {1, 1} are refused; {0, 1} passes, as 1 < 0 + 1 is false.
    if (range.first <= 1 && 1 < range.first + range.count) return fault;  // whatever holds spec 1
    return Named(range);
  };
  CallCounts counts;
  int abandoned = 0;
  Result<std::vector<CallPoints>> calls = RunCalls({{0, 2}, {2, 1}}, 1, send, counts, [&] { ++abandoned; });
  ASSERT_FALSE(calls.ok());
  EXPECT_EQ(calls.error().message(), fault.message());
  // A range of one spec cannot be halved, so its fault becomes the error of the whole query. {2,
  // 1} is then not sent, and the points already brought by {0, 1} are not returned.
  EXPECT_EQ(sent, (std::vector<SpecRange>{{0, 2}, {0, 1}, {1, 1}}));
  // Called even though no other call is in flight at concurrency 1.
  EXPECT_EQ(abandoned, 1);
}

TEST(RunCalls, AnyOtherFailureEndsTheQuery) {
  const Error failures[] = {
      Error::SoapFault("ServerFaultCode", "A general system error occurred: out of memory", 500),
      Error::HttpStatus(503, "503 Service Unavailable"),
      Error::Transport("Post \"https://vc/sdk\": Connection reset by peer", 56),
      Error::Decode("QueryPerf answer: cut short at byte 1200"),
  };
  for (const Error& failure : failures) {
    std::vector<SpecRange> sent;
    const SendCall send = [&](SpecRange range, CallCounts&) -> Result<CallPoints> {
      sent.push_back(range);
      // This range holds two specs and could be halved; that {4, 1} does not appear in the sent
      // list shows that these failures do not split a call.
      if (range.first == 4) return failure;
      return Named(range);
    };
    CallCounts counts;
    int abandoned = 0;
    Result<std::vector<CallPoints>> calls =
        RunCalls({{0, 2}, {2, 2}, {4, 2}, {6, 2}, {8, 2}}, 1, send, counts, [&] { ++abandoned; });
    ASSERT_FALSE(calls.ok());
    EXPECT_EQ(calls.error().message(), failure.message());
    EXPECT_EQ(sent, (std::vector<SpecRange>{{0, 2}, {2, 2}, {4, 2}})) << "no call is sent after the failure";
    EXPECT_EQ(abandoned, 1);
    // The failing call is counted too.
    EXPECT_EQ(counts.calls, 3u);
  }
}

// The calls in flight when one fails are ended through `abandon`; what they bring back afterwards, even a
// failure of their own, changes nothing.
TEST(RunCalls, CallsInFlightAbandonedWhenOneFails) {
  std::mutex mutex;
  std::condition_variable changed;
  bool abandoned = false;
  int abandon_calls = 0;
  std::size_t in_flight = 0;
  std::vector<SpecRange> sent;
  const SendCall send = [&](SpecRange range, CallCounts&) -> Result<CallPoints> {
    // The waits below release this mutex while they sleep; otherwise the other calls could not
    // enter and abandon could not set its flag.
    std::unique_lock lock(mutex);
    sent.push_back(range);
    // Not decremented when a call ends: it counts the calls started, which the first one needs to
    // reach 3.
    ++in_flight;
    changed.notify_all();
    if (range.first == 0) {
      // Fails once the other two are in flight.
      changed.wait_for(lock, 10s, [&] { return in_flight == 3; });
      return Error::SoapFault("ServerFaultCode", "A general system error occurred", 500);
    }
    // If abandon does not come within 10 s the call succeeds, so the test ends and fails on its
    // expectations rather than hanging.
    if (!changed.wait_for(lock, 10s, [&] { return abandoned; })) return Named(range);
    return Error::Transport("the request was aborted", 42);
  };
  const std::function<void()> abandon = [&] {
    // The flag changes under the mutex that the waiting calls check it with, so none of them can
    // miss the wake-up.
    std::lock_guard lock(mutex);
    abandoned = true;
    ++abandon_calls;
    changed.notify_all();
  };
  CallCounts counts;
  Result<std::vector<CallPoints>> calls = RunCalls({{0, 1}, {1, 1}, {2, 1}, {3, 1}, {4, 1}}, 3, send, counts, abandon);
  ASSERT_FALSE(calls.ok());
  // The first failure is reported, not the transport errors that the two abandoned calls return
  // after it.
  EXPECT_EQ(calls.error().message(), "ServerFaultCode: A general system error occurred");
  EXPECT_EQ(sent.size(), 3u) << "nothing is sent after the failure";
  EXPECT_EQ(abandon_calls, 1);
}

}  // namespace
}  // namespace vcharvest::collect
