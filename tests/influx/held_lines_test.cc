/*
 * Feeds points into HeldLines and checks that their lines come back in the same order, byte for
 * byte. A test builds Parts, hands their View to HeldLines::Add and takes the expected line from
 * Parts::Line, which goes through a Point, so that two separate paths to a line check one another.
 * The lines are read back one by one, in runs or through BatchPieces, after a Seal or with the
 * last piece still open. Sequences supplies the shapes of neighbouring points that make sharing of
 * text hard; the later tests look at size, failure and emptiness.
 */
#include "influx/held_lines.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "influx/pieces.h"

namespace vcharvest::influx {
namespace {

// Lies 0.4 s into a second, so up to 599,999,999 ns can be added before the stamp in seconds
// leaves 1797767999. The points below add small numbers to it: their times differ while their
// rendered stamps stay equal.
constexpr std::int64_t kTime = 1797767999400000000;
// Used both for adding to HeldLines and for the expected lines, which can match only at the same
// precision.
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
    // EXPECT and not ASSERT, because ASSERT returns without a value and so needs a void function.
    // If the point fails, the line stays empty and the test goes on.
    EXPECT_TRUE(point.ok()) << point.error().message();
    std::string line;
    if (point.ok()) kRenderer.Append(*point, line);
    return line;
  }
};

// A machine's point as a pass makes it: the same tags with a changing name and value.
Parts MachinePoint(int number) {
  // Static, so the names outlive the call whether or not a field keeps its own copy. They stand in
  // byte order, the order in which a Point writes its fields.
  static const std::string kKeys[] = {"cpu_usage_average", "mem_usage_average"};
  // Neighbouring machines share most of their text: the cluster changes once in 200 machines, and
  // the values wrap around. Machine 1000 is in cl-5 with the values 3 (1000 % 997) and 21 (1000 %
  // 89). The space in the datastore has to be escaped in the line.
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
  // No tags and no integer fields, only a string field. A line feed in the text stays a raw byte
  // between the quotes, so the finished line can hold more than one line feed.
  Parts parts{"m", TagSet(), {}, {{"note", std::move(text)}}};
  return parts;
}

std::vector<std::string> Replayed(const HeldLines& held) {
  std::vector<std::string> lines;
  // Copies each line out of its view, so the result does not depend on how long the view stays
  // valid after the callback.
  const Status replayed = held.ForEach([&](std::string_view line) { lines.emplace_back(line); });
  EXPECT_TRUE(replayed.ok()) << replayed.error().message();
  return lines;
}

// The points of one object as a pass makes them: the object's own point, then one point per instance whose
// tags are the object's with `varying` set to the instance, each with `fields` integer fields.
std::vector<Parts> ObjectPoints(std::string_view measurement, const Tags& tags, std::string_view varying,
                                const std::vector<std::string>& instances, std::string_view instance_measurement,
                                int fields = 2) {
  // `fields` may be at most 3, the number of names here, and at least 1 when there are instances,
  // because the loop below writes to fields[0].
  static const std::string kKeys[] = {"read_average", "usage_average", "write_average"};
  std::vector<Parts> points;
  Parts object{std::string(measurement), TagSet(tags), {}, {}};
  // Gives the values -7, 993 and 1993, so that a negative number and numbers of different lengths
  // occur.
  for (int i = 0; i < fields; ++i) object.fields.push_back({kKeys[i], 1000 * i - 7});
  points.push_back(object);
  for (std::size_t i = 0; i < instances.size(); ++i) {
    // Each instance starts from a fresh copy of the object, so a tag varied for one instance is
    // not carried into the next.
    Parts point = object;
    point.measurement = instance_measurement;
    point.tags.Vary(varying, instances[i]);
    // Only the first field and the time differ from the object's point; the other fields repeat.
    // The time moves by a few nanoseconds, which does not show at second precision.
    point.fields[0].value = static_cast<std::int64_t>(i);
    point.unix_nanos += static_cast<std::int64_t>(i);
    points.push_back(point);
  }
  return points;
}

// The tags of a tagged machine: its own labels and where it lives, `number` telling machines apart.
Tags MachineTags(int number) {
  const std::string n = std::to_string(number);
  // The tags change at different rates, so two machines in a row share some and differ in others.
  // Machine 8 gets cl-1 (8 / 7), /prod/web/2 (8 % 3) and team 0 (8 % 4), while datacenter, host
  // and team are the same for all machines.
  return {{"cluster", "cl-" + std::to_string(number / 7)}, {"datacenter", "dc-01"},
          {"folder", "/prod/web/" + std::to_string(number % 3)}, {"host", "vc01"}, {"moid", "vm-" + n},
          {"name", "app-" + n}, {"owner", "team " + std::to_string(number % 4)}, {"team", "ops"}};
}

// The name is shown in the failure message, which is how a failing sequence is told from the
// others.
struct Sequence {
  std::string name;
  std::vector<Parts> points;
};

void Append(std::vector<Parts>& to, const std::vector<Parts>& points) { to.insert(to.end(), points.begin(), points.end()); }

// Builds the inputs for the round trip. Each sequence aims at one way in which a line can resemble
// the line before it, or fail to: where the varying tag sorts, values that are prefixes of one
// another, escapes, line breaks and sheer length.
std::vector<Sequence> Sequences() {
  std::vector<Sequence> sequences;
  const auto add = [&](std::string name, const auto& make) {
    Sequence sequence{std::move(name), {}};
    make(sequence.points);
    sequences.push_back(std::move(sequence));
  };
  add("an instance tag amid shared tags, object after object", [](std::vector<Parts>& points) {
    for (int m = 0; m < 40; ++m) {
      // Two groups for one machine: the second begins with the object's point again, right after
      // an instance line. That makes 3 + 4 lines a machine, and the net group has one field
      // instead of two.
      Append(points, ObjectPoints("virtualmachine", MachineTags(m), "instance", {"scsi0:0", "scsi0:1"}, "disk"));
      Append(points, ObjectPoints("virtualmachine", MachineTags(m), "instance", {"4000", "4001", "4002"}, "net", 1));
    }
  });
  add("the first tag varying", [](std::vector<Parts>& points) {
    for (int m = 0; m < 20; ++m) {
      // The key sorts before cluster, so the text that differs comes ahead of all the shared tags.
      // The values x, xx and xxx each begin with the one before.
      Append(points, ObjectPoints("hostsystem", MachineTags(m), "aaa", {"x", "xx", "xxx", "y"}, "net"));
    }
  });
  add("the last tag varying", [](std::vector<Parts>& points) {
    for (int m = 0; m < 20; ++m) {
      // The key sorts after team, so the shared tags all come first and the line differs only near
      // the end of its tags. vmnic1 is a prefix of vmnic10.
      Append(points, ObjectPoints("hostsystem", MachineTags(m), "zzz", {"vmnic0", "vmnic1", "vmnic10"}, "net"));
    }
  });
  add("the varying tag in place of a tag of the object, the first and the last", [](std::vector<Parts>& points) {
    for (int m = 0; m < 10; ++m) {
      // Varying a key the object already has replaces its value. For machine 3 the name goes from
      // app-3 to app-3x, which only appends a letter, and then to b, which shares nothing.
      Append(points, ObjectPoints("virtualmachine", MachineTags(m), "name", {"app-" + std::to_string(m) + "x", "b"},
                                  "disk"));
      // The cluster is the object's first tag. For machines 0 to 6 the value cl-0 equals the
      // object's own, so varying it changes nothing in the tags; cl-00 is then one byte longer.
      Append(points, ObjectPoints("virtualmachine", MachineTags(m), "cluster", {"cl-0", "cl-00"}, "disk"));
      // The team is the object's last tag, set in turn to the same value, to a shorter one and to
      // a longer one.
      Append(points, ObjectPoints("virtualmachine", MachineTags(m), "team", {"ops", "op", "opsx"}, "disk"));
    }
  });
  add("an empty instance leaves the tag out", [](std::vector<Parts>& points) {
    for (int m = 0; m < 10; ++m) {
      // With an empty value the line carries the object's tags alone. The last two instances
      // therefore have the same tags in a row, after a line that had one more.
      Append(points, ObjectPoints("virtualmachine", MachineTags(m), "instance", {"", "0", "", ""}, "disk"));
    }
  });
  add("no tags, and tags after none", [](std::vector<Parts>& points) {
    for (int m = 0; m < 30; ++m) {
      // No tags at all: the empty instances add none. The object's measurement alternates between
      // 18 letters and 1.
      Append(points, ObjectPoints(m % 2 ? "m" : "longer_measurement", {}, "instance", {"", ""}, "m"));
      // Without instances only the object's own point is made, so a line with eight tags follows
      // lines with none.
      Append(points, ObjectPoints("vm", MachineTags(m), "instance", {}, "vm"));
    }
  });
  add("escaped commas, spaces, equals signs and backslashes in measurements and tags", [](std::vector<Parts>& points) {
    for (int m = 0; m < 20; ++m) {
      const Tags tags = {{"a,b", "c d"},
                         {"dir", "C:\\\\vm\\\\" + std::to_string(m)},
                         {"k=v", "1=2,3 4"},
                         {"name", "app " + std::to_string(m) + ","},
                         {"path", "\\\\,\\ ,\\a"},
                         {"space", " "},
                         {"zlast", "ends with a space "}};
      Append(points, ObjectPoints("cpu load,all", tags, "instance", {"\\\\.\\PhysicalDrive0", "a, b", "c=d"}, "disk\\,x"));
      Append(points, ObjectPoints("m\\ n", tags, "name", {"app " + std::to_string(m) + ", ", "x\\ y"}, "m\\,n"));
      // The varying value is the object's own with a space added, so the two part only at an
      // escape. The instance measurement begins with a comma, which has to be escaped as well.
      Append(points, ObjectPoints("a\\\\,b", tags, "k=v", {"1=2,3 4 ", "\\ "}, ",lead"));
    }
  });
  add("line breaks in measurements, tags and string fields", [](std::vector<Parts>& points) {
    for (int m = 0; m < 30; ++m) {
      // Breaks in measurements and tags are written as escaped spaces, so only those inside string
      // fields reach the line as raw bytes.
      std::vector<Parts> object =
          ObjectPoints("vm\n", {{"host", "vc01"}, {"name", "app\n" + std::to_string(m)}, {"note", "a\r\nb"}},
                       "instance", {"line\nbreak", "0", "1"}, "disk");
      // Three instances make four points, so the indices 0 and 2 exist. Machine 6 gets both of
      // these texts, and the last point of each object gets a text with a line feed right before
      // its closing quote.
      if (m % 3 == 0) object[0].typed["text"] = "first\nsecond";
      if (m % 5 == 1) object[2].typed["text"] = "\n";
      object.back().typed["end"] = "ends in a line feed\n";
      Append(points, object);
    }
  });
  add("lines that do not gain: short tags, or tags that share little", [](std::vector<Parts>& points) {
    for (int m = 0; m < 50; ++m) {
      Append(points, ObjectPoints("disk", {{"instance", std::to_string(m)}}, "i", {"0", "1"}, "d"));
      // The tag that changes from object to object comes first, ahead of the 20 equal bytes of b.
      Append(points, ObjectPoints("vm", {{"a", std::to_string(m)}, {"b", std::string(20, 'b')}}, "c", {"1"}, "vm"));
    }
  });
  add("same tags with values that begin alike", [](std::vector<Parts>& points) {
    for (int m = 0; m < 30; ++m) {
      const std::string long_value(100, 'v');
      // Every value of a begins with the same 100 letters, so lines part in the middle of a value.
      // For machine 3 the endings are 3, none, 1 and 30; for machine 1 the second instance equals
      // the object's own value.
      Append(points, ObjectPoints("vm", {{"a", long_value + std::to_string(m)}, {"b", long_value}}, "a",
                                  {long_value, long_value + "1", long_value + std::to_string(m) + "0"}, "vm"));
    }
  });
  add("many pieces, one line longer than a piece, long shared tag texts", [](std::vector<Parts>& points) {
    for (int m = 0; m < 3000; ++m) {
      Append(points, ObjectPoints("virtualmachine", MachineTags(m), "instance", {"scsi0:0", "scsi0:1"}, "disk"));
      // Placed in the middle of the machines, so that ordinary lines stand both before and after a
      // line of more than three pieces' length.
      if (m == 1500) points.push_back(TextPoint(std::string(3 * kHeldPieceBytes, 'x')));
    }
    // Over 40,000 bytes of tags on each of 201 lines, some 8 million bytes in all. The instances
    // are equal too, so only the first field changes from one instance to the next.
    const Tags long_tags = {{"a", std::string(20000, 'a')}, {"b", std::string(20000, 'b')}};
    Append(points, ObjectPoints("long", long_tags, "instance",
                                std::vector<std::string>(200, std::string(10, 'i')), "long"));
  });
  add("a mixture", [](std::vector<Parts>& points) {
    // The fixed seed makes a failure come up again in the next run of the same build.
    std::mt19937 random(20261221);
    // Two values have a backslash before a line break. They are accepted because the break turns
    // into an escaped space, so the written value does not end in a backslash.
    const std::vector<std::string> values = {"",     "a",      "b c", "d,e",         "f=g", "h\\i", "j\nk",
                                             "\\\n", "\\ x", " ",   "ends\\\r", "long value " + std::string(40, 'l')};
    const std::vector<std::string> keys = {"a", "host", "instance", "name", "z"};
    const auto pick = [&](const std::vector<std::string>& from) { return from[random() % from.size()]; };
    for (int i = 0; i < 400; ++i) {
      Tags tags;
      for (const std::string& key : keys) {
        if (random() % 4 != 0) tags[key] = pick(values);
      }
      std::vector<std::string> instances;
      // None to three instances. An instance may be empty, and the varying key may be one the
      // object has or one left out above.
      for (unsigned n = random() % 4; n > 0; --n) instances.push_back(pick(values));
      std::vector<Parts> object = ObjectPoints(pick({"vm", "disk", "m,n", "a b", "m\n", "a\\,b"}), tags, pick(keys),
                                               instances, pick({"vm", "net", ""}));
      if (random() % 5 == 0) object[random() % object.size()].typed["s"] = pick(values);
      Append(points, object);
    }
  });
  return sequences;
}

std::string Joined(const std::vector<std::string>& lines) {
  std::string joined;
  for (const std::string& line : lines) joined += line;
  return joined;
}

// Every sequence of lines comes back byte for byte as rendered, through each way of handing them over: line
// by line, in runs (each bounded unless it is one line, their counts right), and in write batches.
TEST(HeldLines, EachSequenceOfLinesComesBackAsRendered) {
  for (const Sequence& sequence : Sequences()) {
    // A fresh HeldLines for each state: sealed, or with its last lines still in the open piece.
    for (const bool sealed : {false, true}) {
      SCOPED_TRACE(sequence.name + (sealed ? ", sealed" : ", open"));
      HeldLines held;
      std::vector<std::string> expected;
      for (const Parts& point : sequence.points) {
        ASSERT_TRUE(held.Add(point.View(), kRenderer).ok());
        expected.push_back(point.Line());
      }
      if (sealed) held.Seal();
      ASSERT_EQ(held.size(), expected.size());
      EXPECT_EQ(Replayed(held), expected);

      std::string runs;
      std::size_t run_lines = 0;
      const Status ran = held.ForEachRun([&](const LineRun& run) {
        std::size_t lines = 0;
        std::size_t last = 0;
        run.EachLine([&](std::string_view line) {
          ++lines;
          last = line.size();
        });
        EXPECT_EQ(lines, run.count);
        // A run may pass the bound only by its last line. A run of one long line gives 0 here, so
        // it passes whatever its length.
        EXPECT_LT(run.text.size() - last, kHeldRunBytes);
        runs += run.text;
        run_lines += run.count;
      });
      ASSERT_TRUE(ran.ok()) << ran.error().message();
      EXPECT_EQ(runs, Joined(expected));
      EXPECT_EQ(run_lines, expected.size());

      // The second limits are small enough to cut batches inside runs, and some lines are longer
      // than 1000 bytes, so that batches of a single oversized line occur too.
      for (const WriteLimits limits : {WriteLimits{5000, kMaxWriteBytes}, WriteLimits{7, 1000}}) {
        BatchPieces pieces("db", "s", limits);
        std::string written;
        std::size_t written_lines = 0;
        const auto take = [&](const Batch& batch) {
          EXPECT_TRUE(batch.size() <= limits.points && (batch.size() == 1 || batch.lines().size() <= limits.bytes))
              << batch.size() << " lines, " << batch.lines().size() << " bytes";
          written += batch.lines();
          written_lines += batch.size();
        };
        const Status added = pieces.AddHeld(held, take);
        ASSERT_TRUE(added.ok()) << added.error().message();
        // AddHeld hands over only the batches that filled up; the lines of the last one stay in
        // current() and would be missing from the comparison without this call.
        take(pieces.current());
        EXPECT_EQ(written, Joined(expected)) << limits.points << " lines a batch";
        EXPECT_EQ(written_lines, expected.size());
      }
    }
  }
}

// The instance lines of an object hold only the tags they do not share with the line before them: a piece
// then holds far more lines than its bytes would take, up to the bound of its run.
TEST(HeldLines, LinesThatShareTheirTagsTakeLittleOfAPiece) {
  HeldLines held;
  Tags tags;
  // 250 times the key's first letter, so these four tags alone give each line over 1000 bytes.
  for (const char* key : {"cluster", "folder", "host", "owner"}) tags[key] = std::string(250, *key);
  for (int m = 0; m < 300; ++m) {
    tags["name"] = "app-" + std::to_string(m);
    for (const Parts& point : ObjectPoints("virtualmachine", tags, "instance", {"0", "1", "2", "3", "4"}, "disk")) {
      ASSERT_TRUE(held.Add(point.View(), kRenderer).ok());
    }
  }
  held.Seal();
  std::vector<std::size_t> runs;
  ASSERT_TRUE(held.ForEachRun([&](const LineRun& run) { runs.push_back(run.text.size()); }).ok());
  // With a second run present, the first one ended at its bound and not because the lines ran out,
  // which the two checks below rely on.
  ASSERT_GT(runs.size(), 1u);
  EXPECT_GT(runs.front(), 3 * kHeldPieceBytes);
  // A run can pass the bound by its last line. The lines here take about 1,100 bytes, so 2000
  // leaves room for one but not for two.
  EXPECT_LT(runs.front(), kHeldRunBytes + 2000);
}

// Every line comes back as a Point of the same parts renders it, and in order, across many pieces, the one
// still open included; a line break inside a string field (first in a piece, amid other lines, last in its
// text) does not split its line, nor does a line longer than a piece.
TEST(HeldLines, ReplaysEveryLineAsRenderedInOrder) {
  for (const bool sealed : {true, false}) {
    HeldLines held;
    std::vector<std::string> expected;
    // A failed ASSERT leaves only this lambda; the loop around it goes on, and the comparison of
    // sizes then shows the missing line.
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
    // Counts lines, not line feeds: 5004 were added, although three of the texts carry a line feed
    // of their own.
    EXPECT_EQ(held.size(), expected.size());
    EXPECT_EQ(Replayed(held), expected) << (sealed ? "sealed" : "open");
  }
}

// A point that cannot be written leaves nothing held: the lines around it replay as if it never came.
TEST(HeldLines, APointThatFailsHoldsNothing) {
  HeldLines held;
  ASSERT_TRUE(held.Add(MachinePoint(1).View(), kRenderer).ok());
  // The refused point stands between two good ones, so the check covers the line added after it,
  // which must not build on anything left from the refused one.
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
  // Multiplying the held bytes instead of dividing the text avoids rounding: the lines must take
  // less than a fifth of their length.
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
  // The first line is sealed and the second still open, so the replay has to cross from one to the
  // other.
  const std::vector<std::string> lines = Replayed(held);
  ASSERT_EQ(lines.size(), 2u);
  // The space after the name belongs to the search: name is the last tag, so the space marks its
  // end, and app-1 cannot match app-10.
  EXPECT_TRUE(lines[0].find("name=app-1 ") != std::string::npos) << lines[0];
  EXPECT_TRUE(lines[1].find("name=app-2 ") != std::string::npos) << lines[1];
}

}  // namespace
}  // namespace vcharvest::influx
