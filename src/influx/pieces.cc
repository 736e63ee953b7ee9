#include "influx/pieces.h"

#include <algorithm>
#include <utility>

namespace vcharvest::influx {

BatchPieces::BatchPieces(std::string database, std::string precision, WriteLimits limits)
    : database_(std::move(database)), precision_(std::move(precision)), limits_(limits) {
  limits_.points = std::max<std::size_t>(limits_.points, 1);
  pieces_.emplace_back(database_, precision_);
}

void BatchPieces::Add(Point point) {
  const std::size_t length = pieces_.back().LineLength(point);
  const std::size_t count = pieces_.back().points().size();
  if (count > 0 && (count == limits_.points || last_bytes_ + length > limits_.bytes)) {
    pieces_.emplace_back(database_, precision_);
    last_bytes_ = 0;
  }
  pieces_.back().Add(std::move(point));
  last_bytes_ += length;
}

std::vector<Batch> BatchPieces::Take() && { return std::move(pieces_); }

}  // namespace vcharvest::influx
