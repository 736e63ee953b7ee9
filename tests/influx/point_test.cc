/*
 * Checks how points become text: the escaping and order of a line's elements, the refusals with
 * their exact messages, and the time stamp at each precision. Most tables go through Line or
 * TypedLine to BothWays, which makes the line from a Point and twice more straight from its parts,
 * so one expected text covers all three paths. An error is returned as text in place of a line,
 * which lets a table list accepted and refused points together. The TagSet tests hold a set with
 * one varying tag against plain Tags, and the Batch tests cover joined lines and the write
 * parameters.
 */
#include "influx/point.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <vector>

namespace vcharvest::influx {
namespace {

constexpr std::int64_t kSecond = 1000000000;

// The point's line at second precision, or the creation error's text.
std::string Rendered(const Result<Point>& point) {
  // The prefix lets a table hold a line or a failure in the same column.
  if (!point.ok()) return "error: " + point.error().message();
  std::string line;
  LineRenderer("s").Append(*point, line);
  return line;
}

// The line written from the point's parts without a Point, after a line the buffer held already, or the
// error's text; a failure leaves the buffer as it was, a success tells the length of the Point's series key.
// The integer fields' keys come with their escaped forms (EscapeFieldKey) when `escaped_keys`.
std::string RenderedFromParts(std::string_view measurement, const Tags& tags, const Fields& fields,
                              const TypedFields& typed, std::int64_t unix_nanos, bool escaped_keys) {
  const TagSet set(tags);
  std::vector<std::string> escaped;
  // With room reserved for all of them, push_back never moves the strings already stored, so a
  // field that refers to its escaped form keeps a valid reference.
  escaped.reserve(fields.size());
  std::vector<IntegerField> integers;
  for (const auto& [key, value] : fields) {
    escaped.push_back(escaped_keys ? EscapeFieldKey(key) : "");
    integers.push_back({key, value, escaped.back()});
  }
  // The buffer starts out non-empty so that two mistakes would show: a failed line that leaves
  // bytes behind, and a good one that overwrites what was there.
  const std::string before = "earlier 1i 1\n";
  std::string out = before;
  const Result<std::size_t> written =
      LineRenderer("s").Append(PointParts{measurement, set, integers, typed, unix_nanos}, out);
  if (!written.ok()) {
    EXPECT_EQ(out, before) << "a failed line left bytes behind";
    return "error: " + written.error().message();
  }
  EXPECT_EQ(out.substr(0, before.size()), before);
  // The length returned is that of the escaped measurement and tags, without fields or time: 12
  // for cpu,host=vc1 usage=5i. The Point is made from the same TagSet to compare with, and is read
  // only if it was created.
  const Result<Point> point = Point::CreateWithTagSet(measurement, set, fields, typed, unix_nanos);
  EXPECT_TRUE(point.ok() && *written == point->series_key().size()) << *written << " for the series key length";
  return out.substr(before.size());
}

// The point's line or error, the same whether written from a Point or straight from its parts, with the
// field keys escaped as the line is written or given escaped beforehand.
std::string BothWays(std::string_view measurement, const Tags& tags, const Fields& fields, const TypedFields& typed,
                     std::int64_t unix_nanos) {
  // The line through a Point is the reference and also the result. A difference on another path
  // fails here, even if the caller's expected text matches.
  const std::string line = Rendered(Point::Create(measurement, tags, fields, typed, unix_nanos));
  EXPECT_EQ(RenderedFromParts(measurement, tags, fields, typed, unix_nanos, false), line) << "from its parts";
  EXPECT_EQ(RenderedFromParts(measurement, tags, fields, typed, unix_nanos, true), line)
      << "from its parts, the field keys escaped beforehand";
  return line;
}

// The default time is a whole number of seconds, so most expected lines end in 1700000000.
std::string Line(std::string_view measurement, const Tags& tags, const Fields& fields,
                 std::int64_t unix_nanos = 1700000000 * kSecond) {
  return BothWays(measurement, tags, fields, {}, unix_nanos);
}

// The elements differ in what they escape: a measurement its commas and spaces, a tag also its
// equals signs, a field key its quotes as well.
TEST(PointTest, EscapesEachElementByItsOwnRule) {
  struct Case {
    const char* name;
    std::string measurement;
    Tags tags;
    Fields fields;
    std::string line;
  };
  // The texts are C++ literals, so two backslashes stand for one. A measurement that already holds
  // \, keeps it, while the same bytes in a tag value gain a second backslash. A line break becomes
  // an escaped space, and CR LF becomes two of them. In a measurement, a backslash right before
  // the break serves as the escape of that space, so no second one is added.
  const Case cases[] = {
      {"plain", "cpu", {{"host", "vc1"}}, {{"usage", 5}}, "cpu,host=vc1 usage=5i 1700000000\n"},
      {"measurement: comma and space only", "a,b c=d\"e", {}, {{"f", 1}}, "a\\,b\\ c=d\"e f=1i 1700000000\n"},
      {"measurement: existing backslash kept single", "a\\,b\\ c", {}, {{"f", 1}},
       "a\\,b\\ c f=1i 1700000000\n"},
      {"measurement: other backslashes untouched", "a\\b\\\\c", {}, {{"f", 1}}, "a\\b\\\\c f=1i 1700000000\n"},
      {"tag key and value: comma, space, equals", "m", {{"k,e y=\"", "v,a l=\""}}, {{"f", 1}},
       "m,k\\,e\\ y\\=\"=v\\,a\\ l\\=\" f=1i 1700000000\n"},
      {"tag value: backslash added after an existing one", "m", {{"name", "a\\,b"}}, {{"f", 1}},
       "m,name=a\\\\,b f=1i 1700000000\n"},
      {"vm name with spaces, commas, equals", "virtualmachine", {{"name", "web 01, db=primary"}}, {{"f", 1}},
       "virtualmachine,name=web\\ 01\\,\\ db\\=primary f=1i 1700000000\n"},
      {"field key: comma, quote, space, equals", "m", {}, {{"f,i \"e=", 1}}, "m f\\,i\\ \\\"e\\==1i 1700000000\n"},
      {"non-ASCII bytes unchanged", "größe", {{"ort", "Zürich"}}, {{"wert", 1}},
       "größe,ort=Zürich wert=1i 1700000000\n"},
      {"line feed in measurement", "a\nb", {}, {{"f", 1}}, "a\\ b f=1i 1700000000\n"},
      {"line feed after a backslash in measurement", "a\\\nb", {}, {{"f", 1}}, "a\\ b f=1i 1700000000\n"},
      {"carriage return and line feed in tag value", "m", {{"name", "x\r\ny"}}, {{"f", 1}},
       "m,name=x\\ \\ y f=1i 1700000000\n"},
      {"line feed in tag key", "m", {{"na\nme", "x"}}, {{"f", 1}}, "m,na\\ me=x f=1i 1700000000\n"},
      {"carriage return in field key", "m", {}, {{"a\rb", 1}}, "m a\\ b=1i 1700000000\n"},
      {"empty measurement passes", "", {{"t", "v"}}, {{"f", 1}}, ",t=v f=1i 1700000000\n"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Line(c.measurement, c.tags, c.fields), c.line) << c.name;
  }
}

TEST(PointTest, OrdersTagsAndFieldsByteWiseAndLeavesOutEmptyTagValues) {
  struct Case {
    const char* name;
    Tags tags;
    Fields fields;
    std::string line;
  };
  // Keys compare as unsigned bytes: B (0x42) comes before a (0x61), and é, which starts with 0xC3,
  // after z. A key that is a prefix of another goes first, so cpu_usage precedes
  // cpu_usage_average. When all tags are empty, the measurement is followed directly by the space
  // before the fields.
  const Case cases[] = {
      {"prefix first, capitals before small letters",
       {{"b", "3"}, {"ab", "2"}, {"a", "1"}, {"B", "4"}},
       {{"f", 1}},
       "m,B=4,a=1,ab=2,b=3 f=1i 1700000000\n"},
      {"non-ASCII keys after ASCII ones", {{"\xC3\xA9", "1"}, {"z", "2"}}, {{"f", 1}},
       "m,z=2,\xC3\xA9=1 f=1i 1700000000\n"},
      {"empty tag values left out, key included",
       {{"cluster", ""}, {"host", "vc1"}, {"name", ""}},
       {{"f", 1}},
       "m,host=vc1 f=1i 1700000000\n"},
      {"all tags empty", {{"name", ""}}, {{"f", 1}}, "m f=1i 1700000000\n"},
      {"fields sorted, prefix first",
       {},
       {{"mem_usage", 3}, {"cpu_usage_average", 2}, {"cpu_usage", 1}},
       "m cpu_usage=1i,cpu_usage_average=2i,mem_usage=3i 1700000000\n"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Line("m", c.tags, c.fields), c.line) << c.name;
  }
}

TEST(PointTest, WritesIntegersInDecimalWithTheLetterI) {
  struct Case {
    std::int64_t value;
    std::string line;
  };
  // The smallest value has no positive counterpart in 64 bits, so code that negated it before
  // writing the digits would overflow. 10 and -10 check that a trailing zero is kept.
  const Case cases[] = {
      {-1, "m f=-1i 1700000000\n"},
      {0, "m f=0i 1700000000\n"},
      {7, "m f=7i 1700000000\n"},
      {10, "m f=10i 1700000000\n"},
      {-10, "m f=-10i 1700000000\n"},
      {1234567890123, "m f=1234567890123i 1700000000\n"},
      {std::numeric_limits<std::int64_t>::max(), "m f=9223372036854775807i 1700000000\n"},
      {std::numeric_limits<std::int64_t>::min(), "m f=-9223372036854775808i 1700000000\n"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Line("m", {}, {{"f", c.value}}), c.line) << c.value;
  }
}

// The rendered line of a point with both field sets, or the creation error's text.
std::string TypedLine(const Fields& fields, const TypedFields& typed, std::string_view measurement = "m") {
  // No tags, so the text between measurement and fields is a single space and the expected lines
  // show only what the fields do.
  return BothWays(measurement, {}, fields, typed, 1700000000 * kSecond);
}

TEST(PointTest, WritesEveryFieldKindInOneByteWiseOrder) {
  struct Case {
    const char* name;
    Fields fields;
    TypedFields typed;
    std::string line;
  };
  // The letter i alone marks an integer, so the float 3.0 is written as 3 and the integer -7 as
  // -7i. Inside a string only quotes and backslashes are escaped; a line feed stays as it is,
  // unlike in a tag, where it becomes a space. The integer fields b and d fall between the typed
  // a, c and e, which shows that the two sets are merged and not written one after the other.
  const Case cases[] = {
      {"a float in its shortest exact form", {}, {{"f", 0.1}}, "m f=0.1 1700000000\n"},
      {"a whole float without the letter i", {}, {{"f", 3.0}}, "m f=3 1700000000\n"},
      {"a large float", {}, {{"f", 1.5e300}}, "m f=1.5e+300 1700000000\n"},
      {"a negative float", {}, {{"f", -2.25}}, "m f=-2.25 1700000000\n"},
      {"booleans", {}, {{"a", true}, {"b", false}}, "m a=true,b=false 1700000000\n"},
      {"a string", {}, {{"s", std::string("poweredOn")}}, "m s=\"poweredOn\" 1700000000\n"},
      {"quotes and backslashes escaped, other characters kept", {},
       {{"s", std::string("a \"b\" \\c, d=e\nf")}}, "m s=\"a \\\"b\\\" \\\\c, d=e\nf\" 1700000000\n"},
      {"an empty string", {}, {{"s", std::string()}}, "m s=\"\" 1700000000\n"},
      {"an integer among them", {}, {{"i", std::int64_t{-7}}}, "m i=-7i 1700000000\n"},
      {"both sets merged by key", {{"b", 2}, {"d", 4}}, {{"a", 0.5}, {"c", true}, {"e", std::string("x")}},
       "m a=0.5,b=2i,c=true,d=4i,e=\"x\" 1700000000\n"},
      {"typed fields alone", {}, {{"z", false}}, "m z=false 1700000000\n"},
      {"field keys escaped as ever", {}, {{"a b", true}}, "m a\\ b=true 1700000000\n"},
  };
  for (const Case& c : cases) EXPECT_EQ(TypedLine(c.fields, c.typed), c.line) << c.name;
}

TEST(PointTest, RefusesTypedFieldsTheServerCannotStore) {
  // Each set holds the key once; the clash appears only when the two are merged. Neither value
  // wins, the point is refused.
  EXPECT_EQ(TypedLine({{"f", 1}}, {{"f", true}}), "error: field key given twice: \"f\"");
  // The line protocol has no form for NaN or an infinity. The message names the field and the
  // value with its sign.
  EXPECT_EQ(TypedLine({}, {{"f", std::numeric_limits<double>::quiet_NaN()}}), "error: field f: nan is not a finite number");
  EXPECT_EQ(TypedLine({}, {{"f", -std::numeric_limits<double>::infinity()}}),
            "error: field f: -inf is not a finite number");
  EXPECT_EQ(TypedLine({}, {}), "error: point without fields is unsupported");
  EXPECT_EQ(TypedLine({}, {{"", true}}), "error: all fields must have non-empty names");
  // Such a backslash would stand right before the equals sign and escape it, so key and value
  // would run together.
  EXPECT_EQ(TypedLine({}, {{"k\\", true}}), "error: field key ends in a backslash, which the line protocol cannot carry: \"k\\\"");
  // The field checks come before the key length's.
  EXPECT_EQ(TypedLine({}, {{"f", std::numeric_limits<double>::infinity()}}, std::string(65536, 'm')),
            "error: field f: inf is not a finite number");
}

TEST(PointTest, ValidatesInOrderWithExactTexts) {
  const std::int64_t ok_time = 0;
  // One above the highest time accepted, 9223372036854775806.
  const std::int64_t bad_time = std::numeric_limits<std::int64_t>::max();
  // One byte over the longest series key accepted, 65535.
  const std::string long_measurement(65536, 'm');
  const std::string range = "time outside range -9223372036854775806 - 9223372036854775806";
  struct Case {
    const char* name;
    std::string measurement;
    Tags tags;
    Fields fields;
    std::int64_t time;
    std::string result;
  };
  // Most of these points break more than one rule, and the expected text fixes which is reported:
  // missing fields, then the time, then empty field names, then the key length, then a trailing
  // backslash. The length is that of the escaped text: 65534 letters and a comma make 65535 bytes,
  // but the comma's backslash brings them to 65536. Tags count with their separators, so 65530
  // letters and ,k=vvvv give 65537. The last case has exactly 65535 and passes, as its empty tag
  // adds nothing.
  const Case cases[] = {
      {"no fields before bad time", long_measurement, {}, {}, bad_time, "error: point without fields is unsupported"},
      {"bad time before empty field name", long_measurement, {}, {{"", 1}}, bad_time, "error: " + range},
      {"empty field name before key length", long_measurement, {}, {{"", 1}, {"f", 2}}, ok_time,
       "error: all fields must have non-empty names"},
      {"key length", long_measurement, {}, {{"f", 1}}, ok_time, "error: max key length exceeded: 65536 > 65535"},
      {"key length counts escapes", std::string(65534, 'm') + ",", {}, {{"f", 1}}, ok_time,
       "error: max key length exceeded: 65536 > 65535"},
      {"key length counts tags", std::string(65530, 'm'), {{"k", "vvvv"}}, {{"f", 1}}, ok_time,
       "error: max key length exceeded: 65537 > 65535"},
      {"trailing backslash after key length", std::string(65536, 'm') + "\\", {}, {{"f", 1}}, ok_time,
       "error: max key length exceeded: 65537 > 65535"},
      {"key length ignores empty tags", std::string(65535, 'm'), {{"k", ""}}, {{"f", 1}}, ok_time,
       std::string(65535, 'm') + " f=1i 0\n"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Line(c.measurement, c.tags, c.fields, c.time), c.result) << c.name;
  }
}

TEST(PointTest, RefusesAnElementEndingInABackslash) {
  // Shared by the four messages, which differ in the kind of element before it and in the element
  // itself, quoted unescaped after it.
  const std::string tail = " ends in a backslash, which the line protocol cannot carry: ";
  struct Case {
    const char* name;
    std::string measurement;
    Tags tags;
    Fields fields;
    std::string result;
  };
  // A backslash at the end would escape the separator that follows the element. Two of them are
  // refused just like one. A tag with an empty value is dropped before its key is looked at. A
  // backslash before a line break passes, because the break is written as an escaped space and so
  // the element ends in a space.
  const Case cases[] = {
      {"measurement", "cpu\\", {{"k", "v"}}, {{"f", 1}}, "error: measurement" + tail + "\"cpu\\\""},
      {"tag key", "m", {{"a", "1"}, {"k\\", "v"}}, {{"f", 1}}, "error: tag key" + tail + "\"k\\\""},
      {"tag value", "m", {{"name", "web\\\\"}}, {{"f", 1}}, "error: tag value" + tail + "\"web\\\\\""},
      {"field key", "m", {}, {{"a", 1}, {"f\\", 2}}, "error: field key" + tail + "\"f\\\""},
      {"tag with empty value is left out, so passes", "m", {{"k\\", ""}}, {{"f", 1}}, "m f=1i 1700000000\n"},
      {"backslash before a line break", "m", {{"name", "a\\\n"}}, {{"f", 1}}, "m,name=a\\\\  f=1i 1700000000\n"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Line(c.measurement, c.tags, c.fields), c.result) << c.name;
  }
}

// A TagSet gives each point the line (or the failure) that the same tags as Tags give, whatever order the
// tags were set in and whichever tag varies.
TEST(TagSetTest, MakesTheSameLinesAndFailuresAsTheTagsItHolds) {
  // A list of these keeps the order of the calls and repeated keys, both of which a Tags map would
  // lose.
  struct Tag {
    std::string key;
    std::string value;
  };
  struct Case {
    const char* name;
    std::vector<Tag> set;  // in this order
    // Applied after the whole set, through Vary; without a value, Vary is not called.
    std::optional<Tag> varying;
  };
  // Where several tags are bad, the failure has to name the first in key order, varying or not:
  // esx comes before instance, and instance before name. A bad tag that is replaced, removed or
  // empty at the end must not fail the point.
  const Case cases[] = {
      {"none", {}, std::nullopt},
      {"in key order", {{"cluster", "c 1"}, {"host", "vc"}, {"name", "web,01"}}, std::nullopt},
      {"out of order", {{"name", "web=01"}, {"host", "vc"}, {"cluster", "c1"}, {"esx", "e\\ 1"}}, std::nullopt},
      {"set again replaces", {{"host", "a"}, {"name", "n"}, {"host", "b"}, {"name", "m"}}, std::nullopt},
      {"empty value removes", {{"host", "a"}, {"name", "n"}, {"host", ""}, {"zone", ""}}, std::nullopt},
      {"line breaks and non-ASCII", {{"folder", "/pr\nod\r/\xc3\xa9t\xc3\xa9"}, {"owner", "Zo\xc3\xab"}}, std::nullopt},
      {"varying in the middle", {{"host", "vc"}, {"name", "n"}, {"moid", "vm-1"}}, Tag{"instance", "vmnic 0"}},
      {"varying first", {{"host", "vc"}, {"name", "n"}}, Tag{"a", "1"}},
      {"varying last", {{"host", "vc"}, {"name", "n"}}, Tag{"zone", "z,1"}},
      {"varying alone", {}, Tag{"instance", "0"}},
      {"varying replaces", {{"host", "vc"}, {"instance", "old"}, {"name", "n"}}, Tag{"instance", "new"}},
      {"varying empty removes", {{"host", "vc"}, {"instance", "old"}, {"name", "n"}}, Tag{"instance", ""}},
      {"varying empty, none to remove", {{"host", "vc"}}, Tag{"instance", ""}},
      {"bad tag before the varying one", {{"esx", "e\\"}, {"name", "n\\"}}, Tag{"instance", "i\\"}},
      {"bad varying tag first in key order", {{"name", "n\\"}}, Tag{"instance", "i\\"}},
      {"bad key", {{"k\\", "v"}, {"name", "n"}}, Tag{"instance", "i"}},
      {"bad tag replaced by the varying one", {{"instance", "i\\"}, {"name", "n"}}, Tag{"instance", "ok"}},
      {"bad tag removed", {{"esx", "e\\"}, {"esx", ""}, {"name", "n"}}, std::nullopt},
      {"bad tag with empty value is left out", {{"k\\", ""}}, Tag{"instance", "i"}},
  };
  const Fields fields = {{"f", 1}};
  for (const Case& c : cases) {
    Tags tags;
    TagSet set;
    for (const Tag& tag : c.set) {
      // The plain map takes the same steps as the set, so a later value replaces an earlier one in
      // both.
      tags.insert_or_assign(tag.key, tag.value);
      set.Set(tag.key, tag.value);
    }
    if (c.varying) {
      tags.insert_or_assign(c.varying->key, c.varying->value);
      set.Vary(c.varying->key, c.varying->value);
    }
    // Done once all tags are in, because an empty value also removes what was set before: host set
    // to a and then to nothing has to be absent. ToTags leaves such tags out, so the map must as
    // well to compare equal.
    std::erase_if(tags, [](const auto& tag) { return tag.second.empty(); });
    // Compares lines or error texts alike, so a set that fails has to fail with the same message
    // as the map.
    EXPECT_EQ(Rendered(Point::CreateWithTagSet("m", set, fields, {}, 1700000000 * kSecond)), Line("m", tags, fields))
        << c.name;
    EXPECT_EQ(set.ToTags(), tags) << c.name;
    // The runs of its text: the varying tag's own text between those of the others, which come first when
    // none varies.
    const TagSet::TextRuns runs = set.Text();
    const std::string text = std::string(runs.before) + std::string(runs.varying) + std::string(runs.after);
    // Only a point that could be made has a series key to compare; the cases with bad tags skip
    // this check.
    if (const Result<Point> point = Point::CreateWithTagSet("m", set, fields, {}, 0); point.ok()) {
      EXPECT_EQ("m" + text, point->series_key()) << c.name;
    }
    // In a set holding just this tag and varying none, the whole text is in the first run, which
    // gives the expected text of the varying tag. An empty value gives an empty run on both sides.
    const TagSet varying_alone(c.varying ? Tags{{c.varying->key, c.varying->value}} : Tags{});
    EXPECT_EQ(runs.varying, varying_alone.Text().before) << c.name;
    if (!c.varying) {
      EXPECT_EQ(runs.after, "") << c.name;
    }
  }
}

TEST(TagSetTest, VaryingOneTagKeepsTheOthersUntilSetOrCleared) {
  TagSet set(Tags{{"host", "vc 1"}, {"name", "web"}});
  // Holds the set by reference, so each call renders the state left by the calls before it.
  const auto line = [&set] { return Rendered(Point::CreateWithTagSet("net", set, {{"rx", 1}}, {}, 1700000000 * kSecond)); };
  set.Vary("instance", "vmnic0");
  EXPECT_EQ(line(), "net,host=vc\\ 1,instance=vmnic0,name=web rx=1i 1700000000\n");
  // A second Vary replaces the first. The fixed tags stay, so the line has one instance tag and
  // not two.
  set.Vary("instance", "vmnic 1");
  EXPECT_EQ(line(), "net,host=vc\\ 1,instance=vmnic\\ 1,name=web rx=1i 1700000000\n");
  // Set drops the varying tag: instance is missing from the next line until Vary is called again.
  set.Set("moid", "vm-7");
  EXPECT_EQ(line(), "net,host=vc\\ 1,moid=vm-7,name=web rx=1i 1700000000\n");
  set.Vary("instance", "2");
  EXPECT_EQ(line(), "net,host=vc\\ 1,instance=2,moid=vm-7,name=web rx=1i 1700000000\n");
  // Another key takes the place of the varying tag, so instance goes when a comes.
  set.Vary("a", "1");
  EXPECT_EQ(line(), "net,a=1,host=vc\\ 1,moid=vm-7,name=web rx=1i 1700000000\n");
  set.ClearVarying();
  EXPECT_EQ(line(), "net,host=vc\\ 1,moid=vm-7,name=web rx=1i 1700000000\n");
  // A varying key that the set already has takes the place of its value: the line shows db, and
  // web is not written beside it.
  set.Vary("name", "db");
  EXPECT_EQ(line(), "net,host=vc\\ 1,moid=vm-7,name=db rx=1i 1700000000\n");
  // Clear removes the varying tag along with the fixed ones, so the line is left with no tags.
  set.Clear();
  EXPECT_EQ(line(), "net rx=1i 1700000000\n");
  set.Set("name", "db");
  EXPECT_EQ(line(), "net,name=db rx=1i 1700000000\n");
}

// The server drops a line that starts with "#" as a comment: such a point is refused, not lost in silence.
TEST(PointTest, RefusesAMeasurementThatWouldMakeTheLineAComment) {
  const std::string comment = "error: measurement begins with \"#\", which InfluxDB reads as a comment: ";
  struct Case {
    const char* name;
    std::string measurement;
    std::string result;
  };
  // Only the first byte of the finished line counts. A space before the hash is written with a
  // backslash, so the line then starts with that backslash. The hashes in the tag value and field
  // key, present in each case, never come first and are kept. A measurement that breaks both rules
  // gets the message about the backslash.
  const Case cases[] = {
      {"hash first", "#cpu", comment + "\"#cpu\""},
      {"hash alone", "#", comment + "\"#\""},
      {"hash after a space, which is escaped", " #cpu", "\\ #cpu,k=#v #f=1i 1700000000\n"},
      {"hash inside", "cpu#1", "cpu#1,k=#v #f=1i 1700000000\n"},
      {"trailing backslash is named first", "#cpu\\", "error: measurement ends in a backslash, which the line "
                                                      "protocol cannot carry: \"#cpu\\\""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Line(c.measurement, {{"k", "#v"}}, {{"#f", 1}}), c.result) << c.name;
  }
}

TEST(PointTest, AcceptsTimesWithinTheRangeOnly) {
  const std::string range = "error: time outside range -9223372036854775806 - 9223372036854775806";
  struct Case {
    std::int64_t time;
    std::string result;
  };
  // The range is the same on both sides of zero and narrower than 64 bits: the two lowest values
  // and the highest one are refused. The limits themselves pass and lose their fraction of a
  // second, giving 9223372036 with either sign.
  const Case cases[] = {
      {-9223372036854775806, "m f=1i -9223372036\n"},
      {9223372036854775806, "m f=1i 9223372036\n"},
      {-9223372036854775807, range},
      {std::numeric_limits<std::int64_t>::min(), range},
      {std::numeric_limits<std::int64_t>::max(), range},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Line("m", {}, {{"f", 1}}, c.time), c.result) << c.time;
  }
}

TEST(PointTest, KeepsSeriesKeyAndFieldSetApart) {
  Result<Point> point = Point::Create("cpu", {{"host", "a b"}}, {{"idle", -1}, {"used", 5}}, 42);
  ASSERT_TRUE(point.ok()) << point.error().message();
  // The series key is kept already escaped and the field set without its leading space. The time
  // stays at the full 42 ns, since precision is applied only when a line is rendered.
  EXPECT_EQ(point->series_key(), "cpu,host=a\\ b");
  EXPECT_EQ(point->field_set(), "idle=-1i,used=5i");
  EXPECT_EQ(point->unix_nanos(), 42);
}

// Makes a point with no tags and one fixed field, so that only name and time vary in the batch and
// renderer tests. Callers pass valid names and times, as the value is taken out even after a
// failed check.
Point MakePoint(std::string_view measurement, std::int64_t unix_nanos) {
  Result<Point> point = Point::Create(measurement, {}, {{"f", 1}}, unix_nanos);
  EXPECT_TRUE(point.ok()) << point.error().message();
  return std::move(point).value();
}

TEST(BatchTest, TruncatesTimeStampsTowardZeroAtItsPrecision) {
  struct Case {
    std::string precision;
    std::int64_t time;
    std::string stamp;
  };
  // Truncation differs from rounding down only below zero: -1.5 s gives -1 and not -2, and -1 ns
  // gives 0. Just short of a full unit still counts as the lower one, so 7199 s is 1 hour. Both n
  // and ns leave the time as it is.
  const Case cases[] = {
      {"s", 1 * kSecond, "1"},
      {"s", 2 * kSecond - 1, "1"},
      {"s", kSecond - 1, "0"},
      {"s", -1, "0"},
      {"s", -(kSecond + kSecond / 2), "-1"},
      {"ms", 1234567891, "1234"},
      {"u", 1234567891, "1234567"},
      {"n", 1234567891, "1234567891"},
      {"ns", 1234567891, "1234567891"},
      {"m", 125 * kSecond, "2"},
      {"h", 7199 * kSecond, "1"},
  };
  for (const Case& c : cases) {
    std::string line;
    LineRenderer(c.precision).Append(MakePoint("m", c.time), line);
    EXPECT_EQ(line, "m f=1i " + c.stamp + "\n") << c.precision << " " << c.time;
  }
}

TEST(BatchTest, HoldsThePointsLinesInOrderEachEndingInALineFeed) {
  Batch batch("stats", "s");
  batch.Add(MakePoint("b", 1700000000 * kSecond));
  // Out of name order on purpose, and with a time 1 ns short of the next second: the batch neither
  // sorts its points nor rounds the stamp up.
  batch.Add(MakePoint("a", 1700000000 * kSecond + 999999999));
  batch.Add(MakePoint("c", 1700000001 * kSecond));
  EXPECT_EQ(batch.lines(), "b f=1i 1700000000\na f=1i 1700000000\nc f=1i 1700000001\n");
  EXPECT_EQ(batch.size(), 3u);
}

TEST(LineRendererTest, AppendsToWhatTheBufferHolds) {
  // The bytes already there do not end in a line feed, which shows that nothing is put between
  // them and the new line.
  std::string out = "kept|";
  LineRenderer("s").Append(MakePoint("b", 1700000000 * kSecond), out);
  EXPECT_EQ(out, "kept|b f=1i 1700000000\n");
}

TEST(BatchTest, AnEmptyBatchHasAnEmptyBody) {
  Batch batch("stats", "s");
  EXPECT_EQ(batch.lines(), "");
  EXPECT_EQ(batch.size(), 0u);
}

TEST(BatchTest, CarriesTheWriteParameters) {
  Batch batch("stats", "s");
  EXPECT_EQ(batch.database(), "stats");
  EXPECT_EQ(batch.precision(), "s");
  EXPECT_TRUE(batch.precision_known());
  // A precision that is not known does not keep a batch or renderer from being made;
  // precision_known is how a caller finds out.
  EXPECT_FALSE(Batch("stats", "sec").precision_known());
  EXPECT_FALSE(LineRenderer("sec").precision_known());
}

}  // namespace
}  // namespace vcharvest::influx
