#include "influx/held_lines.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace vcharvest::influx {
namespace {

constexpr std::int64_t kTime = 1797767999400000000;
const LineRenderer kRenderer("s");

// A machine's point as a pass makes it: the same tags with a changing name and value.
Point MachinePoint(int number) {
  Result<Point> point = Point::Create(
      "virtualmachine",
      {{"cluster", "cl-" + std::to_string(number / 200)}, {"datastore", "ds-00-03 san"}, {"host", "vc01"},
       {"name", "app-" + std::to_string(number)}},
      {{"cpu_usage_average", number % 997}, {"mem_usage_average", number % 89}}, kTime + number);
  EXPECT_TRUE(point.ok());
  return *std::move(point);
}

std::vector<std::string> Replayed(const HeldLines& held) {
  std::vector<std::string> lines;
  const Status replayed = held.ForEach([&](std::string_view line) { lines.emplace_back(line); });
  EXPECT_TRUE(replayed.ok()) << replayed.error().message();
  return lines;
}

// Every line comes back as rendered and in order, across many pieces, the one still open included; a line
// break inside a string field does not split its line, nor does a line longer than a piece.
TEST(HeldLines, ReplaysEveryLineAsRenderedInOrder) {
  Result<Point> long_text = Point::Create("m", {}, {}, {{"note", std::string(3 * kHeldPieceBytes, 'x')}}, kTime);
  Result<Point> line_break = Point::Create("m", {}, {}, {{"note", std::string("two\nlines")}}, kTime);
  ASSERT_TRUE(long_text.ok() && line_break.ok());
  for (const bool sealed : {true, false}) {
    HeldLines held;
    std::vector<std::string> expected;
    const auto add = [&](const Point& point) {
      held.Add(point, kRenderer);
      expected.emplace_back();
      kRenderer.Append(point, expected.back());
    };
    for (int i = 0; i < 3000; ++i) add(MachinePoint(i));
    add(*line_break);
    add(*long_text);
    for (int i = 3000; i < 4000; ++i) add(MachinePoint(i));
    if (sealed) held.Seal();
    EXPECT_EQ(held.size(), expected.size());
    EXPECT_EQ(Replayed(held), expected) << (sealed ? "sealed" : "open");
  }
}

// The point of holding them: a pass's lines take a fraction of their text.
TEST(HeldLines, HoldsLinesInAFractionOfTheirText) {
  HeldLines held;
  std::size_t text = 0;
  for (int i = 0; i < 20000; ++i) {
    const Point point = MachinePoint(i);
    held.Add(point, kRenderer);
    text += point.text().size() + std::string(" 1797767999\n").size();
  }
  held.Seal();
  EXPECT_LT(held.held_bytes() * 5, text) << held.held_bytes() << " bytes held for " << text;
}

// Lines added after a seal follow those before it; nothing held replays nothing.
TEST(HeldLines, AddAfterSealAndEmpty) {
  HeldLines held;
  EXPECT_TRUE(held.empty());
  EXPECT_TRUE(Replayed(held).empty());
  held.Add(MachinePoint(1), kRenderer);
  held.Seal();
  held.Add(MachinePoint(2), kRenderer);
  const std::vector<std::string> lines = Replayed(held);
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_TRUE(lines[0].find("name=app-1 ") != std::string::npos) << lines[0];
  EXPECT_TRUE(lines[1].find("name=app-2 ") != std::string::npos) << lines[1];
}

}  // namespace
}  // namespace vcharvest::influx
