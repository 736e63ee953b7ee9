// The values of the tags read from a vCenter's own labels (names, attributes, vSphere tags), made fit for
// a series key.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "config/tags.h"
#include "vcenter/object_tags.h"

namespace vcharvest::vcenter {

// InfluxDB refuses a line whose series key is too long, so no value read from a vCenter is longer than this.
inline constexpr std::size_t kMaxTagValueBytes = 1024;

// `value` cut to at most kMaxTagValueBytes bytes, at the end of a character: a well-formed UTF-8 sequence is
// never split (any other byte counts as a character of its own).
std::string_view CutTagValue(std::string_view value);

// Sets the tag `key` to `value`, cut (`value` as cut must outlive the draft's Make). The line protocol cannot carry a key or value that ends in a backslash
// (the point would be refused), so a value loses its trailing backslashes and a key that ends in one sets
// nothing; an empty value sets nothing.
void SetTag(TagDraft& tags, std::string_view key, std::string_view value);

// Several values of one tag (the tags of one category on an object): in byte order, each once, joined by ",".
std::string JoinTagValues(std::vector<std::string> values);

// The attributes or categories a pass wants: every one, or those named.
struct NameSelection {
  bool every = false;
  std::vector<std::string> names{};

  bool Wants(std::string_view name) const;
  bool empty() const { return !every && names.empty(); }
};

// What the sources of `kind` (kAttribute or kCategory) select.
NameSelection SelectionOf(const std::vector<config::TagSource>& sources, config::TagSourceKind kind);

}  // namespace vcharvest::vcenter
