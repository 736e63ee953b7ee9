/*
 * Packs an object's tags into one string and reads them back. TagDraft collects views of keys and
 * values, and its Make sorts them, measures them and writes them with WriteText; the iterator
 * walks the result with ReadText, which undoes that format. Find and the stream output go through
 * the iterator.
 */
#include "vcenter/object_tags.h"

#include <algorithm>
#include <ostream>

namespace vcharvest::vcenter {
namespace {

// Must agree with WriteText, as Make sizes its buffer by it: lengths to 127 take one byte, 128
// takes two.
std::size_t LengthSize(std::size_t length) {
  std::size_t size = 1;
  for (; length >= 0x80; length >>= 7) ++size;
  return size;
}

// Writes the text's length and the text at `out`; returns the end.
char* WriteText(char* out, std::string_view text) {
  std::size_t length = text.size();
  // The low seven bits go first, and the high bit marks that more follow: 300 becomes 0xAC 0x02.
  for (; length >= 0x80; length >>= 7) *out++ = static_cast<char>((length & 0x7F) | 0x80);
  *out++ = static_cast<char>(length);
  return std::copy(text.begin(), text.end(), out);
}

// Reads a length written by AppendLength at `at` and moves past it.
std::size_t ReadLength(const char*& at) {
  std::size_t length = 0;
  for (unsigned shift = 0;; shift += 7) {
    const auto byte = static_cast<unsigned char>(*at++);
    // For 0xAC 0x02 this adds 44, then 2 << 7 = 256, giving 300.
    length |= static_cast<std::size_t>(byte & 0x7F) << shift;
    if (byte < 0x80) return length;
  }
}

std::string_view ReadText(const char*& at) {
  const std::size_t length = ReadLength(at);
  const std::string_view text(at, length);
  at += length;
  return text;
}

}  // namespace

ObjectTags::Iterator& ObjectTags::Iterator::operator++() {
  at_ = next_;
  Read();
  return *this;
}

void ObjectTags::Iterator::Read() {
  // At the end there is nothing to decode; current_ keeps its old tag, which does not matter to
  // comparisons, as they look at at_ alone.
  if (at_ == end_) return;
  const char* at = at_;
  current_.first = ReadText(at);
  current_.second = ReadText(at);
  next_ = at;
}

ObjectTags::ObjectTags(std::initializer_list<Tag> tags) {
  TagDraft draft;
  for (const Tag& tag : tags) draft.Set(tag.first, tag.second);
  *this = draft.Make();
}

std::optional<std::string_view> ObjectTags::Find(std::string_view key) const {
  for (const Tag& tag : *this) {
    if (tag.first == key) return tag.second;
  }
  return std::nullopt;
}

std::ostream& operator<<(std::ostream& out, const ObjectTags& tags) {
  out << '{';
  const char* separator = "";
  for (const auto& [key, value] : tags) {
    out << separator << key << '=' << value;
    separator = ", ";
  }
  return out << '}';
}

TagDraft::TagDraft(const ObjectTags& tags) : tags_(tags.begin(), tags.end()) {}

void TagDraft::Set(std::string_view key, std::string_view value) {
  // This search keeps keys unique, which Make relies on, since it drops no duplicates.
  for (ObjectTags::Tag& tag : tags_) {
    if (tag.first == key) {
      tag.second = value;
      return;
    }
  }
  tags_.emplace_back(key, value);
}

void TagDraft::Erase(std::string_view key) {
  std::erase_if(tags_, [key](const ObjectTags::Tag& tag) { return tag.first == key; });
}

bool TagDraft::Contains(std::string_view key) const {
  return std::ranges::any_of(tags_, [key](const ObjectTags::Tag& tag) { return tag.first == key; });
}

ObjectTags TagDraft::Make() {
  // Most keys differ in their first byte: those compare without a call.
  std::sort(tags_.begin(), tags_.end(), [](const ObjectTags::Tag& a, const ObjectTags::Tag& b) {
    if (!a.first.empty() && !b.first.empty() && a.first[0] != b.first[0]) {
      // Compared unsigned, as string_view orders chars; a signed comparison would put bytes from
      // 0x80 up first and disagree with the fallback below.
      return static_cast<unsigned char>(a.first[0]) < static_cast<unsigned char>(b.first[0]);
    }
    return a.first < b.first;
  });
  // Measured before writing, so one resize gives the exact room: "esx" with "h1" takes 1 + 3 + 1 +
  // 2 = 7 bytes.
  std::size_t size = 0;
  for (const auto& [key, value] : tags_) {
    size += LengthSize(key.size()) + key.size() + LengthSize(value.size()) + value.size();
  }
  ObjectTags made;
  made.packed_.resize(size);
  char* out = made.packed_.data();
  for (const auto& [key, value] : tags_) {
    out = WriteText(out, key);
    out = WriteText(out, value);
  }
  // Drops the views but keeps the vector's capacity for the next object.
  tags_.clear();
  return made;
}

}  // namespace vcharvest::vcenter
