/*
 * Makes labels fit to be tag keys and values, and gathers which names a pass wants. Values are cut
 * by bytes without splitting a character, stripped of trailing backslashes, and dropped when
 * nothing remains.
 */
#include "vcenter/tag_values.h"

#include <algorithm>

#include "base/utf8.h"

namespace vcharvest::vcenter {

std::string_view CutTagValue(std::string_view value) {
  if (value.size() <= kMaxTagValueBytes) return value;
  std::size_t end = 0;
  while (end < value.size()) {
    char32_t code = 0;
    // Counts at least one byte, so the loop moves on even where decoding reports a length of zero.
    const std::size_t length = std::max<std::size_t>(DecodeUtf8(value.substr(end), code), 1);
    // With 1023 ASCII bytes followed by a two-byte character, 1025 exceeds 1024 and the cut falls
    // at 1023.
    if (end + length > kMaxTagValueBytes) break;
    end += length;
  }
  return value.substr(0, end);
}

void SetTag(TagDraft& tags, std::string_view key, std::string_view value) {
  if (key.empty() || key.ends_with('\\')) return;
  // Cut before stripping, since the cut itself can leave a backslash at the end.
  value = CutTagValue(value);
  while (value.ends_with('\\')) value.remove_suffix(1);
  if (value.empty()) return;
  tags.Set(key, value);
}

std::string JoinTagValues(std::vector<std::string> values) {
  // The iterator forms: clang 14 cannot compile libstdc++ 12's std::ranges::unique (its subrange).
  std::sort(values.begin(), values.end());
  // std::unique drops only adjacent duplicates, hence the sort before it.
  values.erase(std::unique(values.begin(), values.end()), values.end());
  std::string joined;
  for (const std::string& value : values) {
    if (value.empty()) continue;
    if (!joined.empty()) joined += ',';
    joined += value;
  }
  return joined;
}

bool NameSelection::Wants(std::string_view name) const {
  return every || std::ranges::find(names, name) != names.end();
}

NameSelection SelectionOf(const std::vector<config::TagSource>& sources, config::TagSourceKind kind) {
  NameSelection selection;
  for (const config::TagSource& source : sources) {
    if (source.kind != kind) continue;
    if (source.name == config::kEveryName) {
      selection.every = true;
    } else {
      selection.names.push_back(source.name);
    }
  }
  return selection;
}

}  // namespace vcharvest::vcenter
