// Points and batches of the InfluxDB 1.x line protocol.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace vcharvest::influx {

// Ordered by key byte for byte, as the line protocol wants them.
using Tags = std::map<std::string, std::string, std::less<>>;
using Fields = std::map<std::string, std::int64_t, std::less<>>;

// A validated point: its series key and field set are fixed as text at creation.
class Point {
 public:
  // Fails with the line protocol's validation texts ("point without fields is unsupported", ...).
  static Result<Point> Create(std::string_view measurement, const Tags& tags, const Fields& fields,
                              std::int64_t unix_nanos);

  const std::string& series_key() const { return series_key_; }
  const std::string& field_set() const { return field_set_; }
  std::int64_t unix_nanos() const { return unix_nanos_; }

 private:
  std::string series_key_;
  std::string field_set_;
  std::int64_t unix_nanos_ = 0;
};

class Batch {
 public:
  Batch(std::string database, std::string precision);

  void Add(Point point);
  // One line per point, each ending in a line feed; an empty batch renders an empty body.
  std::string Render() const;

  const std::string& database() const { return database_; }
  const std::string& precision() const { return precision_; }
  const std::vector<Point>& points() const { return points_; }

 private:
  std::string database_;
  std::string precision_;
  std::vector<Point> points_;
};

}  // namespace vcharvest::influx
