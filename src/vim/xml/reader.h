// A forward pull reader over one XML document held in memory: start tags, end tags and character data in
// document order, element names resolved through namespace declarations, xsi:type resolved the same way,
// and whole subtrees passed over without being built. Nothing is copied but the texts that need decoding.
//
// The reader refuses what is not well-formed as far as the answers' reading needs: tags, names, attributes
// (a repeated one, a declaration "xmlns:" without a prefix), references, comments, CDATA sections,
// processing instructions, undeclared prefixes, end tags that close another element, content after the
// root. The first problem stops it: every later call returns false, and problem() and offset() say what
// went wrong and at which byte. Every check costs time linear in what it looks at, however many
// attributes or declarations an element carries.
#pragma once

#include <cstddef>
#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "vim/xml/namespaces.h"

namespace vcharvest::vim::xml {

struct Element {
  std::string_view qname;  // as written
  Space space = Space::kNone;
  std::string_view local;
  std::size_t offset = 0;  // of its '<'
  bool empty = false;      // self-closing
};

inline bool Is(const Element& element, Space space, std::string_view local) {
  return element.space == space && element.local == local;
}

// A qualified name in an attribute value (xsi:type), resolved.
struct Name {
  Space space = Space::kNone;
  std::string_view local;
  bool prefixed = false;
  std::string_view written;  // the value as written, white space around it left out
};

// An open-addressing table from names to numbers, with no allocation per entry, for the checks that must
// stay linear however many attributes or declarations an element carries. Each number stands for a name
// the caller keeps (`name_of(number)` returns it); a slot holds only the number and the name's hash, so
// that the table stays small. A name that was new when set is erased only in the reverse order of such
// insertions, which lets linear probing simply empty its slot.
class NameIndex {
 public:
  static constexpr std::uint32_t kAbsent = UINT32_MAX;

  // Empties the table, with room for `expected` names.
  void Reset(std::size_t expected);
  template <typename NameOf>
  std::uint32_t Find(std::string_view name, NameOf name_of) const {
    if (slots_.empty()) return kAbsent;
    return slots_[Probe(slots_, name, Hash(name), name_of)].value;
  }
  // Gives `name` the number `value`, returning the one it had (kAbsent when it was new).
  template <typename NameOf>
  std::uint32_t Set(std::string_view name, std::uint32_t value, NameOf name_of) {
    if (2 * (inserted_.size() + 1) > slots_.size()) Grow(name_of);
    const std::uint32_t hash = Hash(name);
    Slot& slot = slots_[Probe(slots_, name, hash, name_of)];
    const std::uint32_t before = slot.value;
    if (before == kAbsent) {
      slot.hash = hash;
      inserted_.push_back(value);
    }
    slot.value = value;
    return before;
  }
  // Erases the name that was set as new last.
  template <typename NameOf>
  void EraseLast(NameOf name_of) {
    const std::string_view name = name_of(inserted_.back());
    slots_[Probe(slots_, name, Hash(name), name_of)].value = kAbsent;
    inserted_.pop_back();
  }

 private:
  struct Slot {
    std::uint32_t value = kAbsent;  // kAbsent marks an empty slot
    std::uint32_t hash = 0;
  };

  static std::uint32_t Hash(std::string_view name);
  template <typename NameOf>
  static std::size_t Probe(const std::vector<Slot>& slots, std::string_view name, std::uint32_t hash,
                           NameOf name_of) {
    const std::size_t mask = slots.size() - 1;
    std::size_t at = hash & mask;
    while (slots[at].value != kAbsent && (slots[at].hash != hash || name_of(slots[at].value) != name)) {
      at = (at + 1) & mask;
    }
    return at;
  }
  // Doubles the table, reinserting the names in their order, so that erasing the last one stays right.
  template <typename NameOf>
  void Grow(NameOf name_of) {
    std::vector<Slot> old = std::move(slots_);
    slots_.assign(old.empty() ? 16 : 2 * old.size(), Slot{});
    for (std::uint32_t first : inserted_) {
      const std::string_view name = name_of(first);
      const Slot& slot = old[Probe(old, name, Hash(name), name_of)];
      slots_[Probe(slots_, name, slot.hash, name_of)] = slot;
    }
  }

  std::vector<Slot> slots_;
  std::vector<std::uint32_t> inserted_;  // the numbers the names set as new were first given, in order
};

class PlainScan;

class Reader {
 public:
  explicit Reader(std::string_view doc) : doc_(doc) {}

  // Reads the prolog and the root's start tag.
  bool Root(Element& root);
  // The next child of the open element `parent`; false at the parent's end tag, which is consumed, and on
  // error (failed()).
  bool NextChild(const Element& parent, Element& child);
  // The character data of a leaf element up to its end tag, which is consumed: references resolved, line
  // ends normalised, CDATA sections included, comments and processing instructions left out. A child
  // element is an error. The view lasts until the next call.
  bool Text(const Element& element, std::string_view& text);
  // As Text, for an element that may hold elements instead: at its first child element `holds_child`
  // becomes true and nothing of that child is consumed (Skip then passes over the rest of `element`).
  bool TextOrChild(const Element& element, std::string_view& text, bool& holds_child);
  // Reads the next child when it is written plainly as <local>digits</local> (an optional '-' first) in
  // the default namespace, which must be `space`: the bulk of a performance answer. False, with nothing
  // consumed, for any other form, which NextChild then reads.
  bool PlainIntegerLeaf(std::string_view local, Space space, std::int64_t& value);
  // The text of the next child when it is written plainly as <local>text</local> in the default namespace,
  // which must be `space`, the text holding no markup, reference or carriage return: its value as XML reads
  // it, a view of the document. Nothing is consumed (TakePlainLeaf does that); nullopt for any other form.
  std::optional<std::string_view> PeekPlainLeaf(std::string_view local, Space space);
  // Consumes the leaf that PeekPlainLeaf found, when nothing was read since.
  void TakePlainLeaf() { pos_ = plain_leaf_end_; }
  // Passes over the content of `element` and its end tag.
  bool Skip(const Element& element);
  // After the root's end tag only comments, processing instructions and white space may follow.
  bool End();

  // The unprefixed attribute `name` of the element read last, decoded; nullopt when absent or on error.
  // The view lasts until the next call.
  std::optional<std::string_view> PlainAttribute(std::string_view name);
  // The resolved xsi:type of the element read last (the attribute found by the namespace its prefix is
  // bound to, whatever the prefix; its value's prefix resolved the same way); nullopt when absent or on
  // error.
  std::optional<Name> TypeAttribute();

  bool failed() const { return failed_; }
  const std::string& problem() const { return problem_; }
  std::size_t offset() const { return problem_offset_; }

 private:
  friend class PlainScan;

  struct RawAttribute {
    std::string_view qname;
    std::string_view value;  // between the quotes, as written
    std::size_t offset;
  };
  struct Binding {
    std::string_view prefix;
    Space space;
    std::size_t depth;       // open elements once the declaring element is open
    std::uint32_t shadowed;  // the binding of the same prefix it hides, or NameIndex::kAbsent
  };

  bool Fail(std::size_t offset, std::string problem);
  std::optional<std::string_view> AttributeValue(const RawAttribute& attribute);
  void SkipSpaces();
  bool At(std::string_view text) const;
  bool SkipMisc();
  bool SkipPast(std::size_t opener, std::string_view terminator, std::string_view what);
  std::string_view NameAt(std::size_t start) const;
  bool SeekTag(std::string* text);
  bool ReadStartTag(Element& element, bool resolve);
  bool CheckUniqueAttributes(const Element& element);
  bool Resolve(Element& element);
  // The element's local name and namespace, once its declarations are bound.
  bool ResolveName(Element& element) {
    if (qname_colon_ != std::string_view::npos) return ResolvePrefixedName(element);
    element.local = element.qname;
    element.space = DefaultSpace();
    return true;
  }
  bool ResolvePrefixedName(Element& element);
  void Bind(std::string_view prefix, Space space, std::size_t depth);
  auto PrefixOf() const {
    return [this](std::uint32_t binding) { return bindings_[binding].prefix; };
  }
  std::optional<Space> Lookup(std::string_view prefix, std::size_t offset);
  // The namespace a prefix is bound to in scope; nullopt when undeclared.
  std::optional<Space> Bound(std::string_view prefix) const;
  // Drops the scopes of elements that have been closed (or were self-closing): checked before every step,
  // so the common case, nothing to drop, stays inline.
  void PopStale() {
    if ((!bindings_.empty() && bindings_.back().depth > open_.size()) ||
        (!default_space_.empty() && default_space_.back().depth > open_.size())) {
      PopStaleScopes();
    }
  }
  void PopStaleScopes();
  Space DefaultSpace() const { return default_space_.empty() ? Space::kNone : default_space_.back().space; }
  // Whether a start or end tag begins right at the position.
  bool TagAtPosition() const {
    return pos_ + 1 < doc_.size() && doc_[pos_] == '<' && doc_[pos_ + 1] != '!' && doc_[pos_ + 1] != '?';
  }
  bool ReadEndTag();
  // The general reading of an end tag, with its errors.
  bool ReadOtherEndTag();
  std::size_t PlainLeafText(std::string_view local, Space space);
  bool PlainLeafCloses(std::string_view local, std::size_t first, std::size_t end);
  bool Decode(std::string_view raw, bool attribute, std::string& out);
  bool AppendReference(std::string_view reference, std::size_t offset, std::string& out);

  std::string_view doc_;
  std::size_t pos_ = 0;
  std::vector<std::string_view> open_;  // qualified names of the open elements, outermost first
  std::vector<Binding> bindings_;       // prefixed declarations in scope, outermost first
  // The innermost binding of each prefix in scope, for lookups among many declarations.
  NameIndex innermost_;
  std::vector<Binding> default_space_;  // default namespace declarations in scope
  std::vector<RawAttribute> attributes_;
  NameIndex attribute_names_;  // for the repeat check of many attributes
  std::size_t qname_colon_ = 0;                           // of the start tag read last
  std::size_t plain_leaf_end_ = 0;                        // past the leaf PeekPlainLeaf found last
  // Counts the declarations bound and dropped, so that a resolution can tell it still holds.
  std::uint64_t scope_changes_ = 0;
  // The xsi:type resolved last from a value that needed no decoding: the elements of a list repeat one
  // type, which is then resolved once while the declarations in scope stay the same.
  struct TypeMemo {
    std::string_view qname;
    std::string_view value;  // as written
    std::uint64_t scope_changes = 0;
    Name name;
    bool valid = false;
  };
  TypeMemo type_memo_;
  // The typed start tags PlainScan matched last, as written, each while the declarations in scope stay the
  // same: the series of an answer repeat one, an object's custom values nest one in another.
  struct TypedTagMemo {
    std::string_view written;
    std::string_view local;
    std::string_view type;
    std::uint64_t scope_changes = 0;
  };
  TypedTagMemo typed_tag_memo_;  // the one matched last
  std::array<TypedTagMemo, 4> typed_tag_memos_;
  std::size_t next_typed_tag_memo_ = 0;  // the one of typed_tag_memos_ a tag of no memo replaces
  // The start tag with an attribute PlainScan matched last, as written around the attribute's value, while
  // the declarations in scope stay the same: the references of a page repeat it with other values.
  struct AttributeTagMemo {
    std::string_view before;  // up to the value
    std::string_view after;   // from the value's closing quote on
    std::string_view local;
    std::string_view attribute;
    std::string_view type;
    std::uint64_t scope_changes = 0;
  };
  AttributeTagMemo attribute_tag_memo_;
  std::string text_;
  std::string attribute_;
  bool failed_ = false;
  std::string problem_;
  std::size_t problem_offset_ = 0;
};

// The plain forms' checks, shared by the reader's fast paths and PlainScan; inline, so that the constant
// names of the callers compare as words.
namespace plain {

template <typename Word>
Word Load(const char* at) {
  Word word;
  std::memcpy(&word, at, sizeof word);
  return word;
}

// Whether the `size` bytes at `a` and `b` are the same: for the short names of tags, word compares (the
// last one overlapping) are cheaper than a call or a loop over the bytes.
[[gnu::always_inline]] inline bool SameBytes(const char* a, const char* b, std::size_t size) {
  if (size >= 8) {
    for (std::size_t i = 0; i + 8 < size; i += 8) {
      if (Load<std::uint64_t>(a + i) != Load<std::uint64_t>(b + i)) return false;
    }
    return Load<std::uint64_t>(a + size - 8) == Load<std::uint64_t>(b + size - 8);
  }
  if (size >= 4) {
    return Load<std::uint32_t>(a) == Load<std::uint32_t>(b) &&
           Load<std::uint32_t>(a + size - 4) == Load<std::uint32_t>(b + size - 4);
  }
  for (std::size_t i = 0; i < size; ++i) {
    if (a[i] != b[i]) return false;
  }
  return true;
}

[[gnu::always_inline]] inline bool SameName(std::string_view a, std::string_view b) {
  return a.size() == b.size() && SameBytes(a.data(), b.data(), a.size());
}

// Whether "<local>" is at `at` (`at` at most the document's size).
[[gnu::always_inline]] inline bool OpensAt(std::string_view doc, std::size_t at, std::string_view local) {
  return doc.size() - at > local.size() + 1 && doc[at] == '<' && doc[at + 1 + local.size()] == '>' &&
         SameBytes(doc.data() + at + 1, local.data(), local.size());
}

// Whether "</local>" is at `at` (`at` at most the document's size).
[[gnu::always_inline]] inline bool ClosesAt(std::string_view doc, std::size_t at, std::string_view local) {
  return doc.size() - at > local.size() + 2 && doc[at] == '<' && doc[at + 1] == '/' &&
         doc[at + 2 + local.size()] == '>' && SameBytes(doc.data() + at + 2, local.data(), local.size());
}

// Bytes that end the plain character data of a leaf: the next tag, or what needs decoding.
inline constexpr std::array<bool, 256> kStopsText = [] {
  std::array<bool, 256> table{};
  for (unsigned char c : std::string_view("<&\r")) table[c] = true;
  return table;
}();

// The first byte from `at` on that ends the plain text of a leaf, or the document's size. Texts are
// short: a loop beats a call.
[[gnu::always_inline]] inline std::size_t TextStop(std::string_view doc, std::size_t at) {
  while (at < doc.size() && !kStopsText[static_cast<unsigned char>(doc[at])]) ++at;
  return at;
}

// The integer written plainly from `at` on (an optional '-', then up to 19 digits, fitting 64 bits):
// where its digits end, or std::string_view::npos. The digits are summed while they are scanned, so that
// the text is passed once; longer forms (leading zeros) are left to the general path.
[[gnu::always_inline]] inline std::size_t IntegerAt(std::string_view doc, std::size_t at, std::int64_t& value) {
  const char* const data = doc.data();
  std::size_t end = at;
  const bool negative = end < doc.size() && data[end] == '-';
  if (negative) ++end;
  const std::size_t last = std::min(doc.size(), end + 19);
  const std::size_t digits = end;
  std::uint64_t magnitude = 0;
  while (end < last) {
    const auto digit = static_cast<unsigned>(static_cast<unsigned char>(data[end]) - '0');
    if (digit > 9) break;
    magnitude = magnitude * 10 + digit;
    ++end;
  }
  constexpr auto kMax = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
  if (end == digits || magnitude > kMax + (negative ? 1 : 0)) return std::string_view::npos;
  value = negative ? static_cast<std::int64_t>(0 - magnitude) : static_cast<std::int64_t>(magnitude);
  return end;
}

}  // namespace plain

// A look-ahead over markup written in its plainest form, from the reader's position on: the bulk of an
// answer repeats a few small elements, which read this way cost a fraction of the reader's general steps.
// Each step matches one tag or leaf of an element in the default namespace, which must be the scan's
// namespace, and moves the look-ahead past it; a step that does not match returns false and leaves the
// look-ahead where it was. Commit moves the reader past what was matched, as though its general calls had
// read it; without Commit the reader stays where it was, for those calls to read the same markup. Every
// form a step matches reads the same by the general calls, without declarations, references, comments or
// anything else that would make them differ.
class PlainScan {
 public:
  // A scan whose steps all fail when the reader has failed or the default namespace is not `space`.
  PlainScan(Reader& reader, Space space) : reader_(reader), at_(reader.pos_) {
    reader.PopStale();
    if (!reader.failed() && reader.DefaultSpace() == space) {
      doc_ = reader.doc_;
    } else {
      at_ = 0;
    }
  }

  // "<local>".
  [[gnu::always_inline]] bool StartTag(std::string_view local) {
    if (!plain::OpensAt(doc_, at_, local)) return false;
    at_ += local.size() + 2;
    return true;
  }
  // "<local>", or "<local p:type=\"type\">" with `p` bound to the XSI namespace: an element that has the
  // type `type` of the scan's namespace, or no xsi:type.
  [[gnu::always_inline]] bool TypedStartTag(std::string_view local, std::string_view type) {
    return StartTag(local) || StartTagOfType(local, type);
  }
  // "<local p:type=\"type\">" alone: an element that has the type `type` of the scan's namespace.
  [[gnu::always_inline]] bool StartTagOfType(std::string_view local, std::string_view type) {
    // Typed tags repeat as they were written before, most often the one matched last: each is matched
    // once in full.
    if (Repeats(reader_.typed_tag_memo_, local, type)) return true;
    return TypedStartTagWritten(local, type);
  }
  // "<local attribute=\"value\">", an xsi:type of the type `type` of the scan's namespace before or after the
  // attribute or none, the value holding no reference, '<' or white space other than spaces: the value, a
  // view of the document.
  std::optional<std::string_view> StartTagWithAttribute(std::string_view local, std::string_view attribute,
                                                        std::string_view type);
  // "text</local>", the text holding no markup, reference or carriage return: the text, a view of the
  // document.
  [[gnu::always_inline]] std::optional<std::string_view> TextAndEndTag(std::string_view local) {
    return TextAndEndTagFrom(at_, local);
  }
  // "</local>".
  [[gnu::always_inline]] bool EndTag(std::string_view local) {
    if (!plain::ClosesAt(doc_, at_, local)) return false;
    at_ += local.size() + 3;
    return true;
  }
  // "<local>text</local>", the text holding no markup, reference or carriage return: the text, a view of
  // the document.
  [[gnu::always_inline]] std::optional<std::string_view> Leaf(std::string_view local) {
    if (!plain::OpensAt(doc_, at_, local)) return std::nullopt;
    return TextAndEndTagFrom(at_ + local.size() + 2, local);
  }
  // "<local>digits</local>", an optional '-' first, at most 19 digits, the value fitting 64 bits.
  [[gnu::always_inline]] bool IntegerLeaf(std::string_view local, std::int64_t& value) {
    if (!plain::OpensAt(doc_, at_, local)) return false;
    std::int64_t read = 0;
    const std::size_t end = plain::IntegerAt(doc_, at_ + local.size() + 2, read);
    if (end == std::string_view::npos || !plain::ClosesAt(doc_, end, local)) return false;
    value = read;
    at_ = end + local.size() + 3;
    return true;
  }
  // Moves the reader past the markup matched, which must close every element it opened.
  void Commit();

 private:
  // "text</local>" from `first` on, as TextAndEndTag reads it.
  [[gnu::always_inline]] std::optional<std::string_view> TextAndEndTagFrom(std::size_t first,
                                                                           std::string_view local) {
    const std::size_t end = plain::TextStop(doc_, first);
    if (!plain::ClosesAt(doc_, end, local)) return std::nullopt;
    at_ = end + local.size() + 3;
    return doc_.substr(first, end - first);
  }
  // Whether the typed start tag of `memo` is at the look-ahead, for `local` and `type`; if so, passes it.
  [[gnu::always_inline]] bool Repeats(const Reader::TypedTagMemo& memo, std::string_view local,
                                      std::string_view type) {
    if (memo.scope_changes != reader_.scope_changes_ || memo.written.empty() ||
        doc_.size() - at_ < memo.written.size() || !plain::SameName(memo.local, local) ||
        !plain::SameName(memo.type, type) ||
        !plain::SameBytes(doc_.data() + at_, memo.written.data(), memo.written.size())) {
      return false;
    }
    at_ += memo.written.size();
    return true;
  }
  // "<local p:type=\"type\">" as another memo holds it, or read in full.
  bool TypedStartTagWritten(std::string_view local, std::string_view type);
  // Where "p:type=\"type\"" from `at` on ends, `p` bound to the XSI namespace; std::string_view::npos when
  // the markup there is none.
  std::size_t TypeAttributeEnd(std::size_t at, std::string_view type) const;
  // Where "attribute=\"value\"" from `at` on ends, the value written as StartTagWithAttribute takes it;
  // std::string_view::npos when the markup there is none.
  std::size_t AttributeEnd(std::size_t at, std::string_view attribute, std::string_view& value) const;
  // The closing quote of such a value from `at` on, or std::string_view::npos.
  std::size_t PlainValueEnd(std::size_t at) const;

  Reader& reader_;
  std::string_view doc_;  // empty when the scan cannot match
  std::size_t at_;
};

}  // namespace vcharvest::vim::xml
