// Line-protocol points and batches. The input describes points, separated by byte 0x1e; a point is up to
// three sections separated by 0x1d: measurement and tags, fields, time. In a section the elements are
// separated by 0x1f: the measurement, then tag keys and values in turn; field keys and values in turn
// (a value in decimal; other text counts as its length); the time in nanoseconds, in decimal.
// Every point that Create accepts goes into one batch at precision "s". Properties:
// - a refused point gets the first documented fault that applies, in the documented order;
// - the body has exactly one line per point, each ending in a line feed;
// - each line splits at the spaces that no backslash precedes (as the server reads it) into exactly three
//   parts: series key, field set and the time in whole seconds, truncated toward zero;
// - the series key splits at unescaped commas into the measurement and one key=value pair per tag with a
//   non-empty value, in ascending key order; the field set into one key=<value>i pair per field; every
//   escaped element reads back as the original (a line break becomes a space), the measurement where it
//   holds no backslash of its own.
#include <charconv>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "fuzz/check.h"
#include "influx/point.h"

namespace vcharvest::fuzz {
namespace {

struct PointInput {
  std::string measurement;
  influx::Tags tags;
  influx::Fields fields;
  std::int64_t unix_nanos = 0;
};

std::vector<std::string_view> Split(std::string_view text, char separator) {
  std::vector<std::string_view> parts;
  while (true) {
    std::size_t at = text.find(separator);
    parts.push_back(text.substr(0, at));
    if (at == std::string_view::npos) return parts;
    text.remove_prefix(at + 1);
  }
}

std::int64_t Number(std::string_view text) {
  std::int64_t value = 0;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size()) return static_cast<std::int64_t>(text.size());
  return value;
}

PointInput ReadPoint(std::string_view text) {
  std::vector<std::string_view> sections = Split(text, '\x1d');
  PointInput point;
  std::vector<std::string_view> head = Split(sections[0], '\x1f');
  point.measurement = std::string(head[0]);
  for (std::size_t i = 1; i < head.size(); i += 2) {
    point.tags[std::string(head[i])] = i + 1 < head.size() ? std::string(head[i + 1]) : "";
  }
  if (sections.size() > 1) {
    std::vector<std::string_view> fields = Split(sections[1], '\x1f');
    for (std::size_t i = 0; i < fields.size(); i += 2) {
      point.fields[std::string(fields[i])] = i + 1 < fields.size() ? Number(fields[i + 1]) : 0;
    }
  }
  if (sections.size() > 2) point.unix_nanos = Number(sections[2]);
  return point;
}

bool EndsInBackslash(std::string_view text) { return !text.empty() && text.back() == '\\'; }

// The first fault of the documented order that applies, or "" for a point that must be accepted.
// The key length is left to the point's own check; only whether a fault of that kind was due is known here.
std::string ExpectedFault(const PointInput& point) {
  if (point.fields.empty()) return "point without fields is unsupported";
  if (point.unix_nanos < influx::kMinUnixNanos || point.unix_nanos > influx::kMaxUnixNanos) {
    return "time outside range -9223372036854775806 - 9223372036854775806";
  }
  for (const auto& [key, value] : point.fields) {
    if (key.empty()) return "all fields must have non-empty names";
  }
  return "";
}

std::string BackslashFault(const PointInput& point) {
  auto fault = [](std::string_view element, std::string_view text) {
    return std::string(element) + " ends in a backslash, which the line protocol cannot carry: \"" +
           std::string(text) + "\"";
  };
  if (EndsInBackslash(point.measurement)) return fault("measurement", point.measurement);
  for (const auto& [key, value] : point.tags) {
    if (value.empty()) continue;
    if (EndsInBackslash(key)) return fault("tag key", key);
    if (EndsInBackslash(value)) return fault("tag value", value);
  }
  for (const auto& [key, value] : point.fields) {
    if (EndsInBackslash(key)) return fault("field key", key);
  }
  return "";
}

// InfluxDB would read the line of such a point as a comment.
std::string CommentFault(const PointInput& point) {
  if (!point.measurement.starts_with('#')) return "";
  return "measurement begins with \"#\", which InfluxDB reads as a comment: \"" + point.measurement + "\"";
}

void CheckRefusal(const PointInput& point, const Error& fault, std::string_view input) {
  Check(fault.kind() == ErrorKind::kInvalid, "a refused point has a fault of kind kInvalid", {{"input", input}});
  std::string expected = ExpectedFault(point);
  if (!expected.empty()) {
    Check(fault.message() == expected, "a refused point names the first fault of the documented order",
          {{"input", input}, {"expected", expected}, {"fault", fault.message()}});
    return;
  }
  constexpr std::string_view kTooLong = "max key length exceeded: ";
  if (fault.message().starts_with(kTooLong)) {
    std::string_view rest = std::string_view(fault.message()).substr(kTooLong.size());
    Check(rest.ends_with(" > 65535") && Number(rest.substr(0, rest.size() - 8)) > 65535,
          "the key length fault names a length beyond the limit", {{"input", input}, {"fault", fault.message()}});
    return;
  }
  std::string documented = BackslashFault(point);
  if (documented.empty()) documented = CommentFault(point);
  Check(!documented.empty() && fault.message() == documented,
        "a point is refused only for a documented fault, the trailing backslash one naming the first element",
        {{"input", input}, {"expected", documented}, {"fault", fault.message()}});
}

// Splits where `separator` stands without a backslash in front of it, the way the server reads a line.
std::vector<std::string_view> SplitUnescaped(std::string_view text, char separator) {
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == separator && (i == 0 || text[i - 1] != '\\')) {
      parts.push_back(text.substr(start, i - start));
      start = i + 1;
    }
  }
  parts.push_back(text.substr(start));
  return parts;
}

// Drops the backslash in front of each of `special`, as the server does.
std::string Unescape(std::string_view text, std::string_view special) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\\' && i + 1 < text.size() && special.find(text[i + 1]) != std::string_view::npos) {
      out.push_back(text[++i]);
    } else {
      out.push_back(text[i]);
    }
  }
  return out;
}

std::string WithoutLineBreaks(std::string text) {
  for (char& c : text) {
    if (c == '\r' || c == '\n') c = ' ';
  }
  return text;
}

void CheckKeyValue(std::string_view pair, std::string_view special, const std::string& key,
                   const std::string& value, std::string_view line) {
  std::vector<std::string_view> sides = SplitUnescaped(pair, '=');
  Check(sides.size() == 2, "a pair has exactly one unescaped equals sign", {{"line", line}, {"pair", pair}});
  Check(Unescape(sides[0], special) == WithoutLineBreaks(key), "a key reads back as written",
        {{"line", line}, {"key", key}});
  Check(std::string(sides[1]) == value, "a value reads back as written",
        {{"line", line}, {"value", value}, {"read", sides[1]}});
}

void CheckLine(std::string_view line, const PointInput& point) {
  std::vector<std::string_view> parts = SplitUnescaped(line, ' ');
  Check(parts.size() == 3, "a line splits at unescaped spaces into series key, field set and time",
        {{"line", line}});

  std::vector<std::string_view> key = SplitUnescaped(parts[0], ',');
  if (point.measurement.find('\\') == std::string::npos) {
    Check(Unescape(key[0], ", ") == WithoutLineBreaks(point.measurement), "the measurement reads back as written",
          {{"line", line}, {"measurement", point.measurement}});
  }
  std::size_t pair = 1;
  for (const auto& [tag, value] : point.tags) {
    if (value.empty()) continue;
    Check(pair < key.size(), "every tag with a value is in the series key", {{"line", line}, {"tag", tag}});
    std::vector<std::string_view> sides = SplitUnescaped(key[pair], '=');
    Check(sides.size() == 2 && Unescape(sides[1], ", =") == WithoutLineBreaks(value),
          "a tag value reads back as written", {{"line", line}, {"value", value}});
    CheckKeyValue(key[pair], ", =", tag, std::string(sides[1]), line);
    ++pair;
  }
  Check(pair == key.size(), "the series key holds only the tags with a value", {{"line", line}});

  std::vector<std::string_view> fields = SplitUnescaped(parts[1], ',');
  Check(fields.size() == point.fields.size(), "the field set holds every field once", {{"line", line}});
  std::size_t at = 0;
  for (const auto& [field, value] : point.fields) {
    CheckKeyValue(fields[at++], ",\" =", field, std::to_string(value) + "i", line);
  }
  Check(std::string(parts[2]) == std::to_string(point.unix_nanos / 1000000000),
        "the time stamp is the time in whole seconds", {{"line", line}});
}

}  // namespace
}  // namespace vcharvest::fuzz

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace vcharvest;
  using namespace vcharvest::fuzz;
  std::string_view input = AsText(data, size);
  if (input.empty()) return 0;

  influx::Batch batch("db", "s");
  const influx::LineRenderer renderer("s");
  std::string appended = "prefix";
  std::vector<PointInput> accepted;
  for (std::string_view text : Split(input, '\x1e')) {
    PointInput point = ReadPoint(text);
    auto created = influx::Point::Create(point.measurement, point.tags, point.fields, point.unix_nanos);
    if (!created.ok()) {
      CheckRefusal(point, created.error(), input);
      continue;
    }
    Check(ExpectedFault(point).empty() && BackslashFault(point).empty() && CommentFault(point).empty() &&
              created->series_key().size() <= influx::kMaxKeyLength,
          "a point with a documented fault is refused", {{"input", input}});
    Check(created->text() == std::string(created->series_key()) + " " + std::string(created->field_set()),
          "a point's text is its series key, a space and its field set", {{"input", input}});
    batch.Add(*created);
    renderer.Append(*created, appended);
    accepted.push_back(std::move(point));
  }

  const std::string& body = batch.lines();
  Check(appended == "prefix" + body, "the renderer appends the lines the batch holds", {{"input", input}});
  Check(body.empty() == accepted.empty() && (body.empty() || body.back() == '\n'),
        "a body of points ends in a line feed; one without is empty", {{"body", body}});
  std::vector<std::string_view> lines = Split(body, '\n');
  lines.pop_back();  // after the last line feed
  Check(lines.size() == accepted.size(), "the body has exactly one line per point", {{"body", body}});
  for (std::size_t i = 0; i < lines.size(); ++i) {
    Check(lines[i].find('\r') == std::string_view::npos, "a line holds no carriage return", {{"line", lines[i]}});
    CheckLine(lines[i], accepted[i]);
  }
  return 0;
}
