/*
 * Pins down how the samples of one counter become a single number. RollupOf picks the function
 * from the last part of the metric name, and Reduce applies it to the samples. Negative samples
 * count as absent for the average, minimum, maximum and sum, and -1 stands for no value. The
 * average gets extra tests because it has to be exact over the whole range of 64-bit integers.
 */
#include "collect/internal/reduce.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

namespace vcharvest::collect {
namespace {

constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();

TEST(Reduce, ByRollupSuffix) {
  struct Case {
    std::string metricName;
    std::vector<std::int64_t> samples;
    std::int64_t value;
  };
  // Averages round half up: 42 / 4 = 10.5 gives 11, and 1150 / 3 = 383.33 gives 383. With no
  // usable sample the result is -1, except for a summation, which gives 0. A summation too large
  // for the type stops at kMax instead of wrapping. Latest takes the last sample as it is, so {4,
  // -1} gives -1 and does not fall back to 4.
  const Case cases[] = {
      {"cpu.usage.average", {1, 2}, 2},
      {"cpu.usage.average", {5, -1, 3}, 4},
      {"cpu.usage.average", {0, 0, 1}, 0},
      {"cpu.usage.average", {10, 11, 11, 10}, 11},
      {"cpu.usage.average", {350, 420, 380}, 383},
      {"cpu.usage.average", {}, -1},
      {"cpu.usage.average", {-1, -1}, -1},
      {"cpu.usage.average", {kMax, kMax}, kMax},
      {"mem.usage.minimum", {7, 0, 3}, 0},
      {"mem.usage.minimum", {9, -1, 4, 6}, 4},
      {"mem.usage.minimum", {-1, -1}, -1},
      {"mem.usage.minimum", {}, -1},
      {"mem.usage.maximum", {-1, -1}, -1},
      {"mem.usage.maximum", {3, 9, -1, 4}, 9},
      {"mem.usage.maximum", {0}, 0},
      {"mem.usage.maximum", {}, -1},
      {"disk.read.summation", {-1, -1}, 0},
      {"disk.read.summation", {0, 0}, 0},
      {"disk.read.summation", {3, -1, 4}, 7},
      {"disk.read.summation", {}, 0},
      {"disk.read.summation", {kMax, 1}, kMax},
      {"sys.uptime.latest", {4, -1}, -1},
      {"sys.uptime.latest", {-1, 4}, 4},
      {"sys.uptime.latest", {}, -1},
      {"cpu.ready.none", {1, 2, 3}, -1},
      {"cpu.ready", {1, 2, 3}, -1},
      {"average", {1, 2, 3}, -1},
      {"cpu.usage.Average", {1, 2, 3}, -1},
      {"", {1}, -1},
  };
  for (const Case& c : cases) {
    std::string row = c.metricName + " of " + ::testing::PrintToString(c.samples);
    EXPECT_EQ(Reduce(RollupOf(c.metricName), c.samples), c.value) << row;
  }
}

TEST(Reduce, SuffixChoosesFunction) {
  struct Case {
    std::string metricName;
    Rollup rollup;
  };
  // The suffix counts only with its dot and only at the very end: ".average" matches, while
  // "average" and "a.b.average.x" do not.
  const Case cases[] = {
      {"a.b.average", Rollup::kAverage},     {"a.b.maximum", Rollup::kMaximum},
      {"a.b.minimum", Rollup::kMinimum},     {"a.b.latest", Rollup::kLatest},
      {"a.b.summation", Rollup::kSummation}, {"a.b.none", Rollup::kNone},
      {".average", Rollup::kAverage},        {"average", Rollup::kNone},
      {"a.b.average.x", Rollup::kNone},
  };
  for (const Case& c : cases) EXPECT_EQ(RollupOf(c.metricName), c.rollup) << c.metricName;
}

// Above 2^53 a double cannot hold every integer: the mean is computed in integers, rounded half up.
TEST(Reduce, AverageIsExactAboveTwoToThe53) {
  // Neighbouring doubles are 1024 apart from here on, so a mean computed in double would lose the
  // + 1 in these cases.
  constexpr std::int64_t k2p62 = std::int64_t{1} << 62;
  struct Case {
    std::vector<std::int64_t> samples;
    std::int64_t value;
  };
  // The totals of the kMax rows do not fit in 64 signed bits, so a plain running sum would
  // overflow. kMax is odd, so the mean of kMax and 0 ends in a half and rounds up to kMax / 2 + 1.
  const Case cases[] = {
      {{k2p62 + 1}, k2p62 + 1},
      {{k2p62 + 1, k2p62 + 1, -1}, k2p62 + 1},
      {{k2p62, k2p62 + 1}, k2p62 + 1},          // a half rounds up
      {{k2p62, k2p62, k2p62 + 1}, k2p62},       // a third rounds down
      {{k2p62, k2p62 + 1, k2p62 + 1}, k2p62 + 1},
      {{kMax, kMax - 1}, kMax},
      {{kMax, kMax - 1, kMax - 1}, kMax - 1},
      {{kMax, 0}, (kMax / 2) + 1},
      {{(std::int64_t{1} << 53) + 1, (std::int64_t{1} << 53) + 2}, (std::int64_t{1} << 53) + 2},
  };
  for (const Case& c : cases) EXPECT_EQ(average(c.samples), c.value) << ::testing::PrintToString(c.samples);
}

// Where a double holds the total and the mean exactly, the integer mean is the rounding of the double one.
TEST(Reduce, AverageMatchesTheRoundedDoubleMeanBelowTwoToThe53) {
  // The seed must not be zero, because xorshift would then return zero forever.
  std::uint64_t state = 88172645463325252u;  // xorshift: the same samples on every run
  auto next = [&state] {
    state ^= state << 13;
    state ^= state >> 7;
    state ^= state << 17;
    return state;
  };
  for (int round = 0; round < 20000; ++round) {
    std::vector<std::int64_t> samples(1 + next() % 12);
    // Samples stay below 2^39 and there are at most 12 of them, so the total is under 2^43 and the
    // double sum below is exact. The varying scale mixes small and large values.
    const std::uint64_t scale = std::uint64_t{1} << (next() % 40);
    // About one sample in five is -1, which also produces rounds with no usable sample at all.
    for (std::int64_t& sample : samples) sample = next() % 5 == 0 ? -1 : static_cast<std::int64_t>(next() % scale);
    double total = 0;
    int count = 0;
    for (std::int64_t sample : samples) {
      if (sample >= 0) {
        total += static_cast<double>(sample);
        ++count;
      }
    }
    // Adding 0.5 and taking the floor rounds halves up, the same rule the integer mean follows.
    const std::int64_t expected = count == 0 ? -1 : static_cast<std::int64_t>(std::floor(total / count + 0.5));
    ASSERT_EQ(average(samples), expected) << ::testing::PrintToString(samples);
  }
}

TEST(Reduce, FunctionsSkipNegativeSamples) {
  // Any negative value is skipped, not just -1, while zero is a real sample. The average is
  // therefore 10 / 3, rounded to 3; leaving out the zero would give 5.
  const std::vector<std::int64_t> samples = {-5, 8, -1, 2, 0};
  EXPECT_EQ(min(samples), 0);
  EXPECT_EQ(max(samples), 8);
  EXPECT_EQ(sum(samples), 10);
  EXPECT_EQ(average(samples), 3);
}

}  // namespace
}  // namespace vcharvest::collect
