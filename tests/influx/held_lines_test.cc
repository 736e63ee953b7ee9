#include "influx/held_lines.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace vcharvest::influx {
namespace {

constexpr std::int64_t kTime = 1797767999400000000;
const LineRenderer kRenderer("s");

// A point as its maker holds it, before its line is written.
struct Parts {
  std::string measurement;
  TagSet tags;
  std::vector<IntegerField> fields;
  TypedFields typed;
  std::int64_t unix_nanos = kTime;

  PointParts View() const { return {measurement, tags, fields, typed, unix_nanos}; }
  // The line of the Point of the same parts.
  std::string Line() const {
    Fields map;
    for (const IntegerField& field : fields) map.emplace(field.key, field.value);
    Result<Point> point = Point::CreateWithTagSet(measurement, tags, map, typed, unix_nanos);
    EXPECT_TRUE(point.ok()) << point.error().message();
    std::string line;
    if (point.ok()) kRenderer.Append(*point, line);
    return line;
  }
};

// A machine's point as a pass makes it: the same tags with a changing name and value.
Parts MachinePoint(int number) {
  static const std::string kKeys[] = {"cpu_usage_average", "mem_usage_average"};
  Parts parts{"virtualmachine",
              TagSet({{"cluster", "cl-" + std::to_string(number / 200)},
                      {"datastore", "ds-00-03 san"},
                      {"host", "vc01"},
                      {"name", "app-" + std::to_string(number)}}),
              {{kKeys[0], number % 997}, {kKeys[1], number % 89}},
              {},
              kTime + number};
  return parts;
}

Parts TextPoint(std::string text) {
  Parts parts{"m", TagSet(), {}, {{"note", std::move(text)}}};
  return parts;
}

std::vector<std::string> Replayed(const HeldLines& held) {
  std::vector<std::string> lines;
  const Status replayed = held.ForEach([&](std::string_view line) { lines.emplace_back(line); });
  EXPECT_TRUE(replayed.ok()) << replayed.error().message();
  return lines;
}

// Every line comes back as a Point of the same parts renders it, and in order, across many pieces, the one
// still open included; a line break inside a string field (first in a piece, amid other lines, last in its
// text) does not split its line, nor does a line longer than a piece.
TEST(HeldLines, ReplaysEveryLineAsRenderedInOrder) {
  for (const bool sealed : {true, false}) {
    HeldLines held;
    std::vector<std::string> expected;
    const auto add = [&](const Parts& parts) {
      ASSERT_TRUE(held.Add(parts.View(), kRenderer).ok());
      expected.push_back(parts.Line());
    };
    add(TextPoint("first\n"));
    for (int i = 0; i < 3000; ++i) add(MachinePoint(i));
    add(TextPoint("two\nlines"));
    add(MachinePoint(3000));
    add(TextPoint("\n"));
    add(TextPoint(std::string(3 * kHeldPieceBytes, 'x')));
    for (int i = 3001; i < 4000; ++i) add(MachinePoint(i));
    if (sealed) held.Seal();
    EXPECT_EQ(held.size(), expected.size());
    EXPECT_EQ(Replayed(held), expected) << (sealed ? "sealed" : "open");
  }
}

// A point that cannot be written leaves nothing held: the lines around it replay as if it never came.
TEST(HeldLines, APointThatFailsHoldsNothing) {
  HeldLines held;
  ASSERT_TRUE(held.Add(MachinePoint(1).View(), kRenderer).ok());
  Parts unwritable = MachinePoint(2);
  unwritable.measurement = "#comment";
  const Status refused = held.Add(unwritable.View(), kRenderer);
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().message(),
            "measurement begins with \"#\", which InfluxDB reads as a comment: \"#comment\"");
  ASSERT_TRUE(held.Add(MachinePoint(3).View(), kRenderer).ok());
  EXPECT_EQ(held.size(), 2u);
  EXPECT_EQ(Replayed(held), (std::vector<std::string>{MachinePoint(1).Line(), MachinePoint(3).Line()}));
}

// The point of holding them: a pass's lines take a fraction of their text.
TEST(HeldLines, HoldsLinesInAFractionOfTheirText) {
  HeldLines held;
  std::size_t text = 0;
  for (int i = 0; i < 20000; ++i) {
    const Parts point = MachinePoint(i);
    ASSERT_TRUE(held.Add(point.View(), kRenderer).ok());
    text += point.Line().size();
  }
  held.Seal();
  EXPECT_LT(held.held_bytes() * 5, text) << held.held_bytes() << " bytes held for " << text;
}

// Lines added after a seal follow those before it; nothing held replays nothing.
TEST(HeldLines, AddAfterSealAndEmpty) {
  HeldLines held;
  EXPECT_TRUE(held.empty());
  EXPECT_TRUE(Replayed(held).empty());
  ASSERT_TRUE(held.Add(MachinePoint(1).View(), kRenderer).ok());
  held.Seal();
  ASSERT_TRUE(held.Add(MachinePoint(2).View(), kRenderer).ok());
  const std::vector<std::string> lines = Replayed(held);
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_TRUE(lines[0].find("name=app-1 ") != std::string::npos) << lines[0];
  EXPECT_TRUE(lines[1].find("name=app-2 ") != std::string::npos) << lines[1];
}

}  // namespace
}  // namespace vcharvest::influx
