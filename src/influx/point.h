// Points and batches of the InfluxDB 1.x line protocol
// (https://docs.influxdata.com/influxdb/v1/write_protocols/line_protocol_reference/).
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "base/error.h"

namespace vcharvest::influx {

// Ordered by key byte for byte (std::char_traits<char> compares as unsigned char), as the line protocol
// wants them; a key that is a prefix of another comes first.
using Tags = std::map<std::string, std::string, std::less<>>;
using Fields = std::map<std::string, std::int64_t, std::less<>>;
// Fields of every kind the line protocol carries: integers ("5i"), floats ("0.5"), booleans ("true") and
// strings ("\"text\"", a double quote or backslash in it escaped by a backslash; line breaks kept).
using FieldValue = std::variant<std::int64_t, double, bool, std::string>;
using TypedFields = std::map<std::string, FieldValue, std::less<>>;
// An integer field of a point that is written without a Point object; its key is not escaped. A maker that
// writes the same key on many points may give its escaped form too (EscapeFieldKey), which is then copied
// instead of escaped again; empty, the key is escaped as the line is written.
struct IntegerField {
  std::string_view key;
  std::int64_t value = 0;
  std::string_view escaped_key{};
};
// Integer fields in byte-wise key order, each key once.
using IntegerFields = std::span<const IntegerField>;

// Time stamps outside this range (nanoseconds from the Unix epoch) are refused.
inline constexpr std::int64_t kMinUnixNanos = -9223372036854775806;
inline constexpr std::int64_t kMaxUnixNanos = 9223372036854775806;
// The longest series key the server stores, in bytes.
inline constexpr std::size_t kMaxKeyLength = 65535;
// The precision of whole seconds, which every write of the collector uses.
inline constexpr std::string_view kSecondPrecision = "s";

// The tags of many points, escaped once: the points of one object share every tag but one (their
// "instance"), which is varied per point without escaping the others again. Holds the tags' texts as
// one escaped run (",key=value" each, in key order) beside their raw keys and values.
class TagSet {
 public:
  TagSet() = default;
  explicit TagSet(const Tags& tags);

  // Forgets every tag (the varying one too), keeping the room they took.
  void Clear();
  // Sets the tag `key` to `value`, in place of a tag of that key; an empty value leaves the key out, as
  // Tags do. Keys that come in ascending byte order are the fast case. Forgets the varying tag.
  void Set(std::string_view key, std::string_view value);
  // Sets the one tag that differs from point to point, over a tag of that key set by Set, until the next
  // Vary or Clear; an empty value leaves the key out.
  void Vary(std::string_view key, std::string_view value);
  // Drops the varying tag: the tags are those set.
  void ClearVarying() { varying_ = false; }

  // The tags as Tags: those set, with the varying one in its place.
  Tags ToTags() const;

  // The escaped tags of the point in three runs: those before the varying tag, the varying tag's own
  // ",key=value" (empty when its value is) and those after it; all of them before it when no tag varies. The
  // points of one object share all but the varying run.
  struct TextRuns {
    std::string_view before;
    std::string_view varying;
    std::string_view after;
  };
  TextRuns Text() const;
  // The length of the escaped tags of the point.
  std::size_t TextSize() const;
  // The failure of the first tag that ends in a backslash, in key order.
  std::optional<Error> FindUnwritable() const;
  // Writes the escaped tags at `out` (TextSize bytes) and returns the end.
  char* WriteText(char* out) const;

 private:
  struct Entry {
    std::size_t raw;         // where the key begins in raw_, the value right after it
    std::size_t key_size;
    std::size_t value_size;
    std::size_t text_end;    // where its ",key=value" ends in text_
  };
  std::string_view KeyOf(const Entry& entry) const;
  std::string_view ValueOf(const Entry& entry) const;
  std::size_t TextBegin(std::size_t index) const;
  // The first entry whose key is not below `key`.
  std::size_t Find(std::string_view key) const;
  void Erase(std::size_t index);
  // Each tag of the point in key order, the varying one in its place: visit(key, value).
  template <typename Visit>
  void EachTag(Visit&& visit) const;

  std::string raw_;
  std::string text_;
  std::vector<Entry> entries_;
  std::size_t unwritable_ = 0;  // entries whose key or value ends in a backslash
  // The varying tag: it goes before entries_[vary_at_], in place of that entry when vary_replaces_.
  std::string vary_key_;
  std::string vary_value_;
  std::string vary_text_;
  std::string vary_prefix_;  // ",key=" of the varying tag, escaped; empty until a value needs it
  std::size_t vary_at_ = 0;
  bool vary_replaces_ = false;
  bool vary_placed_ = false;  // vary_at_ and vary_replaces_ hold for vary_key_ and the entries
  bool varying_ = false;
};

// A field key as the line protocol writes it: a backslash before each comma, double quote, space and equals
// sign, a line break as an escaped space.
std::string EscapeFieldKey(std::string_view key);

// The parts of one point as its maker holds them, for a line written without a Point object; the references
// hold while the line is written.
struct PointParts {
  std::string_view measurement;
  const TagSet& tags;
  IntegerFields fields;
  const TypedFields& typed;
  std::int64_t unix_nanos = 0;
};

// A validated point: its series key and field set are fixed as text at creation; the time is rendered
// with its line, at the line's precision (LineRenderer).
class Point {
 public:
  // Fails (kInvalid), checking in this order, with "point without fields is unsupported",
  // "time outside range <min> - <max>", "all fields must have non-empty names" or
  // "max key length exceeded: <length> > 65535". The measurement and the tags are not validated.
  //
  // Escaping: a backslash goes before a comma or space of the measurement (unless one already stands
  // there), before a comma, space or equals sign of a tag key or value, and before a comma, double quote,
  // space or equals sign of a field key. The line protocol has no escape for a line break, and a raw one
  // would end the line, so a carriage return or line feed in any of these is written as an (escaped)
  // space. A tag with an empty value is left out.
  //
  // The server takes any separator that follows a backslash as escaped, so an element that ends in a
  // backslash would merge with the next and make the server refuse the whole batch. Such a point fails
  // last, after the checks above, with "<element> ends in a backslash, which the line protocol cannot
  // carry: \"<text>\"", element being "measurement", "tag key", "tag value" or "field key". A measurement
  // that begins with "#" would make the line a comment, which the server drops without a word; such a point
  // fails after that with "measurement begins with \"#\", which InfluxDB reads as a comment: \"<text>\"".
  static Result<Point> Create(std::string_view measurement, const Tags& tags, const Fields& fields,
                              std::int64_t unix_nanos);
  // The same with the fields of both sets, in one byte-wise order. A key in both sets fails (kInvalid) with
  // "field key given twice: \"<key>\"", a float that is not finite with "field <key>: <value> is not a
  // finite number" (InfluxDB refuses NaN and infinities), both after the checks on the fields above and
  // before those on the key's length.
  static Result<Point> Create(std::string_view measurement, const Tags& tags, const Fields& fields,
                              const TypedFields& typed, std::int64_t unix_nanos);
  // The same with the tags of a TagSet, escaped when they were set: the same text and the same failures.
  static Result<Point> CreateWithTagSet(std::string_view measurement, const TagSet& tags, const Fields& fields,
                                        const TypedFields& typed, std::int64_t unix_nanos);

  // The escaped measurement and tags, e.g. "cpu,host=a\ b".
  std::string_view series_key() const { return std::string_view(text_).substr(0, key_length_); }
  // The escaped fields, e.g. "idle=-1i,used=5i".
  std::string_view field_set() const { return std::string_view(text_).substr(key_length_ + 1); }
  // series_key(), a space and field_set(): the line without its time stamp.
  const std::string& text() const { return text_; }
  std::int64_t unix_nanos() const { return unix_nanos_; }

 private:
  Point(std::string text, std::size_t key_length, std::int64_t unix_nanos)
      : text_(std::move(text)), key_length_(key_length), unix_nanos_(unix_nanos) {}

  std::string text_;
  std::size_t key_length_ = 0;
  std::int64_t unix_nanos_ = 0;
};

// The line protocol of points at one precision: "n" (or "ns"), "u", "ms", "s", "m" or "h".
class LineRenderer {
 public:
  explicit LineRenderer(std::string_view precision);

  // Appends the point's line: series key, space, field set, space, time stamp in whole units of the
  // precision (truncated toward zero), line feed. An unknown precision stamps nanoseconds.
  void Append(const Point& point, std::string& out) const;
  // Appends the line of the point that Point::CreateWithTagSet would make of `parts`, without making it, and
  // returns the length of its series key (the escaped measurement and tags); fails as that does, appending
  // nothing.
  Result<std::size_t> Append(const PointParts& parts, std::string& out) const;

  // False for a precision outside the list above.
  bool precision_known() const { return nanos_per_unit_ != 0; }

 private:
  void AppendStamp(std::int64_t unix_nanos, std::string& out) const;

  std::int64_t nanos_per_unit_ = 0;
};

// The lines of one write request with the write's parameters, in the order added.
class Batch {
 public:
  // The write refuses a batch whose precision LineRenderer does not know.
  Batch(std::string database, std::string precision);

  // Appends the point's line.
  void Add(const Point& point);
  // Appends `count` lines rendered beforehand at the batch's precision, each with its line feed, as they are.
  void AddLines(std::string_view lines, std::size_t count);
  // Drops every line and keeps the room they took, for the next lines.
  void Clear();
  // Takes room for `bytes` of lines at once.
  void Reserve(std::size_t bytes) { lines_.reserve(bytes); }

  const std::string& database() const { return database_; }
  const std::string& precision() const { return precision_; }
  bool precision_known() const { return renderer_.precision_known(); }
  // The request body: every line, each ending in a line feed; empty for an empty batch.
  const std::string& lines() const { return lines_; }
  // The number of lines.
  std::size_t size() const { return count_; }

 private:
  std::string database_;
  std::string precision_;
  LineRenderer renderer_;
  std::string lines_;
  std::size_t count_ = 0;
};

}  // namespace vcharvest::influx
