#include "influx/pieces.h"

#include "influx/held_lines.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace vcharvest::influx {
namespace {

constexpr std::int64_t kTime = 1797767999400000000;  // renders as 1797767999 at precision "s"

// A line of `length` bytes (at least 23) as LineRenderer makes it: "mN,t=vvv f=1i 1797767999\n".
std::string LineOfLength(std::size_t length, int number) {
  const std::string name = "m" + std::to_string(number);
  const std::string value(length - name.size() - std::string(",t= f=1i 1797767999\n").size(), 'v');
  Result<Point> point = Point::Create(name, {{"t", value}}, {{"f", 1}}, kTime);
  EXPECT_TRUE(point.ok());
  std::string line;
  LineRenderer("s").Append(*point, line);
  EXPECT_EQ(line.size(), length);
  return line;
}

struct Piece {
  std::size_t lines;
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
      {"no lines: one empty batch", {}, {5, 1000}, {{0, 0}}},
      {"all fit: one batch", {200, 200, 200}, {3, 600}, {{3, 600}}},
      {"line limit", {200, 200, 200, 200, 200, 200, 200}, {3, 10000}, {{3, 600}, {3, 600}, {1, 200}}},
      {"byte limit, exactly reached", {300, 200, 500, 500}, {10, 500}, {{2, 500}, {1, 500}, {1, 500}}},
      {"byte limit, one over", {300, 210, 200}, {10, 500}, {{1, 300}, {2, 410}}},
      {"a line longer than the limit goes alone", {200, 900, 200}, {10, 500}, {{1, 200}, {1, 900}, {1, 200}}},
      {"a line limit of 0 reads as 1", {200, 200}, {0, 500}, {{1, 200}, {1, 200}}},
  };
  for (const Case& c : cases) {
    BatchPieces pieces("db", "s", c.limits);
    std::string whole;
    std::vector<Batch> batches;
    int number = 0;
    // As a writer uses it: a full batch is written before the line that does not fit, the last one at the end.
    for (std::size_t length : c.lengths) {
      const std::string line = LineOfLength(length, number++);
      whole += line;
      if (!pieces.Fits(line.size())) {
        batches.push_back(pieces.current());
        pieces.Next();
      }
      pieces.Add(line);
    }
    batches.push_back(pieces.current());
    std::vector<Piece> shape;
    std::string joined;
    for (const Batch& batch : batches) {
      const std::string& body = batch.lines();
      shape.push_back({batch.size(), body.size()});
      joined += body;
      EXPECT_EQ(batch.database(), "db");
      EXPECT_EQ(batch.precision(), "s");
    }
    EXPECT_EQ(shape, c.pieces) << c.name;
    EXPECT_EQ(joined, whole) << c.name << ": the pieces keep every line, in order";
  }
}

// A batch as the writer sends it: its body and its count of lines.
using SentBatch = std::pair<std::string, std::size_t>;

// The batches of the held lines added one by one, as Fits and Add make them.
std::vector<SentBatch> BatchesLineByLine(const HeldLines& held, const WriteLimits& limits) {
  BatchPieces pieces("db", "s", limits);
  std::vector<SentBatch> batches;
  EXPECT_TRUE(held.ForEach([&](std::string_view line) {
                    if (!pieces.Fits(line.size())) {
                      batches.emplace_back(pieces.current().lines(), pieces.current().size());
                      pieces.Next();
                    }
                    pieces.Add(line);
                  }).ok());
  batches.emplace_back(pieces.current().lines(), pieces.current().size());
  return batches;
}

std::vector<SentBatch> BatchesOfHeld(const HeldLines& held, const WriteLimits& limits) {
  BatchPieces pieces("db", "s", limits);
  std::vector<SentBatch> batches;
  const Status added =
      pieces.AddHeld(held, [&](const Batch& full) { batches.emplace_back(full.lines(), full.size()); });
  EXPECT_TRUE(added.ok()) << added.error().message();
  batches.emplace_back(pieces.current().lines(), pieces.current().size());
  return batches;
}

// Held lines make the batches that adding them line by line makes, whether a batch's limit falls inside a
// piece, at its end or beyond the whole, lines with line feeds of their own and a line longer than a piece
// among them, the lines packed or still open.
TEST(BatchPieces, HeldLinesMakeTheBatchesOfTheirLinesAddedOneByOne) {
  const LineRenderer renderer("s");
  const TypedFields no_typed;
  HeldLines held;
  const auto add = [&](std::string_view measurement, const TagSet& tags, std::vector<IntegerField> fields,
                       const TypedFields& typed) {
    ASSERT_TRUE(held.Add({measurement, tags, fields, typed, kTime}, renderer).ok());
  };
  for (int i = 0; i < 3000; ++i) {
    const TagSet tags({{"host", "vc01"}, {"name", "app-" + std::string(static_cast<std::size_t>(i % 40), 'x')}});
    add("virtualmachine", tags, {{"cpu_usage_average", i}, {"mem_usage_average", -i}}, no_typed);
    if (i % 700 == 0) add("note", TagSet(), {}, {{"text", "two\nlines " + std::to_string(i)}});
  }
  add("note", TagSet(), {}, {{"text", std::string(3 * kHeldPieceBytes, 'y')}});
  for (int i = 0; i < 50; ++i) add("disk", TagSet({{"instance", std::to_string(i)}}), {{"read", i}}, no_typed);

  for (const bool sealed : {false, true}) {
    if (sealed) held.Seal();
    std::size_t first_bytes = 0;
    std::size_t first_count = 0;
    std::size_t runs = 0;
    ASSERT_TRUE(held.ForEachRun([&](const LineRun& run) {
                      if (runs++ > 0) return;
                      first_bytes = run.text.size();
                      first_count = run.count;
                    }).ok());
    ASSERT_GT(runs, 3u);
    const WriteLimits limits[] = {
        {5000, kMaxWriteBytes},        {1, kMaxWriteBytes},           {97, kMaxWriteBytes},
        {first_count, kMaxWriteBytes}, {first_count + 1, kMaxWriteBytes}, {5000, first_bytes},
        {5000, first_bytes - 1},       {5000, 100000},                {100000, 3 * kHeldPieceBytes},
    };
    for (const WriteLimits& limit : limits) {
      EXPECT_EQ(BatchesOfHeld(held, limit), BatchesLineByLine(held, limit))
          << (sealed ? "sealed" : "open") << ", limits " << limit.points << " lines, " << limit.bytes << " bytes";
    }
  }
}

// Lines rendered beforehand join a batch as the points themselves would, after the lines before them.
TEST(BatchAddLines, RenderedLinesWriteAsThePointsWould) {
  Result<Point> first = Point::Create("cpu", {{"host", "a b"}}, {{"used", -5}}, -1797767999400000000);
  Result<Point> second = Point::Create("mem", {}, {{"free", 7}}, kTime);
  ASSERT_TRUE(first.ok() && second.ok());
  for (const char* precision : {"n", "u", "ms", "s", "m", "h", "unknown"}) {
    Batch points("db", precision);
    points.Add(*first);
    points.Add(*second);
    Batch rendered("db", precision);
    std::string lines;
    LineRenderer(precision).Append(*second, lines);
    rendered.Add(*first);
    rendered.AddLines(lines, 1);
    EXPECT_EQ(rendered.lines(), points.lines()) << precision;
    EXPECT_EQ(rendered.size(), 2u);
  }
}

}  // namespace
}  // namespace vcharvest::influx
