/*
 * Turns measurements, tags and fields into line protocol text. A tag set keeps its tags sorted and
 * already escaped, so that points sharing them copy the text instead of escaping it again, and one
 * varying tag can be laid over it without changing it. Rendering a point first checks everything
 * and works out the room needed, then writes through a bare pointer into the enlarged string and
 * cuts off the excess. The sizing and writing functions must therefore agree, or the writes would
 * run past the room. The timestamp is added last, by the renderer, in the unit of its precision.
 */
#include "influx/point.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <optional>

#include <fmt/format.h>

namespace vcharvest::influx {
namespace {

// Which bytes of an element get a backslash (https://docs.influxdata.com/influxdb/v1/write_protocols/
// line_protocol_reference/#special-characters). Carriage return and line feed are marked too: they become
// an escaped space, as the protocol cannot carry a line break outside a string field.
struct EscapeRule {
  // Indexed by the byte as an unsigned char; a plain char may be negative for bytes above 127.
  std::array<bool, 256> special{};
  // A measurement's comma or space that already follows a backslash gets no second one.
  bool keep_existing = false;
};

constexpr EscapeRule MakeRule(std::string_view characters, bool keep_existing) {
  EscapeRule rule;
  for (char c : characters) rule.special[static_cast<unsigned char>(c)] = true;
  rule.special['\r'] = true;
  rule.special['\n'] = true;
  rule.keep_existing = keep_existing;
  return rule;
}

constexpr EscapeRule kMeasurementRule = MakeRule(", ", true);
constexpr EscapeRule kTagRule = MakeRule(", =", false);
constexpr EscapeRule kFieldKeyRule = MakeRule(",\" =", false);

bool IsSpecial(const EscapeRule& rule, char c) { return rule.special[static_cast<unsigned char>(c)]; }

// With keep_existing, the measurement "a\,b" stays as it is, while the same text as a tag value
// becomes "a\\,b". The first byte has nothing before it, hence the test of i.
bool NeedsBackslash(const EscapeRule& rule, std::string_view text, std::size_t i) {
  return !(rule.keep_existing && i > 0 && text[i - 1] == '\\');
}

// Must count exactly what WriteEscaped writes, since the series key's length comes from here: the
// tag text "a b,c" has 5 bytes and 2 special ones, so 7.
std::size_t EscapedSize(std::string_view text, const EscapeRule& rule) {
  std::size_t size = text.size();
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (IsSpecial(rule, text[i]) && NeedsBackslash(rule, text, i)) ++size;
  }
  return size;
}

// Writes the escaped text at `out` (EscapedSize bytes) and returns the end.
char* WriteEscaped(char* out, std::string_view text, const EscapeRule& rule) {
  const char* const data = text.data();
  const std::size_t size = text.size();
  std::size_t run = 0;  // start of the bytes not yet copied
  for (std::size_t i = 0; i < size; ++i) {
    const char c = data[i];
    if (!IsSpecial(rule, c)) continue;
    // Ordinary bytes are copied in whole runs, up to the special byte just found; the copy after
    // the loop takes the last run.
    out = std::copy(data + run, data + i, out);
    if (NeedsBackslash(rule, text, i)) *out++ = '\\';
    *out++ = (c == '\r' || c == '\n') ? ' ' : c;
    run = i + 1;
  }
  return std::copy(data + run, data + size, out);
}

// Counts the sign and the first digit up front, then one more for each division by ten: -120
// starts at 2, passes -12 and -1, and ends at 4.
std::size_t DecimalLength(std::int64_t value) {
  std::size_t length = value < 0 ? 2 : 1;
  // Work on the negative side so that the most negative value needs no special case.
  std::int64_t rest = value < 0 ? value : -value;
  while (rest <= -10) {
    rest /= 10;
    ++length;
  }
  return length;
}

// The text of a field value after its '=': the integer with its 'i', the float in its shortest form that
// reads back the same, the boolean as a word, the string quoted. The integers of the plain field set come
// without the variant.
std::size_t ValueSize(std::int64_t value) { return DecimalLength(value) + 1; }

char* WriteValue(char* out, std::int64_t value) {
  char* end = std::to_chars(out, out + 20, value).ptr;  // the longest int64 has 20 characters
  *end++ = 'i';
  return end;
}


// Gives the exact length of what WriteValue writes for the same variant, so a change to either
// form needs the same change in the other.
std::size_t ValueSize(const FieldValue& value) {
  struct Size {
    std::size_t operator()(std::int64_t v) const { return ValueSize(v); }
    std::size_t operator()(double v) const { return fmt::formatted_size("{}", v); }
    std::size_t operator()(bool v) const { return v ? 4 : 5; }
    // Two quotes, the bytes, and one backslash for each quote or backslash inside: a"b takes 2 + 3
    // + 1 = 6 bytes.
    std::size_t operator()(const std::string& v) const {
      return 2 + v.size() + static_cast<std::size_t>(std::count_if(v.begin(), v.end(), [](char c) {
               return c == '"' || c == '\\';
             }));
    }
  };
  return std::visit(Size{}, value);
}

// Room for a value's text: at least ValueSize.
std::size_t ValueRoom(std::int64_t) { return 20 + 1; }
// Not a fixed figure as for plain integers, because strings have no upper bound.
std::size_t ValueRoom(const FieldValue& value) { return ValueSize(value); }

char* WriteValue(char* out, const FieldValue& value) {
  struct Write {
    char* out;
    char* operator()(std::int64_t v) const { return WriteValue(out, v); }
    char* operator()(double v) const { return fmt::format_to(out, "{}", v); }
    char* operator()(bool v) const {
      const std::string_view word = v ? "true" : "false";
      return std::copy(word.begin(), word.end(), out);
    }
    char* operator()(const std::string& v) const {
      char* end = out;
      *end++ = '"';
      // Only quotes and backslashes are escaped here. A line feed goes through unchanged, so a
      // rendered line may contain line feeds before its last one.
      for (char c : v) {
        if (c == '"' || c == '\\') *end++ = '\\';
        *end++ = c;
      }
      *end++ = '"';
      return end;
    }
  };
  return std::visit(Write{out}, value);
}

// The integer fields of a Fields map and of IntegerFields alike.
std::string_view KeyOf(const Fields::value_type& field) { return field.first; }
std::string_view KeyOf(const IntegerField& field) { return field.key; }
std::int64_t ValueOf(const Fields::value_type& field) { return field.second; }
std::int64_t ValueOf(const IntegerField& field) { return field.value; }
std::string_view EscapedKeyOf(const Fields::value_type&) { return {}; }
std::string_view EscapedKeyOf(const IntegerField& field) { return field.escaped_key; }

bool HasKey(const Fields& fields, std::string_view key) { return fields.contains(key); }
bool HasKey(IntegerFields fields, std::string_view key) {
  // A binary search, so the integer fields must come sorted by key, byte by byte; the merge in
  // EachField relies on the same order.
  const auto at = std::partition_point(fields.begin(), fields.end(),
                                       [&](const IntegerField& field) { return field.key < key; });
  return at != fields.end() && at->key == key;
}

// The integer fields and the typed ones as one sequence in byte-wise key order; `visit(key, escaped_key,
// value)` for each, the value an std::int64_t of `fields` or a FieldValue of `typed`, escaped_key the key's
// escaped form when its maker gave it, else empty.
template <typename Integers, typename Visit>
void EachField(const Integers& fields, const TypedFields& typed, Visit&& visit) {
  auto a = fields.begin();
  auto b = typed.begin();
  while (a != fields.end() || b != typed.end()) {
    // A plain two-way merge: integer keys "a" and "c" with a typed key "b" come out as a, b, c. On
    // equal keys the typed one goes first, but such a pair is refused before anything is written.
    if (b == typed.end() || (a != fields.end() && KeyOf(*a) < std::string_view(b->first))) {
      visit(KeyOf(*a), EscapedKeyOf(*a), ValueOf(*a));
      ++a;
    } else {
      visit(std::string_view(b->first), std::string_view(), b->second);
      ++b;
    }
  }
}

// A key in both sets, or a float the server refuses.
template <typename Integers>
std::optional<Error> FindUnwritableField(const Integers& fields, const TypedFields& typed) {
  // Walking the typed fields is enough: a key shared by both sets must turn up here, and only
  // typed values can be floats.
  for (const auto& [key, value] : typed) {
    if (HasKey(fields, key)) {
      return Error(ErrorKind::kInvalid, fmt::format("field key given twice: \"{}\"", key));
    }
    if (const double* number = std::get_if<double>(&value); number != nullptr && !std::isfinite(*number)) {
      return Error(ErrorKind::kInvalid, fmt::format("field {}: {} is not a finite number", key, *number));
    }
  }
  return std::nullopt;
}

bool EndsInBackslash(std::string_view text) { return !text.empty() && text.back() == '\\'; }

Error TrailingBackslash(std::string_view element, std::string_view text) {
  return Error(ErrorKind::kInvalid,
               fmt::format("{} ends in a backslash, which the line protocol cannot carry: \"{}\"", element, text));
}

bool IsUnwritableTag(std::string_view key, std::string_view value) {
  return EndsInBackslash(key) || EndsInBackslash(value);
}

// Appends the text escaped, in one pass over it: room for each byte escaped, then cut to what was written.
void AppendEscaped(std::string& out, std::string_view text, const EscapeRule& rule) {
  const std::size_t at = out.size();
  out.resize(at + 2 * text.size());
  const char* end = WriteEscaped(out.data() + at, text, rule);
  out.resize(static_cast<std::size_t>(end - out.data()));
}

// Appends a tag's ",key=value", escaped, as AppendEscaped does.
void AppendTagText(std::string& out, std::string_view key, std::string_view value) {
  const std::size_t at = out.size();
  // Two bytes for the comma and the equals sign, and twice the rest in case each byte needs a
  // backslash.
  out.resize(at + 2 + 2 * (key.size() + value.size()));
  char* end = out.data() + at;
  *end++ = ',';
  end = WriteEscaped(end, key, kTagRule);
  *end++ = '=';
  end = WriteEscaped(end, value, kTagRule);
  out.resize(static_cast<std::size_t>(end - out.data()));
}

}  // namespace

std::string EscapeFieldKey(std::string_view key) {
  std::string escaped;
  AppendEscaped(escaped, key, kFieldKeyRule);
  return escaped;
}

// Entries store offsets into raw_ rather than views, so they stay valid when a later Set makes
// raw_ grow and move.
std::string_view TagSet::KeyOf(const Entry& entry) const {
  return std::string_view(raw_).substr(entry.raw, entry.key_size);
}

std::string_view TagSet::ValueOf(const Entry& entry) const {
  return std::string_view(raw_).substr(entry.raw + entry.key_size, entry.value_size);
}

// The escaped tags lie end to end in text_, so a tag begins where the one before it ends. An index
// equal to the number of entries gives the end of the text.
std::size_t TagSet::TextBegin(std::size_t index) const { return index == 0 ? 0 : entries_[index - 1].text_end; }

std::size_t TagSet::Find(std::string_view key) const {
  // Tags added in ascending key order take this path and skip the search. The result is the key's
  // own place, or the place where it would have to be inserted.
  if (entries_.empty() || KeyOf(entries_.back()) < key) return entries_.size();
  const auto at = std::partition_point(entries_.begin(), entries_.end(),
                                       [&](const Entry& entry) { return KeyOf(entry) < key; });
  return static_cast<std::size_t>(at - entries_.begin());
}

TagSet::TagSet(const Tags& tags) {
  entries_.reserve(tags.size());
  // Goes through Set, so tags with empty values are left out here too.
  for (const auto& [key, value] : tags) Set(key, value);
}

void TagSet::Clear() {
  raw_.clear();
  text_.clear();
  entries_.clear();
  unwritable_ = 0;
  varying_ = false;
  vary_placed_ = false;
}

// Removes the tag's entry and its escaped text, while its raw bytes stay in raw_ until Clear.
void TagSet::Erase(std::size_t index) {
  const Entry& entry = entries_[index];
  const std::size_t begin = TextBegin(index);
  const std::size_t length = entry.text_end - begin;
  // Must come before the entry is erased, while its key and value can still be read; it undoes the
  // count made in Set.
  if (IsUnwritableTag(KeyOf(entry), ValueOf(entry))) --unwritable_;
  text_.erase(begin, length);
  // The later tags move down: for ",a=1,b=2,c=3" the ends are 4, 8 and 12, and removing "b" leaves
  // 4 and 8.
  for (std::size_t i = index + 1; i < entries_.size(); ++i) entries_[i].text_end -= length;
  entries_.erase(entries_.begin() + static_cast<std::ptrdiff_t>(index));
}

void TagSet::Set(std::string_view key, std::string_view value) {
  // A change to the entries ends the varying tag, because the place found for it may no longer be
  // right.
  varying_ = false;
  vary_placed_ = false;
  const std::size_t index = Find(key);
  // After the erase, `index` is still the right place to insert the new value, since the later
  // entries have moved down by one.
  if (index < entries_.size() && KeyOf(entries_[index]) == key) Erase(index);
  // Setting an empty value thus only removes the tag.
  if (value.empty()) return;
  if (IsUnwritableTag(key, value)) ++unwritable_;
  // The raw offset is read before the append below, so it points at the key's first byte. The
  // text's end is filled in once it is known.
  Entry entry{raw_.size(), key.size(), value.size(), 0};
  raw_.append(key).append(value);
  if (index == entries_.size()) {
    AppendTagText(text_, key, value);
    entry.text_end = text_.size();
    entries_.push_back(entry);
    return;
  }
  std::string piece;
  AppendTagText(piece, key, value);
  const std::size_t begin = TextBegin(index);
  text_.insert(begin, piece);
  entry.text_end = begin + piece.size();
  // Shifts the entries behind the new one before it joins them, so its own end is not moved.
  // Adding "b=2" to ",a=1,c=3" gives "b" the end 8 and moves the end of "c" from 8 to 12.
  for (std::size_t i = index; i < entries_.size(); ++i) entries_[i].text_end += piece.size();
  entries_.insert(entries_.begin() + static_cast<std::ptrdiff_t>(index), entry);
}

// Lays one tag over the set without touching its entries or text, replacing a tag of the same key
// if there is one. A later call replaces the earlier varying tag.
void TagSet::Vary(std::string_view key, std::string_view value) {
  varying_ = true;
  // The points of an object vary the same key: its place is found once.
  if (!vary_placed_ || vary_key_ != key) {
    vary_key_.assign(key);
    // Emptied so that the prefix is built again for the new key; a leftover one would put the old
    // key into the text.
    vary_prefix_.clear();
    vary_at_ = Find(key);
    vary_replaces_ = vary_at_ < entries_.size() && KeyOf(entries_[vary_at_]) == key;
    vary_placed_ = true;
  }
  vary_value_.assign(value);
  vary_text_.clear();
  // With an empty value the varying tag is absent, and a tag of the same key in the set stays
  // hidden by it.
  if (value.empty()) return;
  // ",key=" is escaped once for the points that vary the same key.
  if (vary_prefix_.empty()) {
    AppendTagText(vary_prefix_, key, "");
  }
  vary_text_.assign(vary_prefix_);
  AppendEscaped(vary_text_, value, kTagRule);
}

// Visits the tags as a reader of the line would see them, in key order, with the varying tag in
// its place.
template <typename Visit>
void TagSet::EachTag(Visit&& visit) const {
  const auto visit_varying = [&] {
    if (!vary_value_.empty()) visit(std::string_view(vary_key_), std::string_view(vary_value_));
  };
  for (std::size_t i = 0; i < entries_.size(); ++i) {
    if (varying_ && i == vary_at_) {
      visit_varying();
      // The varying tag stands in for this one, even when its value is empty and nothing was
      // visited.
      if (vary_replaces_) continue;
    }
    visit(KeyOf(entries_[i]), ValueOf(entries_[i]));
  }
  // A varying key that sorts after all the others has no entry to stand before, so the loop never
  // reaches its place.
  if (varying_ && vary_at_ == entries_.size()) visit_varying();
}

Tags TagSet::ToTags() const {
  Tags tags;
  EachTag([&](std::string_view key, std::string_view value) { tags.emplace(key, value); });
  return tags;
}

// Splits the text around the varying tag without copying. For ",a=1,b=2,c=3" with "b" varied to 9,
// the runs are ",a=1", ",b=9" and ",c=3". The views hold only until the set changes.
TagSet::TextRuns TagSet::Text() const {
  const std::string_view text = text_;
  if (!varying_) return {text, {}, {}};
  const std::size_t split = TextBegin(vary_at_);
  // When no tag is replaced, the third run starts right where the first ends, so nothing of the
  // set's text is lost.
  const std::size_t resume = vary_replaces_ ? entries_[vary_at_].text_end : split;
  return {text.substr(0, split), vary_text_, text.substr(resume)};
}

std::size_t TagSet::TextSize() const {
  if (!varying_) return text_.size();
  const TextRuns runs = Text();
  return runs.before.size() + runs.varying.size() + runs.after.size();
}

std::optional<Error> TagSet::FindUnwritable() const {
  const bool varying_unwritable = varying_ && !vary_value_.empty() && IsUnwritableTag(vary_key_, vary_value_);
  // The count kept by Set and Erase spares ordinary points the walk over their tags.
  if (unwritable_ == 0 && !varying_unwritable) return std::nullopt;
  // May still end up empty: the only unwritable tag of the set can be the one that the varying tag
  // hides.
  std::optional<Error> found;
  EachTag([&](std::string_view key, std::string_view value) {
    if (found) return;
    if (EndsInBackslash(key)) {
      found = TrailingBackslash("tag key", key);
    } else if (EndsInBackslash(value)) {
      found = TrailingBackslash("tag value", value);
    }
  });
  return found;
}

// Writes exactly TextSize bytes without a bound of its own; the caller provides the room.
char* TagSet::WriteText(char* out) const {
  if (!varying_) return std::copy(text_.begin(), text_.end(), out);
  const TextRuns runs = Text();
  out = std::copy(runs.before.begin(), runs.before.end(), out);
  out = std::copy(runs.varying.begin(), runs.varying.end(), out);
  return std::copy(runs.after.begin(), runs.after.end(), out);
}

namespace {

std::optional<Error> FindTrailingBackslash(std::string_view measurement) {
  if (EndsInBackslash(measurement)) return TrailingBackslash("measurement", measurement);
  return std::nullopt;
}

template <typename Integers>
std::optional<Error> FindTrailingBackslash(const Integers& fields, const TypedFields& typed) {
  std::optional<Error> found;
  EachField(fields, typed, [&](std::string_view key, std::string_view, const auto&) {
    // Keeps the first hit, so the field named in the error is the first in key order.
    if (!found && EndsInBackslash(key)) found = TrailingBackslash("field key", key);
  });
  return found;
}

// InfluxDB reads a line that starts with "#" as a comment and drops it without a word.
std::optional<Error> FindCommentStart(std::string_view measurement) {
  if (!measurement.starts_with('#')) return std::nullopt;
  return Error(ErrorKind::kInvalid,
               fmt::format("measurement begins with \"#\", which InfluxDB reads as a comment: \"{}\"", measurement));
}

std::int64_t NanosPerUnit(std::string_view precision) {
  struct Unit {
    std::string_view name;
    std::int64_t nanos;
  };
  static constexpr Unit kUnits[] = {
      {"n", 1},          {"ns", 1},          {"u", 1000}, {"ms", 1000000}, {"s", 1000000000},
      {"m", 60000000000}, {"h", 3600000000000},
  };
  for (const Unit& unit : kUnits) {
    if (unit.name == precision) return unit.nanos;
  }
  // Zero marks a precision that is not in the table.
  return 0;
}

// Appends the point's text (series key, space, field set) to `out` and returns the series key's length;
// fails as Point::CreateWithTagSet says, appending nothing.
template <typename Integers>
Result<std::size_t> AppendPointText(std::string_view measurement, const TagSet& tags, const Integers& fields,
                                    const TypedFields& typed, std::int64_t unix_nanos, std::string& out) {
  // Every check stands before the resize below, which is what leaves `out` untouched on failure.
  // This one also keeps the comma count from wrapping below zero.
  if (fields.empty() && typed.empty()) return Error(ErrorKind::kInvalid, "point without fields is unsupported");
  if (unix_nanos < kMinUnixNanos || unix_nanos > kMaxUnixNanos) {
    return Error(ErrorKind::kInvalid, fmt::format("time outside range {} - {}", kMinUnixNanos, kMaxUnixNanos));
  }

  // Room for the field set: each key escaped at worst in twice its bytes; an integer in at most 21 bytes.
  std::size_t field_set_room = fields.size() + typed.size() - 1;  // the commas
  bool unnamed = false;
  EachField(fields, typed, [&](std::string_view key, std::string_view escaped_key, const auto& value) {
    unnamed = unnamed || key.empty();
    // Takes the larger of the two sizes because either form of the key may be written. An integer
    // field "cpu" of 5 reserves 6 + 1 + 21 = 28 bytes, of which "cpu=5i" uses 6.
    field_set_room += std::max(2 * key.size(), escaped_key.size()) + 1 + ValueRoom(value);
  });
  if (unnamed) return Error(ErrorKind::kInvalid, "all fields must have non-empty names");
  if (std::optional<Error> error = FindUnwritableField(fields, typed)) return *std::move(error);
  // Exact, unlike the room for the fields, because it is also returned as the place where the
  // series key ends.
  const std::size_t key_length = EscapedSize(measurement, kMeasurementRule) + tags.TextSize();
  // The limit applies to the escaped key, so added backslashes count towards it.
  if (key_length > kMaxKeyLength) {
    return Error(ErrorKind::kInvalid, fmt::format("max key length exceeded: {} > {}", key_length, kMaxKeyLength));
  }
  // The first element that ends in a backslash, in the order of the line.
  std::optional<Error> unwritable = FindTrailingBackslash(measurement);
  if (!unwritable) unwritable = tags.FindUnwritable();
  if (!unwritable) unwritable = FindTrailingBackslash(fields, typed);
  if (unwritable) return *std::move(unwritable);
  if (std::optional<Error> error = FindCommentStart(measurement)) return *std::move(error);

  // `out` may already hold earlier lines, so the writing starts at its old end.
  const std::size_t at = out.size();
  out.resize(at + key_length + 1 + field_set_room);
  char* end = WriteEscaped(out.data() + at, measurement, kMeasurementRule);
  end = tags.WriteText(end);
  *end++ = ' ';
  bool first = true;
  // Must visit the same fields as the sizing pass above, and nothing may resize `out` until the
  // final cut, as `end` points into it.
  EachField(fields, typed, [&](std::string_view key, std::string_view escaped_key, const auto& value) {
    if (!first) *end++ = ',';
    first = false;
    end = escaped_key.empty() ? WriteEscaped(end, key, kFieldKeyRule)
                              : std::copy(escaped_key.begin(), escaped_key.end(), end);
    *end++ = '=';
    end = WriteValue(end, value);
  });
  // Drops the room that the worst-case estimate left over.
  out.resize(static_cast<std::size_t>(end - out.data()));
  return key_length;
}

}  // namespace

Result<Point> Point::Create(std::string_view measurement, const Tags& tags, const Fields& fields,
                            std::int64_t unix_nanos) {
  static const TypedFields kNoTypedFields;
  return Create(measurement, tags, fields, kNoTypedFields, unix_nanos);
}

Result<Point> Point::Create(std::string_view measurement, const Tags& tags, const Fields& fields,
                            const TypedFields& typed, std::int64_t unix_nanos) {
  return CreateWithTagSet(measurement, TagSet(tags), fields, typed, unix_nanos);
}

Result<Point> Point::CreateWithTagSet(std::string_view measurement, const TagSet& tags, const Fields& fields,
                                      const TypedFields& typed, std::int64_t unix_nanos) {
  // The text holds no timestamp; the point carries its time separately, so the precision can be
  // chosen when the line is rendered.
  std::string text;
  Result<std::size_t> key_length = AppendPointText(measurement, tags, fields, typed, unix_nanos, text);
  if (!key_length.ok()) return key_length.error();
  return Point(std::move(text), *key_length, unix_nanos);
}

LineRenderer::LineRenderer(std::string_view precision) : nanos_per_unit_(NanosPerUnit(precision)) {}

void LineRenderer::AppendStamp(std::int64_t unix_nanos, std::string& out) const {
  // In "ms", 1700000000123456789 becomes 1700000000123. An unknown precision leaves the
  // nanoseconds undivided.
  const std::int64_t divisor = precision_known() ? nanos_per_unit_ : 1;
  char stamp[1 + 20 + 1];  // space, the longest int64, line feed
  char* end = stamp;
  *end++ = ' ';
  end = std::to_chars(end, stamp + sizeof stamp, unix_nanos / divisor).ptr;  // truncates toward zero
  *end++ = '\n';
  out.append(stamp, end);
}

void LineRenderer::Append(const Point& point, std::string& out) const {
  out.append(point.text());
  AppendStamp(point.unix_nanos(), out);
}

Result<std::size_t> LineRenderer::Append(const PointParts& parts, std::string& out) const {
  Result<std::size_t> written =
      AppendPointText(parts.measurement, parts.tags, parts.fields, parts.typed, parts.unix_nanos, out);
  // The stamp is added only after success, so a failed point leaves no stray timestamp behind.
  if (written.ok()) AppendStamp(parts.unix_nanos, out);
  return written;
}

// The renderer is built from the member, as the parameter has been moved from by then; precision_
// must therefore stay declared before renderer_.
Batch::Batch(std::string database, std::string precision)
    : database_(std::move(database)), precision_(std::move(precision)), renderer_(precision_) {}

void Batch::Add(const Point& point) {
  renderer_.Append(point, lines_);
  ++count_;
}

// The count is not compared with the text, so the caller must pass whole lines, line feeds
// included, and their true number.
void Batch::AddLines(std::string_view lines, std::size_t count) {
  lines_.append(lines);
  count_ += count;
}

// Database, precision and renderer stay, so the batch can be filled again at once.
void Batch::Clear() {
  lines_.clear();
  count_ = 0;
}

}  // namespace vcharvest::influx
