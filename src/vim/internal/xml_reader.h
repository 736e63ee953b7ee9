// A forward pull reader over one XML document held in memory: start tags, end tags and character data in
// document order, element names resolved through namespace declarations, xsi:type resolved the same way,
// and whole subtrees passed over without being built. Errors name the byte offset where the document went
// wrong; after the first error every call returns false.
#pragma once

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/error.h"
#include "base/utf8.h"

namespace vcharvest::vim::internal {

// The namespaces told apart, fixed once per declaration so that names compare cheaply.
enum class XmlSpace : std::uint8_t { kNone, kOther, kSoap, kXsi, kVim, kXml };

XmlSpace SpaceOf(std::string_view uri);

// XML reads every CR LF and lone CR as LF, inside CDATA sections too.
void AppendNormalisingLineEnds(std::string_view raw, std::string& out);
std::string_view Trim(std::string_view text);
// The text in double quotes for an error message, cut after 40 bytes.
std::string Quote(std::string_view text);
bool IsXmlChar(std::uint32_t code);

inline bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

inline constexpr std::array<bool, 256> kEndsName = [] {
  std::array<bool, 256> table{};
  for (unsigned char c : std::string_view(" \t\n\r>/<=\"'")) table[c] = true;
  return table;
}();

inline bool EndsName(char c) { return kEndsName[static_cast<unsigned char>(c)]; }

// The bytes of XML names: a letter, '_', ':' or a non-ASCII byte first, then also digits, '-' and '.'.
inline constexpr std::array<bool, 256> kNameByte = [] {
  std::array<bool, 256> table{};
  for (int c = 0; c < 256; ++c) {
    table[c] = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == ':' ||
               c == '-' || c == '.' || c >= 0x80;
  }
  return table;
}();

inline bool IsNameByte(char c) { return kNameByte[static_cast<unsigned char>(c)]; }
inline bool StartsName(char c) { return IsNameByte(c) && !(c >= '0' && c <= '9') && c != '-' && c != '.'; }

// Bytes that character data (or, with `attribute`, an attribute value) does not carry as they stand.
inline bool NeedsDecoding(char c, bool attribute) {
  return c == '&' || c == '\r' || (attribute && (c == '\n' || c == '\t'));
}

struct XmlElement {
  std::string_view qname;  // as written
  XmlSpace space = XmlSpace::kNone;
  std::string_view local;
  std::size_t offset = 0;  // of its '<'
  bool empty = false;      // self-closing
};

struct XmlName {
  XmlSpace space;
  std::string_view local;
  bool prefixed;
};


class XmlReader {
 public:
  // `what` names the document in error texts: "<what>: <problem> at byte <offset>".
  XmlReader(std::string_view doc, std::string_view what) : doc_(doc), what_(what) {}

  // Reads the prolog and the root's start tag.
  bool Root(XmlElement& root) {
    if (doc_.substr(0, 3) == "\xEF\xBB\xBF") pos_ = 3;
    while (true) {
      SkipSpaces();
      if (pos_ >= doc_.size()) return Fail(pos_, "no root element");
      if (doc_[pos_] != '<') return Fail(pos_, "text before the root element");
      if (!SkipMisc()) {
        if (failed()) return false;
        return ReadStartTag(root, true);
      }
    }
  }

  // The next child of the open element `parent`; false at the parent's end tag, which is consumed, and on
  // error (failed()).
  bool NextChild(const XmlElement& parent, XmlElement& child) {
    PopStale();
    if (failed() || parent.empty) return false;
    if (!SeekTag(nullptr)) return false;
    if (doc_[pos_ + 1] == '/') {
      ReadEndTag();
      return false;
    }
    return ReadStartTag(child, true);
  }

  // The character data of a leaf element up to its end tag, which is consumed. The view lasts until the
  // next call.
  bool Text(const XmlElement& element, std::string_view& text) {
    PopStale();
    if (failed()) return false;
    text = {};
    if (element.empty) return true;
    std::size_t end = pos_;
    while (end < doc_.size() && doc_[end] != '<' && doc_[end] != '&' && doc_[end] != '\r') ++end;
    if (end + 1 < doc_.size() && doc_[end] == '<' && doc_[end + 1] == '/') {
      text = doc_.substr(pos_, end - pos_);
      pos_ = end;
      return ReadEndTag();
    }
    text_.clear();
    if (!SeekTag(&text_)) return false;
    if (doc_[pos_ + 1] != '/') {
      return Fail(pos_, fmt::format("unexpected element <{}> inside <{}>", NameAt(pos_ + 1), element.qname));
    }
    text = text_;
    return ReadEndTag();
  }

  // The character data of a leaf element written as one run, without comments, CDATA sections or
  // processing instructions, up to its end tag, which is consumed; `blank` tells whether the run is only
  // white space as written. Other content is an error. The view lasts until the next call.
  bool RunText(const XmlElement& element, std::string_view& text, bool& blank) {
    PopStale();
    if (failed()) return false;
    text = {};
    blank = true;
    if (element.empty) return true;
    const auto* lt = static_cast<const char*>(std::memchr(doc_.data() + pos_, '<', doc_.size() - pos_));
    const std::size_t end = lt == nullptr ? doc_.size() : static_cast<std::size_t>(lt - doc_.data());
    if (end + 1 >= doc_.size()) {
      return Fail(doc_.size(), fmt::format("unexpected end of input inside <{}>", element.qname));
    }
    if (doc_[end + 1] != '/') return Fail(end, fmt::format("markup inside the value <{}>", element.qname));
    const std::string_view raw = doc_.substr(pos_, end - pos_);
    bool plain = true;
    for (char c : raw) {
      blank = blank && IsSpace(c);
      plain = plain && !NeedsDecoding(c, false);
    }
    if (plain) {
      text = raw;
    } else {
      text_.clear();
      if (!Decode(raw, false, text_)) return false;
      text = text_;
    }
    pos_ = end;
    return ReadEndTag();
  }

  // Reads the next child when it is written plainly as <local>digits</local> in the default namespace,
  // which must be `space`: the bulk of an answer. False, with nothing consumed, for any other form.
  bool PlainIntegerLeaf(std::string_view local, XmlSpace space, std::int64_t& value) {
    PopStale();
    const std::size_t start = pos_;
    const std::size_t digits = start + 1 + local.size() + 1;
    if (digits >= doc_.size() || doc_[start] != '<' || doc_[digits - 1] != '>' ||
        doc_.compare(start + 1, local.size(), local) != 0) {
      return false;
    }
    if ((default_space_.empty() ? XmlSpace::kNone : default_space_.back().space) != space) return false;
    std::size_t end = digits;
    if (end < doc_.size() && doc_[end] == '-') ++end;
    while (end < doc_.size() && doc_[end] >= '0' && doc_[end] <= '9') ++end;
    const std::size_t after = end + 2 + local.size();
    if (after >= doc_.size() || doc_[end] != '<' || doc_[end + 1] != '/' || doc_[after] != '>' ||
        doc_.compare(end + 2, local.size(), local) != 0) {
      return false;
    }
    auto [parsed, ec] = std::from_chars(doc_.data() + digits, doc_.data() + end, value);
    if (ec != std::errc() || parsed != doc_.data() + end) return false;
    pos_ = after + 1;
    return true;
  }

  // Passes over the content of `element` and its end tag.
  bool Skip(const XmlElement& element) {
    PopStale();
    if (failed()) return false;
    if (element.empty) return true;
    const std::size_t depth = open_.size();
    while (open_.size() >= depth) {
      if (!SeekTag(nullptr)) return false;
      if (doc_[pos_ + 1] == '/') {
        if (!ReadEndTag()) return false;
      } else {
        XmlElement inner;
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
    for (const RawAttribute& attribute : attributes_) {
      if (attribute.qname == name) return AttributeValue(attribute);
    }
    return std::nullopt;
  }

  // The resolved xsi:type of the element read last; nullopt when absent or on error.
  std::optional<XmlName> TypeAttribute() {
    for (const RawAttribute& attribute : attributes_) {
      std::size_t colon = attribute.qname.find(':');
      if (colon == std::string_view::npos || attribute.qname.substr(colon + 1) != "type") continue;
      std::string_view prefix = attribute.qname.substr(0, colon);
      if (prefix == "xmlns") continue;
      std::optional<XmlSpace> space = Lookup(prefix, attribute.offset);
      if (!space) return std::nullopt;
      if (*space != XmlSpace::kXsi) continue;
      std::optional<std::string_view> decoded = AttributeValue(attribute);
      if (!decoded) return std::nullopt;
      std::string_view value = Trim(*decoded);
      std::size_t split = value.find(':');
      std::string_view value_prefix = split == std::string_view::npos ? std::string_view() : value.substr(0, split);
      std::optional<XmlSpace> value_space = Lookup(value_prefix, attribute.offset);
      if (!value_space) return std::nullopt;
      return XmlName{*value_space, split == std::string_view::npos ? value : value.substr(split + 1),
                     split != std::string_view::npos};
    }
    return std::nullopt;
  }

  bool Fail(std::size_t offset, std::string_view what) {
    if (!error_) error_.emplace(ErrorKind::kDecode, fmt::format("{}: {} at byte {}", what_, what, offset));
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
    XmlSpace space;
    std::size_t depth;  // open elements once the declaring element is open
  };

  // The decoded value; a view of the document when it needs no decoding, else valid until the next one.
  std::optional<std::string_view> AttributeValue(const RawAttribute& attribute) {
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
    if (At("<!--")) return SkipPast(4, "-->", "unterminated comment");
    if (At("<?")) {
      // The target is a name, as XML requires; a reader that took any text here would accept documents that
      // the tree decoders refuse.
      std::size_t p = pos_ + 2;
      if (p >= doc_.size() || !StartsName(doc_[p])) return Fail(pos_, "malformed processing instruction");
      while (p < doc_.size() && IsNameByte(doc_[p])) ++p;
      if (p < doc_.size() && !IsSpace(doc_[p]) && doc_.compare(p, 2, "?>") != 0) {
        return Fail(pos_, "malformed processing instruction");
      }
      return SkipPast(2, "?>", "unterminated processing instruction");
    }
    if (At("<!")) return Fail(pos_, "unexpected markup declaration");
    return false;
  }

  // The terminator is sought after the opener, so that "<!-->" does not end the comment it opens.
  bool SkipPast(std::size_t opener, std::string_view terminator, std::string_view what) {
    std::size_t end = doc_.find(terminator, pos_ + opener);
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
        const auto* lt = static_cast<const char*>(std::memchr(doc_.data() + pos_, '<', doc_.size() - pos_));
        at = lt == nullptr ? doc_.size() : static_cast<std::size_t>(lt - doc_.data());
      }
      if (text != nullptr && !Decode(doc_.substr(pos_, at - pos_), false, *text)) return false;
      pos_ = at;
      if (at + 1 >= doc_.size())
        return Fail(doc_.size(), fmt::format("unexpected end of input inside <{}>", open_.back()));
      if (doc_[at + 1] != '!' && doc_[at + 1] != '?') return true;
      if (At("<![CDATA[")) {
        std::size_t end = doc_.find("]]>", pos_ + 9);
        if (end == std::string_view::npos) return Fail(pos_, "unterminated CDATA section");
        if (text != nullptr) AppendNormalisingLineEnds(doc_.substr(pos_ + 9, end - pos_ - 9), *text);
        pos_ = end + 3;
        continue;
      }
      if (SkipMisc()) continue;
      return !failed();
    }
  }

  bool ReadStartTag(XmlElement& element, bool resolve) {
    element.offset = pos_;
    std::size_t p = pos_ + 1;
    qname_colon_ = std::string_view::npos;
    while (p < doc_.size() && IsNameByte(doc_[p])) {
      if (doc_[p] == ':' && qname_colon_ == std::string_view::npos) qname_colon_ = p - pos_ - 1;
      ++p;
    }
    if (p < doc_.size() && !EndsName(doc_[p])) return Fail(pos_, fmt::format("malformed name <{}>", NameAt(pos_ + 1)));
    element.qname = doc_.substr(pos_ + 1, p - pos_ - 1);
    if (element.qname.empty()) return Fail(pos_, "malformed tag");
    if (!StartsName(element.qname.front())) return Fail(pos_, fmt::format("malformed name <{}>", element.qname));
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
      if (p == before || name.empty() || !StartsName(name.front()) ||
          !std::all_of(name.begin(), name.end(), IsNameByte)) {
        return Fail(p, fmt::format("malformed attribute in <{}>", element.qname));
      }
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
        if (doc_[close] == '<') return Fail(close, fmt::format("'<' in the value of {}", name));
        ++close;
      }
      if (close >= doc_.size())
        return Fail(element.offset, fmt::format("unexpected end of input in the tag <{}>", element.qname));
      attribute.value = doc_.substr(p + 1, close - p - 1);
      for (const RawAttribute& earlier : attributes_) {
        if (earlier.qname == name) {
          return Fail(attribute.offset, fmt::format("repeated attribute {} in <{}>", name, element.qname));
        }
      }
      attributes_.push_back(attribute);
      p = close + 1;
    }
    pos_ = p;
    if (resolve && !Resolve(element)) return false;
    if (!element.empty) open_.push_back(element.qname);
    return true;
  }

  bool Resolve(XmlElement& element) {
    const std::size_t depth = open_.size() + 1;
    for (const RawAttribute& attribute : attributes_) {
      std::string_view prefix;
      if (attribute.qname == "xmlns") {
        prefix = {};
      } else if (attribute.qname.starts_with("xmlns:")) {
        prefix = attribute.qname.substr(6);
        if (prefix.empty()) {
          return Fail(attribute.offset, fmt::format("namespace declaration xmlns: without a prefix in <{}>",
                                                    element.qname));
        }
      } else {
        continue;
      }
      std::string_view uri = attribute.value;
      if (uri.find('&') != std::string_view::npos) {
        attribute_.clear();
        if (!Decode(uri, true, attribute_)) return false;
        uri = attribute_;
      }
      (prefix.empty() ? default_space_ : bindings_).push_back({prefix, SpaceOf(uri), depth});
    }
    const std::size_t colon = qname_colon_;
    std::string_view prefix = colon == std::string_view::npos ? std::string_view() : element.qname.substr(0, colon);
    element.local = colon == std::string_view::npos ? element.qname : element.qname.substr(colon + 1);
    if (element.local.empty() || (colon != std::string_view::npos && prefix.empty())) {
      return Fail(element.offset, fmt::format("malformed name <{}>", element.qname));
    }
    std::optional<XmlSpace> space = Lookup(prefix, element.offset);
    if (!space) return false;
    element.space = *space;
    return true;
  }

  std::optional<XmlSpace> Lookup(std::string_view prefix, std::size_t offset) {
    if (prefix.empty()) return default_space_.empty() ? XmlSpace::kNone : default_space_.back().space;
    for (auto it = bindings_.rbegin(); it != bindings_.rend(); ++it) {
      if (it->prefix == prefix) return it->space;
    }
    if (prefix == "xml") return XmlSpace::kXml;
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
        if (semicolon == std::string_view::npos || semicolon - i > 12) return Fail(base + i, "unterminated reference");
        if (!AppendReference(raw.substr(i, semicolon + 1 - i), base + i, out)) return false;
        i = semicolon + 1;
      } else if (c == '\r') {
        out.push_back(attribute ? ' ' : '\n');
        i += (i + 1 < raw.size() && raw[i + 1] == '\n') ? 2 : 1;
      } else {
        out.push_back(' ');
        ++i;
      }
    }
    return true;
  }

  bool AppendReference(std::string_view reference, std::size_t offset, std::string& out) {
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
    if (digits.empty() || ec != std::errc() || end != digits.data() + digits.size() || !IsXmlChar(code)) {
      return Fail(offset, fmt::format("bad character reference {}", Quote(reference)));
    }
    AppendUtf8(out, code);
    return true;
  }

  std::string_view doc_;
  std::string_view what_;
  std::size_t pos_ = 0;
  std::vector<std::string_view> open_;  // qualified names of the open elements, outermost first
  std::vector<Binding> bindings_;       // prefixed declarations in scope
  std::vector<Binding> default_space_;  // default namespace declarations in scope
  std::vector<RawAttribute> attributes_;
  std::size_t qname_colon_ = 0;  // of the start tag read last
  std::string text_;
  std::string attribute_;
  std::optional<Error> error_;
};


inline bool Is(const XmlElement& element, XmlSpace space, std::string_view local) {
  return element.space == space && element.local == local;
}

}  // namespace vcharvest::vim::internal
