// A large batch in consecutive write requests of bounded size. InfluxDB refuses a request body above its
// limit (25 MB by default) whole, and handles batches of a few thousand points best.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "influx/point.h"

namespace vcharvest::influx {

// Line protocol per write request at most: well inside InfluxDB's default body limit of 25,000,000 bytes.
inline constexpr std::size_t kMaxWriteBytes = 10000000;

struct WriteLimits {
  std::size_t points = 5000;  // at least 1
  std::size_t bytes = kMaxWriteBytes;
};

// Gathers rendered lines (LineRenderer) into batches of one database and precision, in order, each
// within the limits; a line longer than `limits.bytes` alone makes a batch of its own. One buffer serves
// every batch: it takes room for `limits.bytes` at the first line, which costs memory only as it fills.
class BatchPieces {
 public:
  BatchPieces(std::string database, std::string precision, WriteLimits limits);

  // Whether a line of `bytes` joins the current batch; when not, write it and call Next first.
  bool Fits(std::size_t bytes) const;
  // Appends one line, with its line feed, to the current batch.
  void Add(std::string_view line);
  // The current batch (it may be empty).
  const Batch& current() const { return current_; }
  // Starts the next batch, empty.
  void Next() { current_.Clear(); }
  // Hands the current batch over, for a write that outlasts the next batch, and starts the next one, empty,
  // in the room of a batch given back (Recycle) when there is one.
  Batch Take();
  // Gives back the room of a batch that was taken and written.
  void Recycle(Batch batch);

 private:
  std::string database_;
  std::string precision_;
  WriteLimits limits_;
  Batch current_;
  std::vector<Batch> spare_;  // given back, cleared: their room serves later batches
};

}  // namespace vcharvest::influx
