/*
 * Cuts a sequence of rendered lines into batches that keep to a point limit and a byte limit. The
 * caller asks whether the next line fits, disposes of the current batch if it does not, then adds
 * the line. AddHeld runs the same loop over held lines, with a shortcut for whole runs.
 */
#include "influx/pieces.h"

#include <algorithm>
#include <utility>

namespace vcharvest::influx {

BatchPieces::BatchPieces(std::string database, std::string precision, WriteLimits limits)
    : database_(std::move(database)),
      precision_(std::move(precision)),
      limits_{std::max<std::size_t>(limits.points, 1), limits.bytes},
      current_(database_, precision_) {}

bool BatchPieces::Fits(std::size_t bytes) const {
  const std::size_t count = current_.size();
  // An empty batch takes a line of any length; otherwise an oversized line would fit no batch at
  // all.
  return count == 0 || (count < limits_.points && current_.lines().size() + bytes <= limits_.bytes);
}

bool BatchPieces::FitsWithin(std::size_t bytes, std::size_t lines) const {
  return current_.size() + lines <= limits_.points && current_.lines().size() + bytes <= limits_.bytes;
}

void BatchPieces::Reserve() {
  if (current_.size() == 0 && current_.lines().capacity() < limits_.bytes) current_.Reserve(limits_.bytes);
}

void BatchPieces::Add(std::string_view line) {
  Reserve();
  current_.AddLines(line, 1);
}

Status BatchPieces::AddHeld(const HeldLines& held, const std::function<void(const Batch& full)>& full) {
  return held.ForEachRun([&](const LineRun& run) {
    // Lines that all fit would each have fitted after the ones before them.
    if (FitsWithin(run.text.size(), run.count)) {
      Reserve();
      current_.AddLines(run.text, run.count);
      return;
    }
    run.EachLine([&](std::string_view line) {
      if (!Fits(line.size())) {
        // The callback must be done with the batch when it returns, as Next clears that same
        // batch.
        full(current_);
        Next();
      }
      Add(line);
    });
  });
}

Batch BatchPieces::Take() {
  Batch taken(database_, precision_);
  if (!spare_.empty()) {
    taken = std::move(spare_.back());
    spare_.pop_back();
  }
  // Leaves the filled batch in `taken` and the empty one current.
  std::swap(taken, current_);
  return taken;
}

void BatchPieces::Recycle(Batch batch) {
  batch.Clear();
  spare_.push_back(std::move(batch));
}

}  // namespace vcharvest::influx
