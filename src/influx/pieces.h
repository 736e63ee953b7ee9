// A large batch in consecutive write requests of bounded size. InfluxDB refuses a request body above its
// limit (25 MB by default) whole, and handles batches of a few thousand points best.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "influx/point.h"

namespace vcharvest::influx {

// Line protocol per write request at most: well inside InfluxDB's default body limit of 25,000,000 bytes.
inline constexpr std::size_t kMaxWriteBytes = 10000000;

struct WriteLimits {
  std::size_t points = 5000;  // at least 1
  std::size_t bytes = kMaxWriteBytes;
};

// Collects points into batches of the same database and precision, in the order added, each within the
// limits; a point whose line alone is longer than `limits.bytes` gets a batch of its own.
class BatchPieces {
 public:
  BatchPieces(std::string database, std::string precision, WriteLimits limits);

  void Add(Point point);

  // The batches in order; one empty batch when no point was added, so that a pass without points still
  // writes, as it always did.
  std::vector<Batch> Take() &&;

 private:
  std::string database_;
  std::string precision_;
  WriteLimits limits_;
  std::vector<Batch> pieces_;
  std::size_t last_bytes_ = 0;  // rendered bytes of the last piece
};

}  // namespace vcharvest::influx
