// A large batch in consecutive write requests of bounded size. InfluxDB refuses a request body above its
// limit (25 MB by default) whole, and handles batches of a few thousand points best.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "influx/held_lines.h"
#include "influx/point.h"

namespace vcharvest::influx {

// Line protocol per write request at most: well inside InfluxDB's default body limit of 25,000,000 bytes.
inline constexpr std::size_t kMaxWriteBytes = 10000000;

struct WriteLimits {
  std::size_t points = 5000;  // at least 1
  std::size_t bytes = kMaxWriteBytes;
};

// Gathers rendered lines (LineRenderer) into batches of one database and precision, in order, each
// within the limits; a line longer than `limits.bytes` alone makes a batch of its own. A batch's buffer
// takes room for `limits.bytes` at its first line, which costs memory only as it fills; the buffers of
// batches given back serve the later ones.
class BatchPieces {
 public:
  BatchPieces(std::string database, std::string precision, WriteLimits limits);

  // Whether a line of `bytes` joins the current batch; when not, write it and call Next first.
  bool Fits(std::size_t bytes) const;
  // Appends one line, with its line feed, to the current batch.
  void Add(std::string_view line);
  // Appends every line `held` holds, in order, into the batches that Fits and Add would make of them line by
  // line: `full` is called with each batch that the next line does not join (to write it; the next batch
  // begins after it), and the last stays current. Whole pieces that fit are appended at once. Fails as
  // HeldLines::ForEachRun does, the lines before the failure added.
  Status AddHeld(const HeldLines& held, const std::function<void(const Batch& full)>& full);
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
  // Whether `lines` lines of `bytes` in all join the current batch within both limits.
  bool FitsWithin(std::size_t bytes, std::size_t lines) const;
  void Reserve();

  std::string database_;
  std::string precision_;
  WriteLimits limits_;
  Batch current_;
  std::vector<Batch> spare_;  // given back, cleared: their room serves later batches
};

}  // namespace vcharvest::influx
