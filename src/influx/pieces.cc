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
  return count == 0 || (count < limits_.points && current_.lines().size() + bytes <= limits_.bytes);
}

void BatchPieces::Add(std::string_view line) {
  if (current_.size() == 0 && current_.lines().capacity() < limits_.bytes) current_.Reserve(limits_.bytes);
  current_.AddLines(line, 1);
}

Batch BatchPieces::Take() {
  Batch taken(database_, precision_);
  if (!spare_.empty()) {
    taken = std::move(spare_.back());
    spare_.pop_back();
  }
  std::swap(taken, current_);
  return taken;
}

void BatchPieces::Recycle(Batch batch) {
  batch.Clear();
  spare_.push_back(std::move(batch));
}

}  // namespace vcharvest::influx
