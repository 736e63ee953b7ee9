/*
 * Reads an XML document held in memory front to back, handing out elements, texts and attributes
 * on demand without building a tree. One position moves forward over the document while a stack of
 * open element names checks the nesting and a list of namespace declarations, each tagged with its
 * depth, resolves prefixes. A caller takes the root, then walks children, and must consume each
 * child's content before asking its parent for the next. The first failure is kept and stops the
 * calls after it, so a false result needs a look at failed() to tell an end from an error.
 * PlainScan tries tags in their usual spelling from a position of its own and hands that position
 * back with Commit; whatever it does not recognise is left to the general reader.
 */
#include "vim/xml/reader.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <cstring>
#include <limits>
#include <utility>

#include "base/text.h"
#include "base/utf8.h"
#include "vim/xml/values.h"

namespace vcharvest::vim::xml {
namespace {

// "No position" for the scans below, as string_view::find reports it; not to be confused with
// Space::kNone.
constexpr std::size_t kNone = std::string_view::npos;
// Up to this many attributes (or prefixed declarations in scope) a plain scan beats hashing.
constexpr std::size_t kScanned = 8;

// Where a name may stop. A byte that is neither here nor in kNameByte, such as '$', makes a name
// malformed instead of ending it.
constexpr std::array<bool, 256> kEndsName = [] {
  std::array<bool, 256> table{};
  for (unsigned char c : std::string_view(" \t\n\r>/<=\"'")) table[c] = true;
  return table;
}();

bool EndsName(char c) { return kEndsName[static_cast<unsigned char>(c)]; }

// The bytes of XML names: a letter, '_', ':' or a non-ASCII byte first, then also digits, '-' and '.'.
constexpr std::array<bool, 256> kNameByte = [] {
  std::array<bool, 256> table{};
  for (int c = 0; c < 256; ++c) {
    table[c] = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == ':' ||
               c == '-' || c == '.' || c >= 0x80;
  }
  return table;
}();

bool IsNameByte(char c) { return kNameByte[static_cast<unsigned char>(c)]; }

// Without the colon, so that a scan over an unprefixed name stops exactly where a prefix would
// end.
constexpr std::array<bool, 256> kLocalNameByte = [] {
  std::array<bool, 256> table = kNameByte;
  table[':'] = false;
  return table;
}();

bool IsLocalNameByte(char c) { return kLocalNameByte[static_cast<unsigned char>(c)]; }
// A colon passes here; an element name with an empty prefix or local part is refused later, in
// ResolvePrefixedName.
bool StartsName(char c) { return IsNameByte(c) && !(c >= '0' && c <= '9') && c != '-' && c != '.'; }

// Bytes that character data (or, with `attribute`, an attribute value) does not carry as they stand.
bool NeedsDecoding(char c, bool attribute) { return c == '&' || c == '\r' || (attribute && (c == '\n' || c == '\t')); }

constexpr std::array<bool, 256> kDecodedInAttribute = [] {
  std::array<bool, 256> table{};
  for (unsigned char c : std::string_view("&\r\n\t")) table[c] = true;
  return table;
}();

// Bytes that end an attribute value a plain scan takes as written: its quote, or what the reader would
// decode or refuse.
constexpr std::array<bool, 256> kStopsPlainAttribute = [] {
  std::array<bool, 256> table = kDecodedInAttribute;
  table['"'] = true;
  table['<'] = true;
  return table;
}();

// The XML 1.0 character range: surrogates (0xD800 to 0xDFFF), 0xFFFE, 0xFFFF and most control
// characters fall outside, so a reference to one of them is refused.
bool IsXmlChar(std::uint32_t code) {
  return code == 0x9 || code == 0xA || code == 0xD || (code >= 0x20 && code <= 0xD7FF) ||
         (code >= 0xE000 && code <= 0xFFFD) || (code >= 0x10000 && code <= 0x10FFFF);
}

// XML reads every CR LF and lone CR as LF, inside CDATA sections too.
void AppendNormalisingLineEnds(std::string_view raw, std::string& out) {
  for (std::size_t i = 0; i < raw.size(); ++i) {
    if (raw[i] != '\r') {
      out.push_back(raw[i]);
      continue;
    }
    out.push_back('\n');
    // The LF of a CR LF pair is already written: "a\r\nb\rc" becomes "a\nb\nc".
    if (i + 1 < raw.size() && raw[i + 1] == '\n') ++i;
  }
}

using plain::SameBytes;

using plain::SameName;

// Whether the document holds `name` at `at`.
[[gnu::always_inline]] inline bool HoldsAt(std::string_view doc, std::size_t at, std::string_view name) {
  // The first test keeps the subtraction in the second from wrapping around when `at` lies past
  // the end.
  if (at > doc.size() || doc.size() - at < name.size()) return false;
  return SameBytes(doc.data() + at, name.data(), name.size());
}


}  // namespace

// Empties the index and sizes it for `expected` names. The capacity stays a power of two and at
// least twice that number, so the table is at most half full: 9 names take 32 slots, as 16 is less
// than 18.
void NameIndex::Reset(std::size_t expected) {
  std::size_t capacity = 16;
  while (capacity < 2 * expected) capacity *= 2;
  slots_.assign(capacity, Slot{});
  inserted_.clear();
}

// Cut to 32 bits, so different names can share a hash; equal hashes alone do not prove equal
// names.
std::uint32_t NameIndex::Hash(std::string_view name) {
  return static_cast<std::uint32_t>(std::hash<std::string_view>()(name));
}

// The end tag at the position, nearly always "</" and the open element's name and ">" as it was written.
[[gnu::always_inline]] inline bool Reader::ReadEndTag() {
  // Needs an open element and "</" at pos_. With pos_ at 10 and "a" open, the '>' is expected at
  // 13 and reading goes on at 14. Namespace declarations of the closed element stay in their lists
  // until the stale scopes are popped at a later call.
  const std::string_view expected = open_.back();
  const std::size_t after = pos_ + 2 + expected.size();
  if (after < doc_.size() && doc_[after] == '>' && SameBytes(doc_.data() + pos_ + 2, expected.data(), expected.size())) {
    open_.pop_back();
    pos_ = after + 1;
    return true;
  }
  return ReadOtherEndTag();
}

bool Reader::Root(Element& root) {
  // A UTF-8 byte order mark may stand only at the very start.
  if (doc_.substr(0, 3) == "\xEF\xBB\xBF") pos_ = 3;
  while (true) {
    SkipSpaces();
    if (pos_ >= doc_.size()) return Fail(pos_, "no root element");
    if (doc_[pos_] != '<') return Fail(pos_, "text before the root element");
    if (!SkipMisc()) {
      // SkipMisc returns false both for an error and when it finds neither a comment nor an
      // instruction; only the second means a tag starts here.
      if (failed()) return false;
      return ReadStartTag(root, true);
    }
  }
}

// Gives the next child's start tag, or closes the parent and returns false. The parent must be the
// innermost open element: if an earlier child was left unread, its own children would be taken for
// the parent's.
bool Reader::NextChild(const Element& parent, Element& child) {
  PopStale();
  if (failed() || parent.empty) return false;
  // Most tags follow the one before directly: only other content needs the seeking.
  if (!TagAtPosition() && !SeekTag(nullptr)) return false;
  if (doc_[pos_ + 1] == '/') {
    // The result can be dropped: there is no child either way, and a wrong end tag has already
    // been recorded as the failure.
    ReadEndTag();
    return false;
  }
  return ReadStartTag(child, true);
}

// Reads an element's whole text and its end tag. The view points into the document when the text
// ends directly at "</"; otherwise it points into text_, which the next Text or TextOrChild call
// may overwrite. A child element is an error here.
bool Reader::Text(const Element& element, std::string_view& text) {
  PopStale();
  if (failed()) return false;
  text = {};
  if (element.empty) return true;
  const char* const data = doc_.data();
  const std::size_t size = doc_.size();
  const std::size_t end = plain::TextStop(doc_, pos_);
  if (end + 1 < size && data[end] == '<' && data[end + 1] == '/') {
    text = doc_.substr(pos_, end - pos_);
    pos_ = end;
    return ReadEndTag();
  }
  // pos_ has not moved, so the slow path starts again from the beginning of the text. It joins the
  // pieces around comments and CDATA sections: "ab", a comment and "cd" give "abcd".
  text_.clear();
  if (!SeekTag(&text_)) return false;
  if (doc_[pos_ + 1] != '/') {
    return Fail(pos_, fmt::format("unexpected element <{}> inside <{}>", NameAt(pos_ + 1), element.qname));
  }
  text = text_;
  return ReadEndTag();
}

bool Reader::TextOrChild(const Element& element, std::string_view& text, bool& holds_child) {
  holds_child = false;
  PopStale();
  if (failed()) return false;
  text = {};
  if (element.empty) return true;
  text_.clear();
  if (!SeekTag(&text_)) return false;
  if (doc_[pos_ + 1] != '/') {
    // pos_ stays at the child's '<', so NextChild can read it next. Text collected before it is
    // dropped and `text` stays empty.
    holds_child = true;
    return true;
  }
  text = text_;
  return ReadEndTag();
}

// Where the text of a plain leaf <local> in the default namespace `space` starts; kNone when the next
// child is not one.
[[gnu::always_inline]] inline std::size_t Reader::PlainLeafText(std::string_view local, Space space) {
  PopStale();
  if (failed() || DefaultSpace() != space) return kNone;
  if (!plain::OpensAt(doc_, pos_, local)) return kNone;
  // Passes '<', the name and '>': for "key" the text starts 5 bytes on.
  return pos_ + local.size() + 2;
}

// Whether the text of the plain leaf <local> from `first` ends at `end` with the leaf's end tag; if so,
// TakePlainLeaf passes over it.
[[gnu::always_inline]] inline bool Reader::PlainLeafCloses(std::string_view local, std::size_t first, std::size_t end) {
  if (end < first || !plain::ClosesAt(doc_, end, local)) return false;
  // The three extra bytes are "</" and ">".
  plain_leaf_end_ = end + local.size() + 3;
  return true;
}

// Reads a leaf holding just an integer in one step. On false neither pos_ nor `value` has changed,
// so the same child can still be read the general way.
bool Reader::PlainIntegerLeaf(std::string_view local, Space space, std::int64_t& value) {
  const std::size_t first = PlainLeafText(local, space);
  if (first == kNone) return false;
  std::int64_t read = 0;
  const std::size_t end = plain::IntegerAt(doc_, first, read);
  if (end == kNone || !PlainLeafCloses(local, first, end)) return false;
  value = read;
  TakePlainLeaf();
  return true;
}

// Looks at the text of a leaf without passing over it. TakePlainLeaf may follow only a successful
// peek, because a failed one can leave plain_leaf_end_ from an earlier leaf.
std::optional<std::string_view> Reader::PeekPlainLeaf(std::string_view local, Space space) {
  const std::size_t first = PlainLeafText(local, space);
  if (first == kNone) return std::nullopt;
  const std::size_t end = plain::TextStop(doc_, first);
  if (!PlainLeafCloses(local, first, end)) return std::nullopt;
  return doc_.substr(first, end - first);
}

bool Reader::Skip(const Element& element) {
  PopStale();
  if (failed()) return false;
  if (element.empty) return true;
  // Counts the element itself, which must still be open. With depth 3, a nested start tag raises
  // the stack to 4 and its end tag brings it back to 3; the element's own end tag makes it 2 and
  // ends the loop.
  const std::size_t depth = open_.size();
  while (open_.size() >= depth) {
    if (!SeekTag(nullptr)) return false;
    if (doc_[pos_ + 1] == '/') {
      if (!ReadEndTag()) return false;
    } else {
      Element inner;
      // Names in skipped content are not resolved and declarations not bound, so an undeclared
      // prefix there goes unreported. Nesting and repeated attributes are still checked.
      if (!ReadStartTag(inner, false)) return false;
    }
  }
  return true;
}

// To be called once the root element is closed. Only white space, comments and processing
// instructions may follow it.
bool Reader::End() {
  PopStale();
  if (failed()) return false;
  while (true) {
    SkipSpaces();
    if (pos_ >= doc_.size()) return true;
    if (!SkipMisc()) return failed() ? false : Fail(pos_, "unexpected content after the root element");
  }
}

// Matches the name as written, without resolving a prefix. The attributes are those of the start
// tag read last, so ask before reading on into the content. Absence and a failed decoding both
// give nullopt; failed() tells them apart.
std::optional<std::string_view> Reader::PlainAttribute(std::string_view name) {
  if (failed()) return std::nullopt;
  for (const RawAttribute& attribute : attributes_) {
    if (attribute.qname == name) return AttributeValue(attribute);
  }
  return std::nullopt;
}

// Finds the xsi:type attribute under whatever prefix is bound to that namespace and resolves its
// value to a name. Like PlainAttribute, it looks at the start tag read last.
std::optional<Name> Reader::TypeAttribute() {
  if (failed()) return std::nullopt;
  for (const RawAttribute& attribute : attributes_) {
    // A qualified name ending in ":type", its prefix holding no colon.
    const std::string_view qname = attribute.qname;
    if (qname.size() < 5 || !SameBytes(qname.data() + qname.size() - 5, ":type", 5)) continue;
    const std::string_view prefix = qname.substr(0, qname.size() - 5);
    if (prefix.find(':') != kNone) continue;
    // xmlns:type declares a prefix called "type" and is no type attribute.
    if (prefix == "xmlns") continue;
    // The same spelling under unchanged declarations resolves to the same name, so a run of
    // equally typed elements skips the lookups. scope_changes_ guards this: a rebound prefix could
    // give the same text another meaning.
    if (type_memo_.valid && type_memo_.scope_changes == scope_changes_ && SameName(qname, type_memo_.qname) &&
        SameName(attribute.value, type_memo_.value)) {
      return type_memo_.name;
    }
    std::optional<Space> space = Lookup(prefix, attribute.offset);
    if (!space) return std::nullopt;
    // Some other namespace's "type" attribute; the real one may still follow.
    if (*space != Space::kXsi) continue;
    std::optional<std::string_view> decoded = AttributeValue(attribute);
    if (!decoded) return std::nullopt;
    const std::string_view value = Trim(*decoded);
    // "xsd:string" splits at 3 into the prefix "xsd" and the local name "string". A value without
    // a colon belongs to the default namespace.
    const std::size_t split = value.find(':');
    std::optional<Space> value_space =
        split == kNone ? std::optional<Space>(DefaultSpace()) : Lookup(value.substr(0, split), attribute.offset);
    if (!value_space) return std::nullopt;
    const Name name{*value_space, split == kNone ? value : value.substr(split + 1), split != kNone, value};
    // Remembered only when the value is a view of the document. A decoded one lies in attribute_,
    // which the next decoding overwrites, and the remembered name would change with it.
    if (decoded->data() == attribute.value.data()) type_memo_ = {qname, attribute.value, scope_changes_, name, true};
    return name;
  }
  return std::nullopt;
}

// Keeps the first problem and ignores later ones, which are often just its consequences. It
// returns false so that callers can fail and return in one statement.
bool Reader::Fail(std::size_t offset, std::string problem) {
  if (!failed_) {
    failed_ = true;
    problem_ = std::move(problem);
    problem_offset_ = offset;
  }
  return false;
}

// The decoded value; a view of the document when it needs no decoding, else valid until the next one.
std::optional<std::string_view> Reader::AttributeValue(const RawAttribute& attribute) {
  if (std::none_of(attribute.value.begin(), attribute.value.end(),
                   [](char c) { return kDecodedInAttribute[static_cast<unsigned char>(c)]; })) {
    return attribute.value;
  }
  attribute_.clear();
  if (!Decode(attribute.value, true, attribute_)) return std::nullopt;
  return std::string_view(attribute_);
}

void Reader::SkipSpaces() {
  while (pos_ < doc_.size() && IsSpace(doc_[pos_])) ++pos_;
}

// compare clips at the end of the document, so a text reaching past it does not match. pos_ may
// equal the size but not exceed it, or compare would throw.
bool Reader::At(std::string_view text) const { return doc_.compare(pos_, text.size(), text) == 0; }

// Passes over a comment or processing instruction at pos_; false when none is there (or on error).
bool Reader::SkipMisc() {
  // The order matters: a comment also begins with "<!", which the last test refuses. A document
  // type declaration is therefore an error, and so is a CDATA section outside the root; inside
  // elements SeekTag takes CDATA before calling here.
  if (At("<!--")) return SkipPast(4, "-->", "unterminated comment");
  if (At("<?")) {
    // The target is a name, as XML requires.
    std::size_t p = pos_ + 2;
    if (p >= doc_.size() || !StartsName(doc_[p])) return Fail(pos_, "malformed processing instruction");
    while (p < doc_.size() && IsNameByte(doc_[p])) ++p;
    // The target has to be followed by white space or directly by "?>".
    if (p < doc_.size() && !IsSpace(doc_[p]) && doc_.compare(p, 2, "?>") != 0) {
      return Fail(pos_, "malformed processing instruction");
    }
    return SkipPast(2, "?>", "unterminated processing instruction");
  }
  if (At("<!")) return Fail(pos_, "unexpected markup declaration");
  return false;
}

// The terminator is sought after the opener, so that "<!-->" does not end the comment it opens.
bool Reader::SkipPast(std::size_t opener, std::string_view terminator, std::string_view what) {
  const std::size_t end = doc_.find(terminator, pos_ + opener);
  if (end == kNone) return Fail(pos_, std::string(what));
  pos_ = end + terminator.size();
  return true;
}

// Runs to the next byte that ends names without checking the bytes between, so the result may be
// no valid name. It serves messages and the comparison of end tags.
std::string_view Reader::NameAt(std::size_t start) const {
  std::size_t end = start;
  while (end < doc_.size() && !EndsName(doc_[end])) ++end;
  return doc_.substr(start, end - start);
}

// Moves over character data, comments, CDATA sections and processing instructions to the '<' of the next
// start or end tag. With `text`, the character data passed is appended to it, decoded.
bool Reader::SeekTag(std::string* text) {
  // On success pos_ is at a '<' with at least one byte after it, which lets callers look at pos_ +
  // 1 unchecked. An element must be open, since the end-of-input message names it.
  while (true) {
    std::size_t at = pos_;
    if (at >= doc_.size() || doc_[at] != '<') {
      const auto* lt = static_cast<const char*>(std::memchr(doc_.data() + pos_, '<', doc_.size() - pos_));
      at = lt == nullptr ? doc_.size() : static_cast<std::size_t>(lt - doc_.data());
    }
    if (text != nullptr && !Decode(doc_.substr(pos_, at - pos_), false, *text)) return false;
    pos_ = at;
    // Covers both a document without a further '<' and one whose last byte is '<'.
    if (at + 1 >= doc_.size()) {
      return Fail(doc_.size(), fmt::format("unexpected end of input inside <{}>", open_.back()));
    }
    if (doc_[at + 1] != '!' && doc_[at + 1] != '?') return true;
    if (At("<![CDATA[")) {
      const std::size_t end = doc_.find("]]>", pos_ + 9);
      if (end == kNone) return Fail(pos_, "unterminated CDATA section");
      // References are not resolved inside CDATA, so "a&b" stays as it is; only line ends are
      // normalised. The 9 is the length of the opener.
      if (text != nullptr) AppendNormalisingLineEnds(doc_.substr(pos_ + 9, end - pos_ - 9), *text);
      pos_ = end + 3;
      continue;
    }
    if (SkipMisc()) continue;
    // After "<!" or "<?" SkipMisc returns false only on failure, so this yields false.
    return !failed();
  }
}

// Reads the start tag at pos_ with its attributes and moves past it. An element with content goes
// on the open stack, an empty one does not. With `resolve` false neither its name nor its
// declarations are looked up.
bool Reader::ReadStartTag(Element& element, bool resolve) {
  const char* const data = doc_.data();
  const std::size_t size = doc_.size();
  const std::size_t start = pos_;
  element.offset = start;
  std::size_t p = start + 1;
  // Kept in a local while scanning: a store to a member would make every byte reload the document.
  // Most names have no prefix: the bytes up to a colon are scanned without looking for one.
  std::size_t colon = kNone;
  while (p < size && IsLocalNameByte(data[p])) ++p;
  if (p < size && data[p] == ':') {
    // Counted from the start of the name, not of the document: in "<xsd:int>" the colon is at 3.
    colon = p - start - 1;
    while (p < size && IsNameByte(data[p])) ++p;
  }
  qname_colon_ = colon;
  // Stopped by a byte that neither belongs to names nor ends them. Running out of input is not
  // reported here but in the attribute loop.
  if (p < size && !EndsName(data[p])) return Fail(start, fmt::format("malformed name <{}>", NameAt(start + 1)));
  element.qname = doc_.substr(start + 1, p - start - 1);
  // Also catches "</" where only a start tag may stand, as '/' ends the name at once.
  if (element.qname.empty()) return Fail(start, "malformed tag");
  if (!StartsName(element.qname.front())) return Fail(start, fmt::format("malformed name <{}>", element.qname));
  attributes_.clear();
  if (p < size && data[p] == '>') {
    // No attributes: the most common tag, with nothing to check or declare.
    element.empty = false;
    pos_ = p + 1;
    if (resolve && !ResolveName(element)) return false;
    open_.push_back(element.qname);
    return true;
  }
  while (true) {
    // An attribute must be set off by white space: if p has not moved by the name check below, as
    // between a="1" and b="2" written together, the tag is refused.
    const std::size_t before = p;
    while (p < doc_.size() && IsSpace(doc_[p])) ++p;
    if (p >= doc_.size()) {
      return Fail(element.offset, fmt::format("unexpected end of input in the tag <{}>", element.qname));
    }
    const char c = doc_[p];
    if (c == '>') {
      element.empty = false;
      ++p;
      break;
    }
    if (c == '/') {
      if (p + 1 >= doc_.size() || doc_[p + 1] != '>') return Fail(p, fmt::format("malformed tag <{}>", element.qname));
      element.empty = true;
      p += 2;
      break;
    }
    // The name runs over name bytes to a byte that ends names; any other byte on the way spoils it.
    std::size_t name_end = p;
    while (name_end < size && IsNameByte(data[name_end])) ++name_end;
    const std::string_view name = doc_.substr(p, name_end - p);
    if (p == before || name.empty() || !StartsName(name.front()) || (name_end < size && !EndsName(data[name_end]))) {
      return Fail(p, fmt::format("malformed attribute in <{}>", element.qname));
    }
    RawAttribute attribute{name, {}, p};
    p += name.size();
    while (p < doc_.size() && IsSpace(doc_[p])) ++p;
    if (p >= doc_.size() || doc_[p] != '=') {
      return Fail(attribute.offset, fmt::format("malformed attribute {} in <{}>", name, element.qname));
    }
    ++p;
    while (p < doc_.size() && IsSpace(doc_[p])) ++p;
    if (p >= doc_.size() || (doc_[p] != '"' && doc_[p] != '\'')) {
      return Fail(attribute.offset, fmt::format("malformed attribute {} in <{}>", name, element.qname));
    }
    const char quote = data[p];
    const auto* found = static_cast<const char*>(std::memchr(data + p + 1, quote, size - p - 1));
    const std::size_t close = found == nullptr ? size : static_cast<std::size_t>(found - data);
    // Checked before the missing quote. When a quote is forgotten, the search runs on into later
    // markup, and the first '<' there marks the place better than the end of the document.
    if (const auto* lt = static_cast<const char*>(std::memchr(data + p + 1, '<', close - p - 1)); lt != nullptr) {
      return Fail(static_cast<std::size_t>(lt - data), fmt::format("'<' in the value of {}", name));
    }
    if (close >= size) {
      return Fail(element.offset, fmt::format("unexpected end of input in the tag <{}>", element.qname));
    }
    attribute.value = doc_.substr(p + 1, close - p - 1);
    attributes_.push_back(attribute);
    p = close + 1;
  }
  if (attributes_.size() > 1 && !CheckUniqueAttributes(element)) return false;
  pos_ = p;
  // Before the push, because Resolve counts the element's depth as one more than the stack holds.
  if (resolve && !Resolve(element)) return false;
  if (!element.empty) open_.push_back(element.qname);
  return true;
}

// A repeated attribute is refused at its second occurrence: by comparing with the ones before while
// there are few, through a set once there are many, so that the check stays linear.
bool Reader::CheckUniqueAttributes(const Element& element) {
  const auto repeated = [&](const RawAttribute& attribute) {
    return Fail(attribute.offset, fmt::format("repeated attribute {} in <{}>", attribute.qname, element.qname));
  };
  if (attributes_.size() <= kScanned) {
    for (std::size_t i = 1; i < attributes_.size(); ++i) {
      for (std::size_t j = 0; j < i; ++j) {
        if (attributes_[j].qname == attributes_[i].qname) return repeated(attributes_[i]);
      }
    }
    return true;
  }
  attribute_names_.Reset(attributes_.size());
  const auto name_of = [this](std::uint32_t i) { return attributes_[i].qname; };
  for (std::size_t i = 0; i < attributes_.size(); ++i) {
    // Set returns the entry the name had before, so anything but kAbsent is a repetition.
    if (attribute_names_.Set(attributes_[i].qname, static_cast<std::uint32_t>(i), name_of) != NameIndex::kAbsent) {
      return repeated(attributes_[i]);
    }
  }
  return true;
}

bool Reader::Resolve(Element& element) {
  // The depth this element has once pushed. With two elements open it is 3, and its declarations
  // go stale when the stack is back at 2. For an empty element, never pushed, that holds at once,
  // yet they last until the next call that pops, so its type attribute can still be resolved.
  const std::size_t depth = open_.size() + 1;
  for (const RawAttribute& attribute : attributes_) {
    std::string_view prefix;
    if (attribute.qname == "xmlns") {
      prefix = {};
    } else if (attribute.qname.starts_with("xmlns:")) {
      prefix = attribute.qname.substr(6);
      if (prefix.empty()) {
        return Fail(attribute.offset,
                    fmt::format("namespace declaration xmlns: without a prefix in <{}>", element.qname));
      }
    } else {
      continue;
    }
    std::string_view uri = attribute.value;
    // The decoded URI lives in attribute_ only briefly, but SpaceOf reduces it to an enum value,
    // so nothing keeps a view of it.
    if (uri.find('&') != kNone) {
      attribute_.clear();
      if (!Decode(uri, true, attribute_)) return false;
      uri = attribute_;
    }
    if (prefix.empty()) {
      // An empty URI pushes kNone, which takes the default namespace away within this element.
      default_space_.push_back({prefix, SpaceOf(uri), depth, NameIndex::kAbsent});
      ++scope_changes_;
    } else {
      Bind(prefix, SpaceOf(uri), depth);
    }
  }
  // Comes last because an element may use a prefix that it declares itself.
  return ResolveName(element);
}

bool Reader::ResolvePrefixedName(Element& element) {
  // For "soapenv:Body" the colon is at 7, which gives the prefix "soapenv" and the local name
  // "Body". ReadStartTag has set the position for this very name.
  const std::size_t colon = qname_colon_;
  const std::string_view prefix = element.qname.substr(0, colon);
  element.local = element.qname.substr(colon + 1);
  if (element.local.empty() || prefix.empty()) {
    return Fail(element.offset, fmt::format("malformed name <{}>", element.qname));
  }
  std::optional<Space> space = Lookup(prefix, element.offset);
  if (!space) return false;
  element.space = *space;
  return true;
}

void Reader::Bind(std::string_view prefix, Space space, std::size_t depth) {
  const auto index = static_cast<std::uint32_t>(bindings_.size());
  // The new binding is not in bindings_ yet, so the callback answers its index with the prefix
  // itself. What comes back is the outer binding of the same prefix, or kAbsent, and is kept so
  // that it can be restored.
  const std::uint32_t shadowed = innermost_.Set(prefix, index, [&](std::uint32_t i) {
    return i == index ? prefix : bindings_[i].prefix;
  });
  bindings_.push_back({prefix, space, depth, shadowed});
  ++scope_changes_;
}

// Unlike Bound, treats an undeclared prefix as a failure of the document.
std::optional<Space> Reader::Lookup(std::string_view prefix, std::size_t offset) {
  if (std::optional<Space> space = Bound(prefix)) return space;
  Fail(offset, fmt::format("undeclared namespace prefix {}", QuotePeerText(prefix)));
  return std::nullopt;
}

std::optional<Space> Reader::Bound(std::string_view prefix) const {
  if (prefix.empty()) return DefaultSpace();
  if (bindings_.size() <= kScanned) {
    // Backwards, so that the innermost declaration of a prefix wins.
    for (auto it = bindings_.rbegin(); it != bindings_.rend(); ++it) {
      if (SameName(it->prefix, prefix)) return it->space;
    }
  } else if (const std::uint32_t found = innermost_.Find(prefix, PrefixOf());
             found != NameIndex::kAbsent) {
    return bindings_[found].space;
  }
  // "xml" is bound without a declaration.
  if (prefix == "xml") return Space::kXml;
  return std::nullopt;
}

void Reader::PopStaleScopes() {
  // Innermost first. If binding 1 shadows binding 0 of the same prefix, dropping 1 points the
  // index back at 0, and dropping 0 removes the name. By then names added later are gone, so it is
  // the last one inserted. The index is changed before pop_back, since PrefixOf reads the binding.
  while (!bindings_.empty() && bindings_.back().depth > open_.size()) {
    const Binding& binding = bindings_.back();
    if (binding.shadowed == NameIndex::kAbsent) {
      innermost_.EraseLast(PrefixOf());
    } else {
      innermost_.Set(binding.prefix, binding.shadowed, PrefixOf());
    }
    bindings_.pop_back();
    // Counts up when a scope ends as well as when one begins, so remembered tags and types are not
    // reused under other declarations.
    ++scope_changes_;
  }
  while (!default_space_.empty() && default_space_.back().depth > open_.size()) {
    default_space_.pop_back();
    ++scope_changes_;
  }
}

// Handles end tags that are not written tightly, such as one with a space before '>', and words
// the error for those that are wrong.
bool Reader::ReadOtherEndTag() {
  const std::size_t start = pos_;
  const std::size_t size = doc_.size();
  const std::string_view expected = open_.back();
  const std::size_t after = start + 2 + expected.size();
  // The byte after has to end the name, or "</ab>" would close "a".
  const bool closes = after < size && HoldsAt(doc_, start + 2, expected) && EndsName(doc_[after]);
  const std::string_view name = closes ? expected : NameAt(start + 2);
  std::size_t p = start + 2 + name.size();
  if (p < size && doc_[p] != '>') {
    while (p < size && IsSpace(doc_[p])) ++p;
  }
  if (p >= size) return Fail(start, fmt::format("unexpected end of input in the end tag </{}>", name));
  if (doc_[p] != '>') return Fail(p, fmt::format("malformed end tag </{}>", name));
  if (!closes && name != expected) {
    return Fail(start, fmt::format("end tag </{}> does not close <{}>", name, expected));
  }
  open_.pop_back();
  pos_ = p + 1;
  return true;
}

// Appends `raw` (a view of the document) with its references resolved and its line ends normalised; in
// an attribute value white space becomes a space.
bool Reader::Decode(std::string_view raw, bool attribute, std::string& out) {
  // Turns positions in `raw` into document offsets for messages, which is why `raw` must point
  // into the document and not into a buffer.
  const auto base = static_cast<std::size_t>(raw.data() - doc_.data());
  std::size_t i = 0;
  while (i < raw.size()) {
    std::size_t special = i;
    while (special < raw.size() && !NeedsDecoding(raw[special], attribute)) ++special;
    out.append(raw.substr(i, special - i));
    i = special;
    if (i == raw.size()) break;
    const char c = raw[i];
    if (c == '&') {
      // The longest reference is "&#x10FFFF;"; the terminator is sought no further than a little beyond.
      const std::size_t semicolon = raw.substr(0, std::min(raw.size(), i + 13)).find(';', i);
      if (semicolon == kNone) return Fail(base + i, "unterminated reference");
      // The resolved character is not looked at again. An attribute's "&#10;" thus stays a line
      // feed while a literal one becomes a space, and this is what lets escaped line ends survive.
      if (!AppendReference(raw.substr(i, semicolon + 1 - i), base + i, out)) return false;
      i = semicolon + 1;
    } else if (c == '\r') {
      out.push_back(attribute ? ' ' : '\n');
      // CR LF counts as one line end and gives one character, not two.
      i += (i + 1 < raw.size() && raw[i + 1] == '\n') ? 2 : 1;
    } else {
      out.push_back(' ');
      ++i;
    }
  }
  return true;
}

// `reference` runs from '&' to ';' inclusive. Only the five predefined entities and character
// references are known.
bool Reader::AppendReference(std::string_view reference, std::size_t offset, std::string& out) {
  const std::string_view name = reference.substr(1, reference.size() - 2);
  static constexpr std::pair<std::string_view, char> kNamed[] = {
      {"amp", '&'}, {"lt", '<'}, {"gt", '>'}, {"quot", '"'}, {"apos", '\''}};
  for (const auto& [entity, c] : kNamed) {
    if (name == entity) {
      out.push_back(c);
      return true;
    }
  }
  if (!name.starts_with('#')) return Fail(offset, fmt::format("unknown entity reference {}", QuotePeerText(reference)));
  std::string_view digits = name.substr(1);
  int radix = 10;
  if (digits.starts_with('x')) {
    radix = 16;
    digits.remove_prefix(1);
  }
  std::uint32_t code = 0;
  auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), code, radix);
  // The whole of the digits must be used and fit 32 bits: "&#x41;" gives 65, an 'A', while
  // "&#65x;" and "&#xD800;" are refused.
  if (digits.empty() || ec != std::errc() || end != digits.data() + digits.size() || !IsXmlChar(code)) {
    return Fail(offset, fmt::format("bad character reference {}", QuotePeerText(reference)));
  }
  AppendUtf8(out, code);
  return true;
}

// Recognises a start tag of exactly one form: the name, one space, the type attribute, then '>'.
// False is no error, only a sign that the tag is written differently.
bool PlainScan::TypedStartTagWritten(std::string_view local, std::string_view type) {
  // Passes '<', the name and the space: in <val xsi:type="xsd:int"> the attribute starts at 5.
  const std::size_t attribute = at_ + local.size() + 2;
  if (attribute >= doc_.size() || doc_[at_] != '<' || !HoldsAt(doc_, at_ + 1, local) || doc_[attribute - 1] != ' ') {
    return false;
  }
  for (const Reader::TypedTagMemo& memo : reader_.typed_tag_memos_) {
    if (Repeats(memo, local, type)) {
      reader_.typed_tag_memo_ = memo;
      return true;
    }
  }
  const std::size_t end = TypeAttributeEnd(attribute, type);
  if (end == kNone || end >= doc_.size() || doc_[end] != '>') return false;
  // An entry for the same name and type is overwritten, so one pair does not fill several slots as
  // scopes change; otherwise the slots are used in turn.
  std::size_t slot = reader_.next_typed_tag_memo_;
  for (std::size_t i = 0; i < reader_.typed_tag_memos_.size(); ++i) {
    const Reader::TypedTagMemo& held = reader_.typed_tag_memos_[i];
    if (SameName(held.local, local) && SameName(held.type, type)) slot = i;
  }
  if (slot == reader_.next_typed_tag_memo_) {
    reader_.next_typed_tag_memo_ = (slot + 1) % reader_.typed_tag_memos_.size();
  }
  reader_.typed_tag_memos_[slot] = {doc_.substr(at_, end + 1 - at_), local, type, reader_.scope_changes_};
  reader_.typed_tag_memo_ = reader_.typed_tag_memos_[slot];
  at_ = end + 1;
  return true;
}

// Returns the attribute's value from a tag that holds it alone or next to the type attribute, in
// either order. nullopt leaves at_ where it was.
std::optional<std::string_view> PlainScan::StartTagWithAttribute(std::string_view local, std::string_view attribute,
                                                                 std::string_view type) {
  Reader::AttributeTagMemo& memo = reader_.attribute_tag_memo_;
  // Compares the tag with the last one of this kind in two parts, up to the value's opening quote
  // and from its closing quote on; only the value may differ. The check for an empty `before` is
  // needed because an empty text matches anywhere.
  if (memo.scope_changes == reader_.scope_changes_ && !memo.before.empty() && SameName(memo.local, local) &&
      SameName(memo.attribute, attribute) && SameName(memo.type, type) && HoldsAt(doc_, at_, memo.before)) {
    const std::size_t first = at_ + memo.before.size();
    const std::size_t close = PlainValueEnd(first);
    if (close != kNone && HoldsAt(doc_, close, memo.after)) {
      at_ = close + memo.after.size();
      return doc_.substr(first, close - first);
    }
  }
  const std::size_t first = at_ + local.size() + 2;
  if (first >= doc_.size() || doc_[at_] != '<' || !HoldsAt(doc_, at_ + 1, local) || doc_[first - 1] != ' ') {
    return std::nullopt;
  }
  std::string_view value;
  std::size_t end = AttributeEnd(first, attribute, value);
  if (end == kNone) {
    // The type first, then the attribute.
    end = TypeAttributeEnd(first, type);
    if (end == kNone || end >= doc_.size() || doc_[end] != ' ') return std::nullopt;
    end = AttributeEnd(end + 1, attribute, value);
  } else if (end < doc_.size() && doc_[end] == ' ') {
    end = TypeAttributeEnd(end + 1, type);
  }
  if (end == kNone || end >= doc_.size() || doc_[end] != '>') return std::nullopt;
  const auto value_at = static_cast<std::size_t>(value.data() - doc_.data());
  // For <obj type="Folder"> the parts kept are <obj type=" and ">.
  memo = {doc_.substr(at_, value_at - at_), doc_.substr(value_at + value.size(), end + 1 - value_at - value.size()),
          local, attribute, type, reader_.scope_changes_};
  at_ = end + 1;
  return value;
}

std::size_t PlainScan::TypeAttributeEnd(std::size_t at, std::string_view type) const {
  // The attribute's prefix a name without a colon, not xmlns (that would declare).
  constexpr std::string_view kType = ":type=\"";
  if (at >= doc_.size() || !StartsName(doc_[at])) return kNone;
  std::size_t colon = at;
  while (colon < doc_.size() && IsNameByte(doc_[colon]) && doc_[colon] != ':') ++colon;
  const std::size_t value = colon + kType.size();
  const std::size_t close = value + type.size();
  // The value must equal `type` byte for byte, in double quotes and with no spaces around '='.
  if (close >= doc_.size() || !HoldsAt(doc_, colon, kType) || !HoldsAt(doc_, value, type) || doc_[close] != '"') {
    return kNone;
  }
  const std::string_view bound = doc_.substr(at, colon - at);
  // Bound and not Lookup, because an undeclared prefix must not fail the document from a mere
  // trial.
  if (bound == "xmlns" || reader_.Bound(bound) != Space::kXsi) return kNone;
  return close + 1;
}

std::size_t PlainScan::AttributeEnd(std::size_t at, std::string_view attribute, std::string_view& value) const {
  // For type="x" at 5 the quote is at 10 and the value at 11, and 13 is returned, just past the
  // closing quote. `value` is set only on success.
  const std::size_t quote = at + attribute.size() + 1;
  if (quote >= doc_.size() || !HoldsAt(doc_, at, attribute) || doc_[quote - 1] != '=' || doc_[quote] != '"') {
    return kNone;
  }
  const std::size_t close = PlainValueEnd(quote + 1);
  if (close == kNone) return kNone;
  value = doc_.substr(quote + 1, close - quote - 1);
  return close + 1;
}

std::size_t PlainScan::PlainValueEnd(std::size_t at) const {
  while (at < doc_.size() && !kStopsPlainAttribute[static_cast<unsigned char>(doc_[at])]) ++at;
  // Stopping at anything but the quote means that the value needs decoding or is wrong, which is
  // left to the reader.
  return at < doc_.size() && doc_[at] == '"' ? at : kNone;
}

// Moves the reader to where the scan stands. The open elements and scopes are not touched, so the
// markup passed has to be balanced: each element opened in it must be closed in it too.
void PlainScan::Commit() {
  if (doc_.empty()) return;
  reader_.pos_ = at_;
  // The element read last is gone with the markup passed.
  reader_.attributes_.clear();
}

}  // namespace vcharvest::vim::xml
