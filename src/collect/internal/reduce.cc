#include "collect/internal/reduce.h"

#include <limits>

namespace vcharvest::collect {

std::int64_t min(std::span<const std::int64_t> samples) {
  std::int64_t result = -1;
  for (std::int64_t sample : samples) {
    if (sample >= 0 && (result == -1 || sample < result)) result = sample;
  }
  return result;
}

std::int64_t max(std::span<const std::int64_t> samples) {
  std::int64_t result = -1;
  for (std::int64_t sample : samples) {
    if (sample >= 0 && (result == -1 || sample > result)) result = sample;
  }
  return result;
}

std::int64_t sum(std::span<const std::int64_t> samples) {
  std::int64_t result = 0;
  for (std::int64_t sample : samples) {
    if (sample > 0 && __builtin_add_overflow(result, sample, &result)) {
      return std::numeric_limits<std::int64_t>::max();
    }
  }
  return result;
}

std::int64_t average(std::span<const std::int64_t> samples) {
  // The total of many large samples exceeds 64 bits; the mean itself never does. Integer division keeps
  // the mean exact where a double would drop its low bits (above 2^53).
  __extension__ using Wide = __int128;
  Wide total = 0;
  Wide count = 0;
  for (std::int64_t sample : samples) {
    if (sample >= 0) {
      total += sample;
      ++count;
    }
  }
  if (count == 0) return -1;
  const Wide quotient = total / count;
  const Wide remainder = total % count;
  // Rounded half up. A mean with a fraction lies below the largest sample, so rounding it up stays in range.
  return static_cast<std::int64_t>(2 * remainder >= count ? quotient + 1 : quotient);
}

Rollup RollupOf(std::string_view metricName) {
  if (metricName.ends_with(".average")) return Rollup::kAverage;
  if (metricName.ends_with(".maximum")) return Rollup::kMaximum;
  if (metricName.ends_with(".minimum")) return Rollup::kMinimum;
  if (metricName.ends_with(".latest")) return Rollup::kLatest;
  if (metricName.ends_with(".summation")) return Rollup::kSummation;
  return Rollup::kNone;
}

std::int64_t Reduce(Rollup rollup, std::span<const std::int64_t> samples) {
  switch (rollup) {
    case Rollup::kAverage:
      return average(samples);
    case Rollup::kMaximum:
      return max(samples);
    case Rollup::kMinimum:
      return min(samples);
    case Rollup::kLatest:
      return samples.empty() ? -1 : samples.back();
    case Rollup::kSummation:
      return sum(samples);
    case Rollup::kNone:
      break;
  }
  return -1;
}

}  // namespace vcharvest::collect
