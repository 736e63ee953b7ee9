// Reduction of a sample series to one value. A negative sample marks a period without data and is skipped
// by min, max, sum and average; -1 is the "no value" result.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

namespace vcharvest::collect {

// The smallest sample that is 0 or greater; -1 when there is none.
std::int64_t min(std::span<const std::int64_t> samples);
// The largest sample that is 0 or greater; -1 when there is none.
std::int64_t max(std::span<const std::int64_t> samples);
// The sum of the samples greater than 0 (held at the largest 64-bit value rather than wrapping); 0 when
// there are none.
std::int64_t sum(std::span<const std::int64_t> samples);
// The mean of the samples that are 0 or greater, rounded to the nearest integer, halves upward; -1 when
// there are none.
std::int64_t average(std::span<const std::int64_t> samples);

// The reduction a counter name's rollup suffix selects.
enum class Rollup { kAverage, kMaximum, kMinimum, kLatest, kSummation, kNone };

// By the ending of the lower-cased counter name: ".average", ".maximum", ".minimum", ".latest",
// ".summation"; any other gives kNone.
Rollup RollupOf(std::string_view metricName);

// kLatest takes the last sample as it is (-1 for an empty series); kNone gives -1.
std::int64_t Reduce(Rollup rollup, std::span<const std::int64_t> samples);

}  // namespace vcharvest::collect
