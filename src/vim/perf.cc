/*
 * Writes the body of a QueryPerf call and decodes its answer into flat arrays, without building a
 * document tree. BuildQueryPerf escapes each value while appending it and gives up at the first
 * error. DecodeQueryPerf runs a Decoder, which has a method per level of the answer, over a Reader
 * that moves forward through the text and hands out one element at a time. An opened element must
 * be read to its end before its next sibling is asked for, and its attributes before its content,
 * since the next tag overwrites them. The Reader keeps the first error, and the levels above
 * return false until Run drops the partial answer.
 */
#include "vim/perf.h"

#include <fmt/format.h>

#include <array>
#include <charconv>
#include <cstring>
#include <iterator>
#include <optional>
#include <utility>

#include "base/utf8.h"

namespace vcharvest::vim {
namespace {

constexpr std::string_view kSoapNs = "http://schemas.xmlsoap.org/soap/envelope/";
constexpr std::string_view kXsiNs = "http://www.w3.org/2001/XMLSchema-instance";
constexpr std::string_view kVimNs = "urn:vim25";
constexpr std::string_view kXmlNs = "http://www.w3.org/XML/1998/namespace";

constexpr std::int64_t kNanosPerSecond = 1000000000;

// The namespaces the decoder tells apart, fixed once per declaration so that names compare cheaply.
enum class Space : std::uint8_t { kNone, kOther, kSoap, kXsi, kVim, kXml };

// Compares byte for byte, as XML namespaces require. An empty URI means no namespace, which is how
// an empty default declaration cancels an outer one.
Space SpaceOf(std::string_view uri) {
  if (uri.empty()) return Space::kNone;
  if (uri == kVimNs) return Space::kVim;
  if (uri == kSoapNs) return Space::kSoap;
  if (uri == kXsiNs) return Space::kXsi;
  if (uri == kXmlNs) return Space::kXml;
  return Space::kOther;
}

// ---------------------------------------------------------------------------------------------------------
// Request

// Appends `text` escaped for XML content (or, with `attribute`, for a double-quoted attribute value).
// Returns the first byte XML 1.0 cannot carry, or 0 when the text was written whole.
unsigned char AppendEscaped(std::string& out, std::string_view text, bool attribute) {
  for (char c : text) {
    switch (c) {
      case '&':
        out.append("&amp;");
        break;
      case '<':
        out.append("&lt;");
        break;
      case '>':
        out.append("&gt;");
        break;
      case '"':
        out.append(attribute ? "&quot;" : "\"");
        break;
      // A CR written as it stands would be read back as LF by any XML parser, so it goes out as a
      // character reference, in content and attributes alike.
      case '\r':
        out.append("&#13;");
        break;
      // Parsers turn a literal line feed or tab in an attribute value into a space. The reference
      // form keeps it; in content both survive unescaped.
      case '\n':
        out.append(attribute ? "&#10;" : "\n");
        break;
      case '\t':
        out.append(attribute ? "&#9;" : "\t");
        break;
      default:
        if (static_cast<unsigned char>(c) < 0x20) return static_cast<unsigned char>(c);
        out.push_back(c);
    }
  }
  return 0;
}

Status Unwritable(unsigned char byte, std::string_view what) {
  return Error(ErrorKind::kInvalid,
               fmt::format("QueryPerf request: byte 0x{:02X} in {} cannot be written in XML", byte, what));
}

// `element` is written as it stands, so it must be a valid XML name. On an error `out` keeps the
// half-written element, and the caller has to discard the text.
Status AppendMoRef(std::string& out, std::string_view element, const MoRef& ref) {
  out.push_back('<');
  out.append(element);
  out.append(" type=\"");
  unsigned char bad = AppendEscaped(out, ref.type, true);
  out.append("\">");
  // The value is tried only when the type went through, so the byte reported is the first bad one.
  if (bad == 0) bad = AppendEscaped(out, ref.value, false);
  if (bad != 0) return Unwritable(bad, fmt::format("the reference {}", ref.ToString()));
  out.append("</");
  out.append(element);
  out.push_back('>');
  return {};
}

void AppendDateTimeElement(std::string& out, std::string_view element, std::int64_t unix_nanos) {
  fmt::format_to(std::back_inserter(out), "<{0}>{1}</{0}>", element, FormatDateTime(unix_nanos));
}

// The vim25 schema declares the children as a sequence, so their order here matters. An empty
// metricId list writes no metricId element at all.
Status AppendQuerySpec(std::string& out, const PerfQuerySpec& spec) {
  out.append("<querySpec>");
  if (Status status = AppendMoRef(out, "entity", spec.entity); !status.ok()) return status;
  AppendDateTimeElement(out, "startTime", spec.startTime);
  AppendDateTimeElement(out, "endTime", spec.endTime);
  for (const PerfMetricId& id : spec.metricId) {
    fmt::format_to(std::back_inserter(out), "<metricId><counterId>{}</counterId><instance>", id.counterId);
    if (unsigned char bad = AppendEscaped(out, id.instance, false); bad != 0) {
      return Unwritable(bad, fmt::format("the instance of counter {} for {}", id.counterId, spec.entity.ToString()));
    }
    out.append("</instance></metricId>");
  }
  fmt::format_to(std::back_inserter(out), "<intervalId>{}</intervalId></querySpec>", spec.intervalId);
  return {};
}

// A guess for the reservation, not a limit: escaping can make the text longer and the string then
// grows. One spec for type "VirtualMachine" (14 bytes) and value "vm-42" (5) with one metric of
// empty instance gives 128 + 160 + 19 + 64 = 371.
std::size_t EstimatedSize(std::span<const PerfQuerySpec> specs) {
  std::size_t size = 128;
  for (const PerfQuerySpec& spec : specs) {
    size += 160 + spec.entity.type.size() + spec.entity.value.size();
    for (const PerfMetricId& id : spec.metricId) size += 64 + id.instance.size();
  }
  return size;
}

// Days since 1970-01-01 to the proleptic Gregorian calendar date (Howard Hinnant's civil_from_days).
struct CivilDate {
  std::int64_t year;
  unsigned month;
  unsigned day;
};

CivilDate CivilFromDays(std::int64_t days) {
  // Moves day 0 to 0000-03-01. With years starting in March the leap day comes last, so month
  // lengths follow one formula. Day 0 of 1970 becomes 719468, which is era 4, day_of_era 135080,
  // year_of_era 369 and day_of_year 306.
  days += 719468;
  // An era is 400 years, or 146097 days. The shift for negative days makes the division round
  // down, so day_of_era stays within 0 to 146096 and fits the unsigned arithmetic below.
  const std::int64_t era = (days >= 0 ? days : days - 146096) / 146097;
  const auto day_of_era = static_cast<unsigned>(days - era * 146097);
  const unsigned year_of_era = (day_of_era - day_of_era / 1460 + day_of_era / 36524 - day_of_era / 146096) / 365;
  const unsigned day_of_year = day_of_era - (365 * year_of_era + year_of_era / 4 - year_of_era / 100);
  // Months count from March as 0. Day 306 gives (5 * 306 + 2) / 153 = 10, which is January, and
  // the next line gives 306 - 306 + 1 = 1.
  const unsigned shifted_month = (5 * day_of_year + 2) / 153;
  const unsigned day = day_of_year - (153 * shifted_month + 2) / 5 + 1;
  const unsigned month = shifted_month < 10 ? shifted_month + 3 : shifted_month - 9;
  // January and February close the March-based year and so belong to the next calendar year: 369 +
  // 4 * 400 + 1 = 1970.
  const std::int64_t year = static_cast<std::int64_t>(year_of_era) + era * 400 + (month <= 2 ? 1 : 0);
  return {year, month, day};
}

// Rounds towards minus infinity where C++ division truncates towards zero: -1 / 86400 is 0, but
// the second before 1970 lies in day -1. `b` must not be 0.
std::int64_t FloorDiv(std::int64_t a, std::int64_t b) {
  std::int64_t q = a / b;
  return (a % b != 0 && (a < 0) != (b < 0)) ? q - 1 : q;
}

// ---------------------------------------------------------------------------------------------------------
// Answer: a forward reader over the XML text, with namespace scopes, that hands out one element at a time.

// XML reads every CR LF and lone CR as LF, inside CDATA sections too.
void AppendNormalisingLineEnds(std::string_view raw, std::string& out) {
  for (std::size_t i = 0; i < raw.size(); ++i) {
    if (raw[i] != '\r') {
      out.push_back(raw[i]);
      continue;
    }
    out.push_back('\n');
    // The LF of a CR LF pair is stepped over because the CR has already produced one; a lone CR
    // still gives its own LF.
    if (i + 1 < raw.size() && raw[i + 1] == '\n') ++i;
  }
}

bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// Bytes that end a tag or attribute name, as a table so that the scan costs one lookup per byte.
// Other bytes are taken as part of the name without further checks.
constexpr std::array<bool, 256> kEndsName = [] {
  std::array<bool, 256> table{};
  for (unsigned char c : std::string_view(" \t\n\r>/<=\"'")) table[c] = true;
  return table;
}();

// The cast matters where char is signed: a UTF-8 byte of 0x80 or more would otherwise become a
// negative index.
bool EndsName(char c) { return kEndsName[static_cast<unsigned char>(c)]; }

std::string_view Trim(std::string_view text) {
  while (!text.empty() && IsSpace(text.front())) text.remove_prefix(1);
  while (!text.empty() && IsSpace(text.back())) text.remove_suffix(1);
  return text;
}

// For error messages, cut to 40 bytes so that a long text in the answer does not flood them.
std::string Quote(std::string_view text) {
  constexpr std::size_t kShown = 40;
  if (text.size() <= kShown) return fmt::format("\"{}\"", text);
  return fmt::format("\"{}...\"", text.substr(0, kShown));
}

// Bytes that character data (or, with `attribute`, an attribute value) does not carry as they stand.
bool NeedsDecoding(char c, bool attribute) { return c == '&' || c == '\r' || (attribute && (c == '\n' || c == '\t')); }

// The characters XML 1.0 admits. Surrogates, 0xFFFE, 0xFFFF and most control codes are refused, so
// AppendReference never passes such a code to AppendUtf8.
bool IsXmlChar(std::uint32_t code) {
  return code == 0x9 || code == 0xA || code == 0xD || (code >= 0x20 && code <= 0xD7FF) ||
         (code >= 0xE000 && code <= 0xFFFD) || (code >= 0x10000 && code <= 0x10FFFF);
}

// The names are views of the document, so an Element stays usable after the reader has moved on.
// `space` and `local` are filled by Resolve, which is left out for elements inside skipped
// content.
struct Element {
  std::string_view qname;  // as written
  Space space = Space::kNone;
  std::string_view local;
  std::size_t offset = 0;  // of its '<'
  bool empty = false;      // self-closing
};

// A resolved type name. `local` may point into the reader's attribute buffer, so copy it before
// another attribute is decoded.
struct QName {
  Space space;
  std::string_view local;
};

// The document must outlive the reader, which keeps views into it. For each non-empty element
// handed out, the caller uses NextChild until it returns false, or Text, or Skip; each of these
// consumes the end tag. Since false can mean either an end or an error, callers ask failed() to
// tell them apart.
class Reader {
 public:
  explicit Reader(std::string_view doc) : doc_(doc) {}

  // Reads the prolog and the root's start tag.
  bool Root(Element& root) {
    // The UTF-8 byte order mark, which would otherwise count as text before the root. Offsets in
    // error messages still include it.
    if (doc_.substr(0, 3) == "\xEF\xBB\xBF") pos_ = 3;
    while (true) {
      SkipSpaces();
      if (pos_ >= doc_.size()) return Fail(pos_, "no root element");
      if (doc_[pos_] != '<') return Fail(pos_, "text before the root element");
      // False means either an error or an ordinary tag, hence the failed() test. The XML
      // declaration passes as a processing instruction; a DOCTYPE is refused.
      if (!SkipMisc()) {
        if (failed()) return false;
        return ReadStartTag(root, true);
      }
    }
  }

  // The next child of the open element `parent`; false at the parent's end tag, which is consumed, and on
  // error (failed()).
  bool NextChild(const Element& parent, Element& child) {
    // Scopes are dropped here and not at the end tag, so that the attributes of a self-closing
    // element can still be resolved after its tag was read.
    PopStale();
    // A self-closing parent has no end tag to find; reading on would hand out its siblings as its
    // children.
    if (failed() || parent.empty) return false;
    // Character data between children is passed over without an error, since no buffer is given
    // for it.
    if (!SeekTag(nullptr)) return false;
    if (doc_[pos_ + 1] == '/') {
      ReadEndTag();
      return false;
    }
    return ReadStartTag(child, true);
  }

  // The character data of a leaf element up to its end tag, which is consumed. The view lasts until the
  // next call.
  bool Text(const Element& element, std::string_view& text) {
    PopStale();
    if (failed()) return false;
    text = {};
    if (element.empty) return true;
    // Fast path: text without references, CR, comments or CDATA is returned as a view of the
    // document, with no copy.
    std::size_t end = pos_;
    while (end < doc_.size() && doc_[end] != '<' && doc_[end] != '&' && doc_[end] != '\r') ++end;
    if (end + 1 < doc_.size() && doc_[end] == '<' && doc_[end + 1] == '/') {
      text = doc_.substr(pos_, end - pos_);
      pos_ = end;
      return ReadEndTag();
    }
    // The general path gathers the pieces around comments and CDATA sections in text_, decoded. A
    // second call overwrites it.
    text_.clear();
    if (!SeekTag(&text_)) return false;
    // A leaf may not hold elements; stopping here keeps the text before a child from passing for
    // the whole value.
    if (doc_[pos_ + 1] != '/') {
      return Fail(pos_, fmt::format("unexpected element <{}> inside <{}>", NameAt(pos_ + 1), element.qname));
    }
    text = text_;
    return ReadEndTag();
  }

  // Reads the next child when it is written plainly as <local>digits</local> in the default namespace,
  // which must be `space`: the bulk of an answer. False, with nothing consumed, for any other form.
  bool PlainIntegerLeaf(std::string_view local, Space space, std::int64_t& value) {
    PopStale();
    const std::size_t start = pos_;
    // Offset of the first digit, past the start tag. For "value" holding 42 at offset 0, digits is
    // 7, end is 9, after is 16 and pos_ becomes 17. The bounds test on `digits` comes first, so
    // the reads before that offset stay inside the document.
    const std::size_t digits = start + 1 + local.size() + 1;
    if (digits >= doc_.size() || doc_[start] != '<' || doc_[digits - 1] != '>' ||
        doc_.compare(start + 1, local.size(), local) != 0) {
      return false;
    }
    // The form allows no attributes, so the element cannot redeclare the namespace and the
    // innermost default in scope is its own. PopStale above must run first, or a closed sibling's
    // default could be used.
    if ((default_space_.empty() ? Space::kNone : default_space_.back().space) != space) return false;
    std::size_t end = digits;
    if (end < doc_.size() && doc_[end] == '-') ++end;
    while (end < doc_.size() && doc_[end] >= '0' && doc_[end] <= '9') ++end;
    const std::size_t after = end + 2 + local.size();
    if (after >= doc_.size() || doc_[end] != '<' || doc_[end + 1] != '/' || doc_[after] != '>' ||
        doc_.compare(end + 2, local.size(), local) != 0) {
      return false;
    }
    // No digits, a lone minus or a number beyond 64 bits also returns false with pos_ unmoved. The
    // caller then reads the element the general way, which reports the error with its offset.
    auto [parsed, ec] = std::from_chars(doc_.data() + digits, doc_.data() + end, value);
    if (ec != std::errc() || parsed != doc_.data() + end) return false;
    pos_ = after + 1;
    return true;
  }

  // Passes over the content of `element` and its end tag.
  bool Skip(const Element& element) {
    PopStale();
    if (failed()) return false;
    if (element.empty) return true;
    // The element itself is on open_, so the loop ends once the size falls below this, that is,
    // when its own end tag has been read.
    const std::size_t depth = open_.size();
    while (open_.size() >= depth) {
      if (!SeekTag(nullptr)) return false;
      if (doc_[pos_ + 1] == '/') {
        if (!ReadEndTag()) return false;
      } else {
        Element inner;
        // Names inside skipped content are not resolved: it saves work, and an undeclared prefix
        // there is no error. Tags must still be well formed and match.
        if (!ReadStartTag(inner, false)) return false;
      }
    }
    return true;
  }

  // After the root's end tag only comments, processing instructions and white space may follow.
  bool End() {
    PopStale();
    if (failed()) return false;
    while (true) {
      SkipSpaces();
      if (pos_ >= doc_.size()) return true;
      if (!SkipMisc()) {
        return failed() ? false : Fail(pos_, "unexpected content after the root element");
      }
    }
  }

  // The unprefixed attribute `name` of the element read last, decoded; nullopt when absent or on error.
  std::optional<std::string_view> PlainAttribute(std::string_view name) {
    // Compares the name as written, so "type" does not match "xsi:type". Callers check failed() to
    // tell an absent attribute from one that cannot be decoded.
    for (const RawAttribute& attribute : attributes_) {
      if (attribute.qname == name) return AttributeValue(attribute);
    }
    return std::nullopt;
  }

  // The resolved xsi:type of the element read last; nullopt when absent or on error.
  std::optional<QName> TypeAttribute() {
    for (const RawAttribute& attribute : attributes_) {
      std::size_t colon = attribute.qname.find(':');
      // The prefix is not fixed to "xsi": whichever prefix is bound to the schema instance
      // namespace counts, which the lookup below decides.
      if (colon == std::string_view::npos || attribute.qname.substr(colon + 1) != "type") continue;
      std::string_view prefix = attribute.qname.substr(0, colon);
      // "xmlns:type" declares a prefix called "type"; it is not a type attribute.
      if (prefix == "xmlns") continue;
      std::optional<Space> space = Lookup(prefix, attribute.offset);
      if (!space) return std::nullopt;
      if (*space != Space::kXsi) continue;
      std::optional<std::string_view> decoded = AttributeValue(attribute);
      if (!decoded) return std::nullopt;
      std::string_view value = Trim(*decoded);
      std::size_t split = value.find(':');
      // The value is itself a qualified name. Without a prefix it takes the default namespace, so
      // "PerfEntityMetric" under a vim25 default resolves to kVim.
      std::string_view value_prefix = split == std::string_view::npos ? std::string_view() : value.substr(0, split);
      std::optional<Space> value_space = Lookup(value_prefix, attribute.offset);
      if (!value_space) return std::nullopt;
      return QName{*value_space, split == std::string_view::npos ? value : value.substr(split + 1)};
    }
    return std::nullopt;
  }

  // Only the first error is kept, as later ones tend to follow from it. The result is false so
  // that callers can return it directly.
  bool Fail(std::size_t offset, std::string_view what) {
    if (!error_) error_.emplace(ErrorKind::kDecode, fmt::format("QueryPerf answer: {} at byte {}", what, offset));
    return false;
  }
  bool failed() const { return error_.has_value(); }
  const Error& error() const { return *error_; }

 private:
  struct RawAttribute {
    std::string_view qname;
    std::string_view value;  // between the quotes, as written
    std::size_t offset;
  };
  struct Binding {
    std::string_view prefix;
    Space space;
    std::size_t depth;  // open elements once the declaring element is open
  };

  // The decoded value; a view of the document when it needs no decoding, else valid until the next one.
  std::optional<std::string_view> AttributeValue(const RawAttribute& attribute) {
    // Most values need no decoding and are returned as views; the buffer is used only for
    // references, CR, line feeds and tabs.
    bool plain = true;
    for (char c : attribute.value) plain = plain && !NeedsDecoding(c, true);
    if (plain) return attribute.value;
    attribute_.clear();
    if (!Decode(attribute.value, true, attribute_)) return std::nullopt;
    return std::string_view(attribute_);
  }

  void SkipSpaces() {
    while (pos_ < doc_.size() && IsSpace(doc_[pos_])) ++pos_;
  }

  bool At(std::string_view text) const { return doc_.compare(pos_, text.size(), text) == 0; }

  // Passes over a comment or processing instruction at pos_; false when none is there (or on error).
  bool SkipMisc() {
    if (At("<!--")) return SkipPast("-->", "unterminated comment");
    if (At("<?")) return SkipPast("?>", "unterminated processing instruction");
    if (At("<!")) return Fail(pos_, "unexpected markup declaration");
    return false;
  }

  bool SkipPast(std::string_view terminator, std::string_view what) {
    std::size_t end = doc_.find(terminator, pos_ + 2);
    if (end == std::string_view::npos) return Fail(pos_, what);
    pos_ = end + terminator.size();
    return true;
  }

  std::string_view NameAt(std::size_t start) const {
    std::size_t end = start;
    while (end < doc_.size() && !EndsName(doc_[end])) ++end;
    return doc_.substr(start, end - start);
  }

  // Moves over character data, comments, CDATA sections and processing instructions to the '<' of the next
  // start or end tag. With `text`, the character data passed is appended to it, decoded.
  bool SeekTag(std::string* text) {
    while (true) {
      std::size_t at = pos_;
      if (at >= doc_.size() || doc_[at] != '<') {
        // Jumps to the next tag with memchr instead of testing byte by byte; no match counts as
        // the end of the document.
        const auto* lt = static_cast<const char*>(std::memchr(doc_.data() + pos_, '<', doc_.size() - pos_));
        at = lt == nullptr ? doc_.size() : static_cast<std::size_t>(lt - doc_.data());
      }
      if (text != nullptr && !Decode(doc_.substr(pos_, at - pos_), false, *text)) return false;
      pos_ = at;
      // Needs one byte after the '<' as well, because the tests here and in the callers read it.
      // Callers come only with an element open, so open_.back() exists.
      if (at + 1 >= doc_.size())
        return Fail(doc_.size(), fmt::format("unexpected end of input inside <{}>", open_.back()));
      if (doc_[at + 1] != '!' && doc_[at + 1] != '?') return true;
      if (At("<![CDATA[")) {
        std::size_t end = doc_.find("]]>", pos_ + 9);
        if (end == std::string_view::npos) return Fail(pos_, "unterminated CDATA section");
        // References are not resolved inside CDATA, so an ampersand there stands for itself; only
        // line ends are normalised.
        if (text != nullptr) AppendNormalisingLineEnds(doc_.substr(pos_ + 9, end - pos_ - 9), *text);
        pos_ = end + 3;
        continue;
      }
      if (SkipMisc()) continue;
      // Reached only for markup that SkipMisc refused, with the error already set, so this is
      // false.
      return !failed();
    }
  }

  // Reads the tag at pos_ and keeps its attributes undecoded. pos_ moves only once the whole tag
  // has been scanned, which lets errors point at its start.
  bool ReadStartTag(Element& element, bool resolve) {
    element.offset = pos_;
    std::size_t p = pos_ + 1;
    // Position of the first colon within the name, noted during the scan so that Resolve need not
    // search again; "a:b" gives 1.
    qname_colon_ = std::string_view::npos;
    while (p < doc_.size() && !EndsName(doc_[p])) {
      if (doc_[p] == ':' && qname_colon_ == std::string_view::npos) qname_colon_ = p - pos_ - 1;
      ++p;
    }
    element.qname = doc_.substr(pos_ + 1, p - pos_ - 1);
    if (element.qname.empty()) return Fail(pos_, "malformed tag");
    attributes_.clear();
    while (true) {
      std::size_t before = p;
      while (p < doc_.size() && IsSpace(doc_[p])) ++p;
      if (p >= doc_.size())
        return Fail(element.offset, fmt::format("unexpected end of input in the tag <{}>", element.qname));
      char c = doc_[p];
      if (c == '>') {
        element.empty = false;
        ++p;
        break;
      }
      if (c == '/') {
        if (p + 1 >= doc_.size() || doc_[p + 1] != '>')
          return Fail(p, fmt::format("malformed tag <{}>", element.qname));
        element.empty = true;
        p += 2;
        break;
      }
      std::string_view name = NameAt(p);
      // `p == before` means no white space came before the attribute, as when a second one
      // directly follows a closing quote; XML requires it.
      if (p == before || name.empty()) return Fail(p, fmt::format("malformed attribute in <{}>", element.qname));
      RawAttribute attribute{name, {}, p};
      p += name.size();
      while (p < doc_.size() && IsSpace(doc_[p])) ++p;
      if (p >= doc_.size() || doc_[p] != '=')
        return Fail(attribute.offset, fmt::format("malformed attribute {} in <{}>", name, element.qname));
      ++p;
      while (p < doc_.size() && IsSpace(doc_[p])) ++p;
      if (p >= doc_.size() || (doc_[p] != '"' && doc_[p] != '\''))
        return Fail(attribute.offset, fmt::format("malformed attribute {} in <{}>", name, element.qname));
      const char quote = doc_[p];
      std::size_t close = p + 1;
      while (close < doc_.size() && doc_[close] != quote) {
        // XML forbids a literal '<' in attribute values. Refusing it also stops a missing quote
        // from swallowing the tags that follow.
        if (doc_[close] == '<') return Fail(close, fmt::format("'<' in the value of {}", name));
        ++close;
      }
      if (close >= doc_.size())
        return Fail(element.offset, fmt::format("unexpected end of input in the tag <{}>", element.qname));
      attribute.value = doc_.substr(p + 1, close - p - 1);
      attributes_.push_back(attribute);
      p = close + 1;
    }
    pos_ = p;
    if (resolve && !Resolve(element)) return false;
    // A self-closing element is not pushed, as no end tag will pop it. Its declarations then lie
    // one level too deep and go at the next PopStale.
    if (!element.empty) open_.push_back(element.qname);
    return true;
  }

  bool Resolve(Element& element) {
    // The element is not yet on open_, hence the + 1. A declaration on the root gets depth 1 and
    // is dropped once open_ is empty.
    const std::size_t depth = open_.size() + 1;
    // All declarations are taken in before the name is looked up, since they apply to the element
    // that carries them, wherever they stand in the tag.
    for (const RawAttribute& attribute : attributes_) {
      std::string_view prefix;
      if (attribute.qname == "xmlns") {
        prefix = {};
      } else if (attribute.qname.starts_with("xmlns:")) {
        prefix = attribute.qname.substr(6);
      } else {
        continue;
      }
      std::string_view uri = attribute.value;
      if (uri.find('&') != std::string_view::npos) {
        attribute_.clear();
        if (!Decode(uri, true, attribute_)) return false;
        // Only the Space derived from the URI is stored, so the buffer can be reused for the next
        // declaration.
        uri = attribute_;
      }
      (prefix.empty() ? default_space_ : bindings_).push_back({prefix, SpaceOf(uri), depth});
    }
    const std::size_t colon = qname_colon_;
    std::string_view prefix = colon == std::string_view::npos ? std::string_view() : element.qname.substr(0, colon);
    element.local = colon == std::string_view::npos ? element.qname : element.qname.substr(colon + 1);
    // Refuses names with nothing before or after the colon.
    if (element.local.empty() || (colon != std::string_view::npos && prefix.empty())) {
      return Fail(element.offset, fmt::format("malformed name <{}>", element.qname));
    }
    std::optional<Space> space = Lookup(prefix, element.offset);
    if (!space) return false;
    element.space = *space;
    return true;
  }

  std::optional<Space> Lookup(std::string_view prefix, std::size_t offset) {
    // Without any default declaration an unprefixed name is in no namespace, which is not an
    // error, unlike an undeclared prefix.
    if (prefix.empty()) return default_space_.empty() ? Space::kNone : default_space_.back().space;
    // Searched from the newest, so that an inner declaration hides an outer one of the same
    // prefix.
    for (auto it = bindings_.rbegin(); it != bindings_.rend(); ++it) {
      if (it->prefix == prefix) return it->space;
    }
    // The prefix "xml" is bound by the namespaces standard itself and needs no declaration.
    if (prefix == "xml") return Space::kXml;
    Fail(offset, fmt::format("undeclared namespace prefix {}", Quote(prefix)));
    return std::nullopt;
  }

  // Drops the scopes of elements that have been closed (or were self-closing).
  void PopStale() {
    while (!bindings_.empty() && bindings_.back().depth > open_.size()) bindings_.pop_back();
    while (!default_space_.empty() && default_space_.back().depth > open_.size()) default_space_.pop_back();
  }

  bool ReadEndTag() {
    const std::size_t start = pos_;
    const std::string_view expected = open_.back();
    // Tries the expected name first, which avoids scanning it. The byte after it must end a name,
    // or "valueX" would pass for "value". Names are compared as written, prefix included.
    std::string_view name = doc_.compare(pos_ + 2, expected.size(), expected) == 0 &&
                                    pos_ + 2 + expected.size() < doc_.size() &&
                                    EndsName(doc_[pos_ + 2 + expected.size()])
                                ? doc_.substr(pos_ + 2, expected.size())
                                : NameAt(pos_ + 2);
    std::size_t p = pos_ + 2 + name.size();
    while (p < doc_.size() && IsSpace(doc_[p])) ++p;
    if (p >= doc_.size()) return Fail(start, fmt::format("unexpected end of input in the end tag </{}>", name));
    if (doc_[p] != '>') return Fail(p, fmt::format("malformed end tag </{}>", name));
    if (name != open_.back()) return Fail(start, fmt::format("end tag </{}> does not close <{}>", name, open_.back()));
    open_.pop_back();
    pos_ = p + 1;
    return true;
  }

  // Appends `raw` (a view of the document) with its references resolved and its line ends normalised; in
  // an attribute value white space becomes a space.
  bool Decode(std::string_view raw, bool attribute, std::string& out) {
    // `raw` must be a view into doc_: the difference gives its offset for error messages.
    const std::size_t base = static_cast<std::size_t>(raw.data() - doc_.data());
    std::size_t i = 0;
    while (i < raw.size()) {
      std::size_t special = i;
      while (special < raw.size() && !NeedsDecoding(raw[special], attribute)) ++special;
      out.append(raw.substr(i, special - i));
      i = special;
      if (i == raw.size()) break;
      char c = raw[i];
      if (c == '&') {
        std::size_t semicolon = raw.find(';', i);
        // Bounds the distance to the semicolon so that a stray ampersand does not match one far
        // away. The largest code point, written as #x10FFFF, needs 9.
        if (semicolon == std::string_view::npos || semicolon - i > 12) return Fail(base + i, "unterminated reference");
        if (!AppendReference(raw.substr(i, semicolon + 1 - i), base + i, out)) return false;
        i = semicolon + 1;
      } else if (c == '\r') {
        // CR LF counts as one line end, so the pair gives a single space or LF.
        out.push_back(attribute ? ' ' : '\n');
        i += (i + 1 < raw.size() && raw[i + 1] == '\n') ? 2 : 1;
      } else {
        // Reached only in attribute values, for a literal line feed or tab. One written as a
        // reference goes through AppendReference and is kept.
        out.push_back(' ');
        ++i;
      }
    }
    return true;
  }

  bool AppendReference(std::string_view reference, std::size_t offset, std::string& out) {
    // Strips the ampersand and the semicolon: the reference for hexadecimal 41 leaves "#x41", then
    // digits "41" in radix 16, code 65, "A".
    std::string_view name = reference.substr(1, reference.size() - 2);
    static constexpr std::pair<std::string_view, char> kNamed[] = {
        {"amp", '&'}, {"lt", '<'}, {"gt", '>'}, {"quot", '"'}, {"apos", '\''}};
    for (const auto& [entity, c] : kNamed) {
      if (name == entity) {
        out.push_back(c);
        return true;
      }
    }
    if (!name.starts_with('#')) return Fail(offset, fmt::format("unknown entity reference {}", Quote(reference)));
    std::string_view digits = name.substr(1);
    int radix = 10;
    if (digits.starts_with('x')) {
      radix = 16;
      digits.remove_prefix(1);
    }
    std::uint32_t code = 0;
    auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), code, radix);
    // The whole text must be digits of the radix; an empty, overflowing or partly read number
    // fails, as does a code XML does not admit.
    if (digits.empty() || ec != std::errc() || end != digits.data() + digits.size() || !IsXmlChar(code)) {
      return Fail(offset, fmt::format("bad character reference {}", Quote(reference)));
    }
    AppendUtf8(out, code);
    return true;
  }

  std::string_view doc_;
  std::size_t pos_ = 0;
  std::vector<std::string_view> open_;  // qualified names of the open elements, outermost first
  std::vector<Binding> bindings_;       // prefixed declarations in scope
  std::vector<Binding> default_space_;  // default namespace declarations in scope
  std::vector<RawAttribute> attributes_;
  std::size_t qname_colon_ = 0;  // of the start tag read last
  // Backs the view Text returns. It is separate from attribute_, so decoding an attribute does not
  // disturb it.
  std::string text_;
  std::string attribute_;
  std::optional<Error> error_;
};

// Accepts white space around the number and one leading plus, which std::from_chars does not take:
// " +42 " gives 42. "+-5", "++5", "12x" and numbers outside Int fail. Use `value` only after true,
// since "12x" can leave 12 in it.
template <typename Int>
bool ParseInteger(std::string_view text, Int& value) {
  text = Trim(text);
  if (text.starts_with('+')) {
    text.remove_prefix(1);
    if (text.starts_with('-')) return false;
  }
  if (text.empty() || text.front() == '+') return false;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  return ec == std::errc() && end == text.data() + text.size();
}

bool Is(const Element& element, Space space, std::string_view local) {
  return element.space == space && element.local == local;
}

// Each method gets an element whose start tag was just read and, on success, has consumed it
// through its end tag. Results are nested by index: an entity names a range of answer_.series, and
// a series a range of answer_.samples, so nothing may be inserted before existing entries.
class Decoder {
 public:
  explicit Decoder(std::string_view doc) : reader_(doc) {
    // Reserved address space costs little until touched; a sample takes at least 16 bytes of the answer.
    answer_.samples.reserve(doc.size() / 16);
    // These two sizes are estimates, not bounds; an answer with many short series makes the
    // vectors grow.
    answer_.series.reserve(doc.size() / 128);
    answer_.entities.reserve(doc.size() / 2048);
  }

  // May run once only, as it moves the answer out.
  Result<PerfAnswer> Run() {
    if (!Envelope()) return reader_.error();
    return std::move(answer_);
  }

 private:
  bool Envelope() {
    Element envelope;
    if (!reader_.Root(envelope)) return false;
    if (!Is(envelope, Space::kSoap, "Envelope")) {
      return reader_.Fail(envelope.offset, fmt::format("root element <{}> is not a SOAP Envelope", envelope.qname));
    }
    bool have_body = false;
    Element child;
    while (reader_.NextChild(envelope, child)) {
      // Headers are accepted only ahead of the Body; a second Body or a Header after it ends in
      // the error below.
      if (!have_body && Is(child, Space::kSoap, "Header")) {
        if (!reader_.Skip(child)) return false;
      } else if (!have_body && Is(child, Space::kSoap, "Body")) {
        if (!Body(child)) return false;
        have_body = true;
      } else {
        return reader_.Fail(child.offset, fmt::format("unexpected <{}> in the SOAP Envelope", child.qname));
      }
    }
    if (reader_.failed()) return false;
    if (!have_body) return reader_.Fail(envelope.offset, "SOAP Envelope without Body");
    return reader_.End();
  }

  bool Body(const Element& body) {
    bool have_response = false;
    Element child;
    while (reader_.NextChild(body, child)) {
      // Exactly one response is accepted. A SOAP Fault in its place also fails here, reported as
      // an unexpected element.
      if (have_response || !Is(child, Space::kVim, "QueryPerfResponse")) {
        return reader_.Fail(child.offset, fmt::format("unexpected <{}> in the SOAP Body", child.qname));
      }
      if (!Response(child)) return false;
      have_response = true;
    }
    if (reader_.failed()) return false;
    return have_response || reader_.Fail(body.offset, "SOAP Body without QueryPerfResponse");
  }

  bool Response(const Element& response) {
    Element child;
    while (reader_.NextChild(response, child)) {
      // Each returnval is one entity's result. A response without any is valid and gives an empty
      // answer.
      bool ok = Is(child, Space::kVim, "returnval") ? EntityResult(child) : reader_.Skip(child);
      if (!ok) return false;
    }
    return !reader_.failed();
  }

  // Whether `element`'s xsi:type is `normal` (or absent); otherwise `form` names the type found.
  bool NormalForm(std::string_view normal, std::string& form) {
    std::optional<QName> type = reader_.TypeAttribute();
    // False is returned both for an error and for another type, so callers must check failed()
    // before using `form`.
    if (reader_.failed()) return false;
    if (!type || (type->space == Space::kVim && type->local == normal)) return true;
    form = type->local;
    return false;
  }

  bool EntityResult(const Element& result) {
    std::string form;
    // Must precede the first NextChild, which replaces the attributes the type is read from.
    bool normal = NormalForm("PerfEntityMetric", form);
    if (reader_.failed()) return false;
    PerfEntityMetric entity;
    entity.first_series = answer_.series.size();
    // Marks where this entity's skipped series will start, since they are recorded before the
    // entity may be known.
    const std::size_t first_skipped = answer_.skipped.size();
    bool have_entity = false;
    Element child;
    while (reader_.NextChild(result, child)) {
      bool ok = true;
      if (Is(child, Space::kVim, "entity")) {
        ok = ReadMoRef(child, entity.entity);
        // For a result of another type only the entity is read; its values are skipped, so no
        // series are added for it.
        have_entity = true;
      } else if (normal && Is(child, Space::kVim, "value")) {
        ok = Series(child);
      } else {
        ok = reader_.Skip(child);
      }
      if (!ok) return false;
    }
    if (reader_.failed()) return false;
    if (!normal) {
      // The whole result becomes one skipped entry, naming its type and entity, and the decoding
      // goes on.
      answer_.skipped.push_back({std::move(form), std::move(entity.entity)});
      return true;
    }
    if (!have_entity) return reader_.Fail(result.offset, fmt::format("<{}> without entity", result.qname));
    // Fills in the entity for series skipped within this result. Waiting until the end makes the
    // order of the entity and value elements irrelevant.
    for (std::size_t i = first_skipped; i < answer_.skipped.size(); ++i) answer_.skipped[i].entity = entity.entity;
    // With 3 series decoded before and 2 here, first_series is 3 and the count 2. An entity
    // without series is still listed, with count 0.
    entity.series_count = answer_.series.size() - entity.first_series;
    answer_.entities.push_back(std::move(entity));
    return true;
  }

  bool ReadMoRef(const Element& element, MoRef& ref) {
    std::optional<std::string_view> type = reader_.PlainAttribute("type");
    if (reader_.failed()) return false;
    if (!type) return reader_.Fail(element.offset, fmt::format("<{}> without type attribute", element.qname));
    // Copied before Text moves the reader on.
    ref.type.assign(*type);
    std::string_view value;
    if (!reader_.Text(element, value)) return false;
    ref.value.assign(value);
    return true;
  }

  bool Series(const Element& element) {
    std::string form;
    if (!NormalForm("PerfMetricIntSeries", form)) {
      if (reader_.failed()) return false;
      // The entity is left empty here; EntityResult sets it once its children are read. No samples
      // have been stored at this point.
      answer_.skipped.push_back({std::move(form), {}});
      return reader_.Skip(element);
    }
    PerfSeries series;
    series.first_sample = answer_.samples.size();
    bool have_id = false;
    Element child;
    while (true) {
      std::int64_t sample = 0;
      // The fast path does not know the parent, so a self-closing series must be kept from it, or
      // it could take what follows as samples. Anything but a plain value falls through to
      // NextChild, including white space between elements.
      if (!element.empty && reader_.PlainIntegerLeaf("value", Space::kVim, sample)) {
        answer_.samples.push_back(sample);
        continue;
      }
      if (!reader_.NextChild(element, child)) break;
      bool ok = true;
      if (Is(child, Space::kVim, "value")) {
        // Samples not in the plain form come here and join the same array, so the order of the
        // answer holds across both paths.
        ok = Sample(child);
      } else if (Is(child, Space::kVim, "id")) {
        ok = MetricId(child, series);
        have_id = true;
      } else {
        ok = reader_.Skip(child);
      }
      if (!ok) return false;
    }
    if (reader_.failed()) return false;
    if (!have_id) return reader_.Fail(element.offset, fmt::format("<{}> series without id", element.qname));
    // The samples of one series are contiguous because a series is finished before the next one
    // begins.
    series.sample_count = answer_.samples.size() - series.first_sample;
    answer_.series.push_back(std::move(series));
    return true;
  }

  bool Sample(const Element& element) {
    std::string_view text;
    if (!reader_.Text(element, text)) return false;
    std::int64_t sample = 0;
    // Also where a sample too large for 64 bits is reported, after PlainIntegerLeaf declined it.
    if (!ParseInteger(text, sample)) {
      return reader_.Fail(element.offset, fmt::format("not a 64-bit integer: <{}> {}", element.qname, Quote(text)));
    }
    answer_.samples.push_back(sample);
    return true;
  }

  bool MetricId(const Element& element, PerfSeries& series) {
    bool have_counter = false;
    // An id without an instance element means an empty instance; clearing also keeps a repeated id
    // from inheriting the earlier one's.
    series.instance.clear();
    Element child;
    while (reader_.NextChild(element, child)) {
      std::string_view text;
      if (Is(child, Space::kVim, "counterId")) {
        if (!reader_.Text(child, text)) return false;
        if (!ParseInteger(text, series.counterId)) {
          return reader_.Fail(child.offset, fmt::format("not a 32-bit integer: <{}> {}", child.qname, Quote(text)));
        }
        have_counter = true;
      } else if (Is(child, Space::kVim, "instance")) {
        if (!reader_.Text(child, text)) return false;
        series.instance.assign(text);
      } else if (!reader_.Skip(child)) {
        return false;
      }
    }
    if (reader_.failed()) return false;
    // The counter is mandatory, because a series without it could not be matched to a metric.
    return have_counter || reader_.Fail(element.offset, fmt::format("<{}> without counterId", element.qname));
  }

  Reader reader_;
  PerfAnswer answer_;
};

}  // namespace

// Writes UTC with nine fraction digits in every case. For -1 the fraction becomes 999999999 and
// the seconds -1, so day -1 and second 86399 give 1969-12-31T23:59:59.999999999Z.
std::string FormatDateTime(std::int64_t unix_nanos) {
  // Remainder first: seconds times 10^9 would overflow at the low end of the range.
  std::int64_t fraction = unix_nanos % kNanosPerSecond;
  std::int64_t seconds = unix_nanos / kNanosPerSecond;
  // C++ division truncates towards zero, so times before 1970 leave a negative remainder; one
  // second is borrowed to make it positive.
  if (fraction < 0) {
    fraction += kNanosPerSecond;
    --seconds;
  }
  const std::int64_t days = FloorDiv(seconds, 86400);
  const std::int64_t second_of_day = seconds - days * 86400;
  const CivilDate date = CivilFromDays(days);
  return fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}.{:09}Z", date.year, date.month, date.day,
                     second_of_day / 3600, second_of_day / 60 % 60, second_of_day % 60, fraction);
}

Result<std::string> BuildQueryPerf(const MoRef& perfManager, std::span<const PerfQuerySpec> querySpec) {
  std::string out;
  out.reserve(EstimatedSize(querySpec));
  // The default namespace covers the unprefixed elements written after it. The result is the
  // body's content only, with no SOAP envelope around it.
  out.append("<QueryPerf xmlns=\"urn:vim25\">");
  if (Status status = AppendMoRef(out, "_this", perfManager); !status.ok()) return status.error();
  for (const PerfQuerySpec& spec : querySpec) {
    if (Status status = AppendQuerySpec(out, spec); !status.ok()) return status.error();
  }
  out.append("</QueryPerf>");
  return out;
}

// Unlike the request, `envelope` is the complete SOAP message. It must stay valid during the call,
// as the reader works on views of it.
Result<PerfAnswer> DecodeQueryPerf(std::string_view envelope) { return Decoder(envelope).Run(); }

}  // namespace vcharvest::vim
