/*
 * Decoding runs the same parser twice over the same bytes: CheckSyntax accepts every event and
 * finds a syntax fault before a field is touched, then Map drives a Mapper that stores values
 * straight into the Configuration. A Source is read through a Recorder, which keeps what the first
 * run pulled in so that the second can use it. For the value that starts next, Mapper works out a
 * Slot, a typed pointer found through the field tables or at the end of the open list; the
 * pointer's type decides which values fit and how a misfit is worded. Open objects and arrays form
 * a stack of frames, while a refused or unknown value is tracked by nesting depth alone.
 */
#include "config/decode.h"

#include <algorithm>
#include <cstdint>
#include <exception>
#include <iterator>
#include <limits>
#include <nlohmann/json.hpp>
#include <optional>
#include <span>
#include <type_traits>
#include <utility>
#include <variant>

#include "base/moref.h"
#include "base/text.h"
#include "config/tags.h"
#include "config/properties.h"

namespace vcharvest::config {
namespace {

using Json = nlohmann::json;
using JsonFault = nlohmann::detail::exception;

// ---------------------------------------------------------------------------------------------------
// Well-formedness of the first value.

// nlohmann's text reads "[json.exception.parse_error.101] parse error at line 1, column 9: syntax error
// while parsing value - invalid literal; last read: '...'". The bracketed tag is noise for an operator and
// the echoed token may be long or hold bytes that are not text, so both go.
std::string SyntaxFaultText(const std::string& what, const std::string& last_token) {
  std::string text = what;
  if (text.starts_with("[json.exception.")) {
    std::size_t close = text.find("] ");
    if (close != std::string::npos) text.erase(0, close + 2);
  }
  // The echo is cut by its exact text and length, not up to the end of the message, so whatever
  // the parser put after it stays.
  std::string echo = "; last read: '" + last_token + "'";
  std::size_t at = text.find(echo);
  if (at != std::string::npos) text.erase(at, echo.size());
  return text;
}

// Accepts every event: the parser alone decides whether the value is well-formed.
class SyntaxCheck final : public nlohmann::json_sax<Json> {
 public:
  bool null() override { return true; }
  bool boolean(bool) override { return true; }
  bool number_integer(number_integer_t) override { return true; }
  bool number_unsigned(number_unsigned_t) override { return true; }
  bool number_float(number_float_t, const string_t&) override { return true; }
  bool string(string_t&) override { return true; }
  bool binary(binary_t&) override { return true; }
  bool start_object(std::size_t) override { return true; }
  bool key(string_t&) override { return true; }
  bool end_object() override { return true; }
  bool start_array(std::size_t) override { return true; }
  bool end_array() override { return true; }
  // The text has to be kept here, because sax_parse itself returns only false; CheckSyntax fetches
  // it through fault() afterwards.
  bool parse_error(std::size_t, const std::string& last_token, const JsonFault& fault) override {
    fault_ = SyntaxFaultText(fault.what(), last_token);
    return false;
  }

  const std::optional<std::string>& fault() const { return fault_; }

 private:
  std::optional<std::string> fault_;
};

// Pulls bytes from a Source as the parser asks for them and keeps them, so that the checked bytes can be
// decoded without reading the source a second time.
class Recorder {
 public:
  explicit Recorder(Source& source) : source_(source) {}

  // Whether the input ends before `position`; reads more when the bytes so far do not reach it.
  bool EndsBefore(std::size_t position) {
    while (position >= bytes_.size() && !finished_) Fill();
    // Reached with the byte present, or with the input finished; finished_ keeps the loop from
    // asking an ended or failed source again.
    return position >= bytes_.size();
  }
  // Does no range check: EndsBefore must have returned false for this position first. The parser
  // compares with the end iterator before it dereferences, which makes that call.
  char At(std::size_t position) const { return bytes_[position]; }

  // The view points into bytes_, which Fill may reallocate, so take it once parsing through the
  // iterators is over.
  std::string_view bytes() const { return bytes_; }
  const std::optional<Error>& error() const { return error_; }

 private:
  static constexpr std::size_t kChunk = 64 * 1024;

  // Grows the buffer by a whole chunk, lets the source write into the new tail, then shrinks to
  // what arrived. With 65536 bytes held and 100 read, the size goes to 131072 and back to 65636.
  void Fill() {
    std::size_t old_size = bytes_.size();
    bytes_.resize(old_size + kChunk);
    Result<std::size_t> got = source_.Read(bytes_.data() + old_size, kChunk);
    // A count above the chunk size is capped, so that the buffer never claims bytes it had no room
    // for. A failed read counts as zero bytes.
    std::size_t count = got.ok() ? std::min(*got, kChunk) : 0;
    bytes_.resize(old_size + count);
    // A failed read also ends the input, since its count is 0. The parser then sees a truncated
    // document, which is why Decode looks at error() before the syntax fault.
    if (!got.ok()) error_ = got.error();
    if (count == 0) finished_ = true;
  }

  Source& source_;
  std::string bytes_;
  bool finished_ = false;
  std::optional<Error> error_;
};

// The input iterator the parser reads a Recorder through; a default-constructed one is the end.
class RecorderIterator {
 public:
  using iterator_category = std::input_iterator_tag;
  using value_type = char;
  using difference_type = std::ptrdiff_t;
  using pointer = const char*;
  using reference = char;

  RecorderIterator() = default;
  explicit RecorderIterator(Recorder& recorder) : recorder_(&recorder) {}

  // Copies of the iterator share one Recorder but keep their own position, so a byte already read
  // can be fetched again without touching the source.
  char operator*() const { return recorder_->At(position_); }
  RecorderIterator& operator++() {
    ++position_;
    return *this;
  }
  // Meant for comparison with the end iterator: two iterators that both stand before the end
  // compare equal whatever their positions. Comparing may read from the source, through
  // EndsBefore.
  bool operator==(const RecorderIterator& other) const { return AtEnd() == other.AtEnd(); }

 private:
  bool AtEnd() const { return recorder_ == nullptr || recorder_->EndsBefore(position_); }

  Recorder* recorder_ = nullptr;
  std::size_t position_ = 0;
};

// Parses the first value between `first` and `last` and returns its syntax fault, if any.
template <typename Iterator>
std::optional<std::string> CheckSyntax(Iterator first, Iterator last) {
  SyntaxCheck check;
  // With strict off, the parser stops once the first value is complete. For a Recorder this also
  // means that no further chunk is requested for what follows the value.
  bool well_formed = Json::sax_parse(first, last, &check, Json::input_format_t::json, /*strict=*/false);
  if (well_formed) return std::nullopt;
  return check.fault().value_or("the configuration is not well-formed JSON");
}

// ---------------------------------------------------------------------------------------------------
// Mapping onto the records.

// An integer field whose value must lie within [min, max]; one outside keeps the field's default.
struct BoundedInteger {
  std::int64_t* target;
  std::int64_t min;
  std::int64_t max;
};

// Where a value goes: a field, a list, a record, or nowhere (monostate: the value is skipped).
using Slot =
    std::variant<std::monostate, std::string*, std::int64_t*, std::int32_t*, bool*, BoundedInteger, Configuration*,
                 VCenter*, InfluxDB*,
                 Metric*, MetricDef*, MetricGroup*, MoRef*, PropertySet*, std::vector<std::string>*,
                 std::vector<VCenter>*, std::vector<Metric>*, std::vector<MetricDef>*, std::vector<MetricGroup>*,
                 std::vector<MoRef>*, std::vector<PropertySet>*>;

// A type listed here may open an object frame, so it also needs a pointer in Slot and an overload
// of FieldsOf. A record type left out would have its objects refused as a wrong kind.
template <typename T>
constexpr bool kIsRecord =
    std::is_same_v<T, Configuration> || std::is_same_v<T, VCenter> || std::is_same_v<T, InfluxDB> ||
    std::is_same_v<T, Metric> || std::is_same_v<T, MetricDef> || std::is_same_v<T, MetricGroup> ||
    std::is_same_v<T, MoRef> || std::is_same_v<T, PropertySet>;

// False unless the partial specialization below matches, which it does for a vector of whatever
// element type, lists of plain strings included.
template <typename T>
constexpr bool kIsList = false;
template <typename T>
constexpr bool kIsList<std::vector<T>> = true;

// Elements that the document's lists hold by reference: a null one names no record and is left out.
template <typename T>
constexpr bool kIsReferenced = std::is_same_v<T, VCenter> || std::is_same_v<T, MetricGroup>;

// The largest 64-bit value as max stands for "no upper limit": ExpectedKind tests for it and
// writes "an integer of at least 1" instead of a range.
Slot AtLeast(std::int64_t& target, std::int64_t min) {
  return BoundedInteger{&target, min, std::numeric_limits<std::int64_t>::max()};
}

// Where a group's "Mor" goes: its value is checked like that of any field, so that a wrong kind is reported
// as before, and then dropped, since nothing reads it.
std::vector<MoRef>* DroppedMoRefs() {
  // The list must outlive this call because the slot keeps its address, and being per thread it is
  // not shared by decodes running in parallel. Each "Mor" array clears it on opening, so it holds
  // at most the entries of the last one.
  thread_local std::vector<MoRef> dropped;
  return &dropped;
}

template <typename Record>
struct Field {
  std::string_view name;
  // A plain function pointer, which the captureless lambdas in the tables convert to, keeps the
  // tables constexpr; the record is supplied at lookup. The returned slot points into that record
  // and is valid while the record stays where it is.
  Slot (*bind)(Record&);
};

// A member without an entry here is treated as an unknown key and skipped without a fault. The
// slot chosen sets the accepted range: QueryConcurrency given as 17 keeps its default 4 and yields
// "QueryConcurrency: expected an integer from 1 to 16, got 17, which is out of range", whereas
// Interval takes any signed 64-bit integer.
constexpr Field<Configuration> kConfigurationFields[] = {
    {"VCenters", [](Configuration& r) -> Slot { return &r.VCenters; }},
    {"Metrics", [](Configuration& r) -> Slot { return &r.Metrics; }},
    {"Interval", [](Configuration& r) -> Slot { return &r.Interval; }},
    {"Domain", [](Configuration& r) -> Slot { return &r.Domain; }},
    {"InfluxDB", [](Configuration& r) -> Slot { return &r.InfluxDB; }},
    {"QueryObjects", [](Configuration& r) -> Slot { return AtLeast(r.QueryObjects, 1); }},
    {"QueryConcurrency", [](Configuration& r) -> Slot { return BoundedInteger{&r.QueryConcurrency, 1, 16}; }},
    {"VCenterConcurrency", [](Configuration& r) -> Slot { return AtLeast(r.VCenterConcurrency, 1); }},
    {"Timeout", [](Configuration& r) -> Slot { return AtLeast(r.Timeout, 0); }},
    {"SelfMetrics", [](Configuration& r) -> Slot { return &r.SelfMetrics; }},
    {"Tags", [](Configuration& r) -> Slot { return &r.Tags; }},
    {"HistoricalLookback", [](Configuration& r) -> Slot { return AtLeast(r.HistoricalLookback, kShortestLookback); }},
    {"Properties", [](Configuration& r) -> Slot { return &r.Properties; }},
    {"InventoryPage", [](Configuration& r) -> Slot { return AtLeast(r.InventoryPage, 1); }},
    {"SessionDirectory", [](Configuration& r) -> Slot { return &r.SessionDirectory; }},
};
constexpr Field<VCenter> kVCenterFields[] = {
    {"Hostname", [](VCenter& r) -> Slot { return &r.Hostname; }},
    {"Username", [](VCenter& r) -> Slot { return &r.Username; }},
    {"Password", [](VCenter& r) -> Slot { return &r.Password; }},
    {"PasswordFile", [](VCenter& r) -> Slot { return &r.PasswordFile; }},
    {"MetricGroups", [](VCenter& r) -> Slot { return &r.MetricGroups; }},
};
constexpr Field<InfluxDB> kInfluxDBFields[] = {
    {"Hostname", [](InfluxDB& r) -> Slot { return &r.Hostname; }},
    {"Username", [](InfluxDB& r) -> Slot { return &r.Username; }},
    {"Password", [](InfluxDB& r) -> Slot { return &r.Password; }},
    {"Database", [](InfluxDB& r) -> Slot { return &r.Database; }},
    {"BatchSize", [](InfluxDB& r) -> Slot { return AtLeast(r.BatchSize, 1); }},
    {"PasswordFile", [](InfluxDB& r) -> Slot { return &r.PasswordFile; }},
    {"Token", [](InfluxDB& r) -> Slot { return &r.Token; }},
    {"TokenFile", [](InfluxDB& r) -> Slot { return &r.TokenFile; }},
    {"Gzip", [](InfluxDB& r) -> Slot { return &r.Gzip; }},
};
constexpr Field<Metric> kMetricFields[] = {
    {"ObjectType", [](Metric& r) -> Slot { return &r.ObjectType; }},
    {"Definition", [](Metric& r) -> Slot { return &r.Definition; }},
};
// Key binds a 32-bit slot, so a number such as 2147483648 is refused rather than cut down to fit.
constexpr Field<MetricDef> kMetricDefFields[] = {
    {"Metric", [](MetricDef& r) -> Slot { return &r.Metric; }},
    {"Instances", [](MetricDef& r) -> Slot { return &r.Instances; }},
    {"Key", [](MetricDef& r) -> Slot { return &r.Key; }},
};
constexpr Field<MetricGroup> kMetricGroupFields[] = {
    {"ObjectType", [](MetricGroup& r) -> Slot { return &r.ObjectType; }},
    {"Metrics", [](MetricGroup& r) -> Slot { return &r.Metrics; }},
    {"Mor", [](MetricGroup&) -> Slot { return DroppedMoRefs(); }},
};
constexpr Field<MoRef> kMoRefFields[] = {
    {"Type", [](MoRef& r) -> Slot { return &r.type; }},
    {"Value", [](MoRef& r) -> Slot { return &r.value; }},
};

constexpr Field<PropertySet> kPropertySetFields[] = {
    {"ObjectType", [](PropertySet& r) -> Slot { return &r.ObjectType; }},
    {"Paths", [](PropertySet& r) -> Slot { return &r.Paths; }},
};

// The argument only selects the overload and its value is not read. This lets FieldFor be one
// template for all record types.
std::span<const Field<Configuration>> FieldsOf(const Configuration&) { return kConfigurationFields; }
std::span<const Field<VCenter>> FieldsOf(const VCenter&) { return kVCenterFields; }
std::span<const Field<InfluxDB>> FieldsOf(const InfluxDB&) { return kInfluxDBFields; }
std::span<const Field<Metric>> FieldsOf(const Metric&) { return kMetricFields; }
std::span<const Field<MetricDef>> FieldsOf(const MetricDef&) { return kMetricDefFields; }
std::span<const Field<MetricGroup>> FieldsOf(const MetricGroup&) { return kMetricGroupFields; }
std::span<const Field<MoRef>> FieldsOf(const MoRef&) { return kMoRefFields; }
std::span<const Field<PropertySet>> FieldsOf(const PropertySet&) { return kPropertySetFields; }

// Equality without regard to letter case, for an ASCII field name. Unicode's simple case folding also
// relates two non-ASCII letters to ASCII ones: U+212A KELVIN SIGN to k and U+017F LONG S to s.
bool EqualFold(std::string_view key, std::string_view name) {
  // Position in key, counted in bytes. It advances only over matched bytes and so never passes
  // key.size(), which substr needs in order not to throw.
  std::size_t at = 0;
  for (char wanted : name) {
    char lower = AsciiLower(wanted);
    if (at < key.size() && AsciiLower(key[at]) == lower) {
      ++at;
    } else if (lower == 'k' && key.substr(at, 3) == "\xE2\x84\xAA") {
      at += 3;
    } else if (lower == 's' && key.substr(at, 2) == "\xC5\xBF") {
      at += 2;
    } else {
      return false;
    }
  }
  // Refuses a key that merely starts with the name: "Tags2" against "Tags" stops at 4 of 5 bytes.
  return at == key.size();
}

// The field a key fills: the exactly equal name first, then one equal without regard to case.
template <typename Record>
Slot FieldFor(Record& record, std::string_view key, std::string_view& name) {
  // The exact pass must cover the whole table before the case-blind one starts; in a single loop
  // an earlier entry that differs only in case could take the key. `name` receives the table's
  // spelling, so a fault under "interval" is reported as "Interval"; for an unknown key it is left
  // alone.
  std::span<const Field<Record>> fields = FieldsOf(record);
  for (const Field<Record>& field : fields) {
    if (field.name == key) {
      name = field.name;
      return field.bind(record);
    }
  }
  for (const Field<Record>& field : fields) {
    if (EqualFold(key, field.name)) {
      name = field.name;
      return field.bind(record);
    }
  }
  return std::monostate{};
}

// The visitor gets the slot's content by value: a pointer, a BoundedInteger or monostate.
// remove_pointer_t leaves the last two as they are, so one chain of type tests serves them all.
std::string ExpectedKind(const Slot& slot) {
  return std::visit(
      [](auto target) -> std::string {
        using T = std::remove_pointer_t<decltype(target)>;
        if constexpr (std::is_same_v<T, BoundedInteger>) {
          if (target.max == std::numeric_limits<std::int64_t>::max()) {
            return "an integer of at least " + std::to_string(target.min);
          }
          return "an integer from " + std::to_string(target.min) + " to " + std::to_string(target.max);
        }
        if constexpr (std::is_same_v<T, std::string>) return "a string";
        if constexpr (std::is_same_v<T, std::int64_t>) return "a signed 64-bit integer";
        if constexpr (std::is_same_v<T, std::int32_t>) return "a signed 32-bit integer";
        if constexpr (std::is_same_v<T, bool>) return "a boolean";
        if constexpr (kIsRecord<T>) return "an object";
        if constexpr (kIsList<T>) return "an array";
        // Only monostate gets here. WrongKind returns before asking for its text, but the visitor
        // has to handle every alternative.
        return "nothing";
      },
      slot);
}

// False for monostate too, so an object under an unknown key goes down the skipping path of
// start_object.
bool IsRecordSlot(const Slot& slot) {
  return std::visit([](auto target) { return kIsRecord<std::remove_pointer_t<decltype(target)>>; }, slot);
}

bool IsListSlot(const Slot& slot) {
  return std::visit([](auto target) { return kIsList<std::remove_pointer_t<decltype(target)>>; }, slot);
}

// A JSON number as the parser reported it.
struct Number {
  std::optional<std::int64_t> value;  // absent when it has a fraction or exponent or exceeds 64 bits
  // Serves the fault text only: the document's own spelling for numbers reported as floating
  // point, the decimal form for integers.
  std::string text;
  bool has_fraction_or_exponent = false;
};

// Walks the parser's events over a well-formed value and stores what fits.
class Mapper final : public nlohmann::json_sax<Json> {
 public:
  Mapper(Configuration& config, std::vector<std::string>* notes) : root_(&config), notes_(notes) {}

  bool null() override {
    // Next is called although null stores nothing: it uses up the pending key or advances the
    // array position. In a list of strings it also appends, so ["a", null] becomes "a" and an
    // empty string.
    if (skipped_depth_ == 0) Next(/*is_null=*/true);
    return true;
  }
  bool boolean(bool value) override {
    if (skipped_depth_ > 0) return true;
    Place place = Next(false);
    // get_if returns a pointer to the pointer held by the slot, hence the double dereference in
    // the store.
    if (auto* target = std::get_if<bool*>(&place.slot)) {
      **target = value;
    } else {
      WrongKind(place, "a boolean");
    }
    return true;
  }
  bool number_integer(number_integer_t value) override {
    if (skipped_depth_ == 0) StoreNumber(Next(false), Number{value, std::to_string(value), false});
    return true;
  }
  // The parser reports non-negative integers here and negative ones to number_integer. A value
  // above the signed maximum, such as 18446744073709551615, leaves `fits` empty and is refused as
  // out of range.
  bool number_unsigned(number_unsigned_t value) override {
    if (skipped_depth_ == 0) {
      std::optional<std::int64_t> fits;
      if (value <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
        fits = static_cast<std::int64_t>(value);
      }
      StoreNumber(Next(false), Number{fits, std::to_string(value), false});
    }
    return true;
  }
  bool number_float(number_float_t, const string_t& text) override {
    if (skipped_depth_ == 0) {
      // Integers too large for 64 bits also arrive as floating point. The spelling tells them
      // apart: "60.0" has a fraction, while 99999999999999999999 has neither fraction nor exponent
      // and is called out of range.
      bool fraction_or_exponent = text.find_first_of(".eE") != std::string::npos;
      StoreNumber(Next(false), Number{std::nullopt, text, fraction_or_exponent});
    }
    return true;
  }
  bool string(string_t& value) override {
    if (skipped_depth_ > 0) return true;
    Place place = Next(false);
    if (auto* target = std::get_if<std::string*>(&place.slot)) {
      **target = std::move(value);
    } else {
      WrongKind(place, "a string");
    }
    return true;
  }
  // JSON text has no binary values; the override is here because the base class declares the
  // function pure.
  bool binary(binary_t&) override { return true; }

  bool start_object(std::size_t) override {
    // Objects and arrays inside a skipped value share one counter, so that each closing event
    // undoes exactly one opening event.
    if (skipped_depth_ > 0) {
      ++skipped_depth_;
      return true;
    }
    Place place = Next(false);
    if (IsRecordSlot(place.slot)) {
      frames_.emplace_back(place.slot, std::move(place.path));
    } else {
      WrongKind(place, "an object");
      skipped_depth_ = 1;
    }
    return true;
  }
  bool key(string_t& key) override {
    if (skipped_depth_ > 0) return true;
    // A frame is open here, since keys occur only inside an object and a refused object would have
    // been skipped above.
    Frame& frame = frames_.back();
    std::string_view name;
    frame.pending = std::visit(
        [&](auto target) -> Slot {
          if constexpr (kIsRecord<std::remove_pointer_t<decltype(target)>>) {
            return FieldFor(*target, key, name);
          } else {
            return std::monostate{};
          }
        },
        frame.target);
    // At the root the name stands alone; deeper down, "VCenters[1]" and the key "hostname" give
    // "VCenters[1].Hostname". For an unknown key the name is empty, but that path goes unused
    // because its slot is monostate.
    frame.pending_path = frame.path.empty() ? std::string(name) : frame.path + "." + std::string(name);
    return true;
  }
  bool end_object() override { return Close(); }

  bool start_array(std::size_t) override {
    if (skipped_depth_ > 0) {
      ++skipped_depth_;
      return true;
    }
    Place place = Next(false);
    if (IsListSlot(place.slot)) {
      // Clearing happens as the array opens, before its first element, so that a repeated key does
      // not append to the earlier list. A list whose new value is null or of the wrong kind is
      // left as it was.
      std::visit(
          [](auto target) {
            if constexpr (kIsList<std::remove_pointer_t<decltype(target)>>) target->clear();
          },
          place.slot);
      frames_.emplace_back(place.slot, std::move(place.path));
    } else {
      WrongKind(place, "an array");
      skipped_depth_ = 1;
    }
    return true;
  }
  bool end_array() override { return Close(); }

  bool parse_error(std::size_t, const std::string& last_token, const JsonFault& fault) override {
    // Map runs after the same bytes passed CheckSyntax, so this is a second line of defence; a
    // wrong kind found earlier keeps its place as the first fault.
    if (!fault_) fault_ = Error(ErrorKind::kConfig, SyntaxFaultText(fault.what(), last_token));
    return false;
  }

  const std::optional<Error>& fault() const { return fault_; }

 private:
  struct Place {
    Slot slot;
    std::string path;
  };

  // An object or array being filled.
  struct Frame {
    Frame(Slot opened, std::string opened_path) : target(opened), path(std::move(opened_path)) {}

    // Points into the configuration, often at the last element of a parent list. That list grows
    // only in Next, after this frame has been popped, so a reallocation cannot leave an open frame
    // with a stale pointer.
    Slot target;
    std::string path;
    Slot pending = std::monostate{};  // objects: the field of the last key
    std::string pending_path;
    // Counts null entries that are left out as well, so it can run ahead of the list's size. For
    // VCenters given as [null, {"Hostname": 5}] the record is stored first in the list, yet the
    // fault names VCenters[1].Hostname.
    std::size_t index = 0;  // arrays: the position of the next element in the document
  };

  // The place of the value that starts now.
  Place Next(bool is_null) {
    // No frame is open only for the top-level value. A document that is an array meets the
    // Configuration slot and gives "top level: expected an object, got an array".
    if (frames_.empty()) return Place{root_, ""};
    Frame& frame = frames_.back();
    if (!IsListSlot(frame.target)) {
      // The pending field is handed over once and reset, so that a value cannot land in the field
      // of an earlier key.
      Place place{frame.pending, std::move(frame.pending_path)};
      frame.pending = std::monostate{};
      return place;
    }
    std::string path = frame.path + "[" + std::to_string(frame.index++) + "]";
    return std::visit(
        [&](auto target) -> Place {
          using T = std::remove_pointer_t<decltype(target)>;
          if constexpr (kIsList<T>) {
            if (is_null && kIsReferenced<typename T::value_type>) {
              Note("Skipped null configuration entry " + path);
              return Place{std::monostate{}, std::move(path)};
            }
            // The element is appended before the value's kind has been checked. The address of
            // back() holds until the next append to the same list.
            target->emplace_back();
            return Place{&target->back(), std::move(path)};
          } else {
            // Not reached, since the frame was found to be a list above; the branch lets the
            // visitor compile for the other alternatives.
            return Place{std::monostate{}, std::move(path)};
          }
        },
        frame.target);
  }

  // Each opening event either pushed a frame or raised the depth, and the depth is undone first
  // because a skipped value lies inside the innermost frame.
  bool Close() {
    if (skipped_depth_ > 0) {
      --skipped_depth_;
    } else {
      frames_.pop_back();
    }
    return true;
  }

  // Integer slots either store and return or fall through to the last statement, which echoes the
  // number. Every other slot leaves through the final else without an echo.
  void StoreNumber(const Place& place, const Number& number) {
    if (auto* target = std::get_if<std::int64_t*>(&place.slot)) {
      if (number.value) {
        **target = *number.value;
        return;
      }
    } else if (auto* bounded = std::get_if<BoundedInteger>(&place.slot)) {
      // Both bounds are inclusive: for a range of 1 to 16, the values 1 and 16 are stored while 0
      // and 17 are refused.
      if (number.value && *number.value >= bounded->min && *number.value <= bounded->max) {
        *bounded->target = *number.value;
        return;
      }
    } else if (auto* target32 = std::get_if<std::int32_t*>(&place.slot)) {
      // The range is tested on the 64-bit value before the cast, which would otherwise change a
      // larger number silently.
      if (number.value && *number.value >= std::numeric_limits<std::int32_t>::min() &&
          *number.value <= std::numeric_limits<std::int32_t>::max()) {
        **target32 = static_cast<std::int32_t>(*number.value);
        return;
      }
    } else {
      // Other fields may hold secrets: a number given there is not echoed.
      WrongKind(place, "a number");
      return;
    }
    // Gives, for instance, "Interval: expected a signed 64-bit integer, got 60.0, which has a
    // fraction or exponent".
    WrongKind(place, number.text + (number.has_fraction_or_exponent ? ", which has a fraction or exponent"
                                                                    : ", which is out of range"));
  }

  void WrongKind(const Place& place, const std::string& got) {
    // A value under an unknown key has no expected kind and is no fault. Once a fault is set,
    // later ones are dropped while the mapping continues.
    if (std::holds_alternative<std::monostate>(place.slot) || fault_) return;
    std::string text = (place.path.empty() ? std::string("top level") : place.path) + ": expected " +
                       ExpectedKind(place.slot) + ", got " + got;
    ErrorParts parts;
    parts.path = place.path;
    fault_ = Error(ErrorKind::kConfig, std::move(text), std::move(parts));
  }

  void Note(std::string text) {
    if (notes_ != nullptr) notes_->push_back(std::move(text));
  }

  Slot root_;
  std::vector<std::string>* notes_;
  // The innermost open object or array is last. Pushing may move the frames, so a reference to one
  // must not be kept across emplace_back.
  std::vector<Frame> frames_;
  // While this is above zero, no event calls Next or touches the frames; opening and closing
  // events only move the count.
  std::size_t skipped_depth_ = 0;  // nesting depth inside a value that is skipped
  std::optional<Error> fault_;
};

Status Map(std::string_view bytes, Configuration& config, std::vector<std::string>* notes) {
  Mapper mapper(config, notes);
  // The result is not needed, as the mapper keeps its own fault. Values go straight into `config`,
  // so it may be partly filled when a fault is returned below.
  Json::sax_parse(bytes.begin(), bytes.end(), &mapper, Json::input_format_t::json, /*strict=*/false);
  // The entries that cannot be used are refused after the whole document is read, so that a wrong kind
  // earlier in it is still the fault reported first.
  Status tags = CheckTagEntries(config.Tags);
  if (mapper.fault()) return *mapper.fault();
  if (!tags.ok()) return tags;
  if (std::optional<Error> fault = PropertiesFault(config.Properties)) return *std::move(fault);
  return Status();
}

// Turns exceptions thrown while parsing or storing, such as a failed allocation, into an ordinary
// configuration fault, so that callers of Decode have one way to handle errors.
Error Unexpected(const std::exception& e) {
  return Error(ErrorKind::kConfig, std::string("the configuration could not be decoded: ") + e.what());
}

}  // namespace

Status Decode(Source& source, Configuration& config, std::vector<std::string>* notes) {
  try {
    Recorder recorder(source);
    std::optional<std::string> syntax_fault = CheckSyntax(RecorderIterator(recorder), RecorderIterator());
    // Tested before the syntax fault: a failed read cuts the input short, and the syntax fault
    // that usually follows would hide the real cause.
    if (recorder.error()) return *recorder.error();
    if (syntax_fault) return Error(ErrorKind::kConfig, *syntax_fault);
    // The view refers to the recorder's buffer, which lives until this call returns. It may
    // include bytes after the first value, which the second run leaves unread just as the first
    // did.
    return Map(recorder.bytes(), config, notes);
  } catch (const std::exception& e) {
    return Unexpected(e);
  }
}

Status Decode(std::string_view bytes, Configuration& config, std::vector<std::string>* notes) {
  try {
    // No Recorder is needed here: the caller's bytes are already in memory and can be walked
    // twice, provided they stay unchanged during the call.
    std::optional<std::string> syntax_fault = CheckSyntax(bytes.begin(), bytes.end());
    if (syntax_fault) return Error(ErrorKind::kConfig, *syntax_fault);
    return Map(bytes, config, notes);
  } catch (const std::exception& e) {
    return Unexpected(e);
  }
}

}  // namespace vcharvest::config
