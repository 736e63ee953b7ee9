#include "influx/pieces.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace vcharvest::influx {
namespace {

constexpr std::int64_t kTime = 1797767999400000000;  // renders as 1797767999 at precision "s": 10 digits

// A point whose line at precision "s" is `length` bytes long (at least 23): "mN,t=vvv f=1i 1797767999\n".
Point PointOfLength(std::size_t length, int number) {
  const std::string name = "m" + std::to_string(number);
  const std::string value(length - name.size() - std::string(",t= f=1i 1797767999\n").size(), 'v');
  Result<Point> point = Point::Create(name, {{"t", value}}, {{"f", 1}}, kTime);
  EXPECT_TRUE(point.ok());
  EXPECT_EQ(Batch("db", "s").LineLength(*point), length);
  return std::move(*point);
}

struct Piece {
  std::size_t points;
  std::size_t bytes;
  bool operator==(const Piece&) const = default;
};

TEST(BatchPieces, ConsecutiveBatchesWithinBothLimits) {
  struct Case {
    const char* name;
    std::vector<std::size_t> lengths;
    WriteLimits limits;
    std::vector<Piece> pieces;
  };
  const Case cases[] = {
      {"no points: one empty batch", {}, {5, 1000}, {{0, 0}}},
      {"all fit: one batch", {200, 200, 200}, {3, 600}, {{3, 600}}},
      {"point limit", {200, 200, 200, 200, 200, 200, 200}, {3, 10000}, {{3, 600}, {3, 600}, {1, 200}}},
      {"byte limit, exactly reached", {300, 200, 500, 500}, {10, 500}, {{2, 500}, {1, 500}, {1, 500}}},
      {"byte limit, one over", {300, 210, 200}, {10, 500}, {{1, 300}, {2, 410}}},
      {"a line longer than the limit goes alone", {200, 900, 200}, {10, 500}, {{1, 200}, {1, 900}, {1, 200}}},
  };
  for (const Case& c : cases) {
    BatchPieces pieces("db", "s", c.limits);
    std::string whole;
    int number = 0;
    for (std::size_t length : c.lengths) {
      Point point = PointOfLength(length, number++);
      whole += point.text() + " 1797767999\n";
      pieces.Add(std::move(point));
    }
    const std::vector<Batch> batches = std::move(pieces).Take();
    std::vector<Piece> shape;
    std::string joined;
    for (const Batch& batch : batches) {
      const std::string body = batch.Render();
      shape.push_back({batch.points().size(), body.size()});
      joined += body;
      EXPECT_EQ(batch.database(), "db");
      EXPECT_EQ(batch.precision(), "s");
    }
    EXPECT_EQ(shape, c.pieces) << c.name;
    EXPECT_EQ(joined, whole) << c.name << ": the pieces keep every point, in order";
  }
}

TEST(BatchLineLength, MatchesTheRenderingAtEachPrecision) {
  Result<Point> point = Point::Create("cpu", {{"host", "a b"}}, {{"used", -5}}, -1797767999400000000);
  ASSERT_TRUE(point.ok());
  for (const char* precision : {"n", "u", "ms", "s", "m", "h", "unknown"}) {
    Batch batch("db", precision);
    batch.Add(*point);
    EXPECT_EQ(batch.LineLength(*point), batch.Render().size()) << precision;
  }
}

}  // namespace
}  // namespace vcharvest::influx
