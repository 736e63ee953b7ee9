/*
 * Cuts the reference list out of captured lines by the count in the dump's head line, and filters
 * such lists by type. A missing or short dump is a non-fatal failure with an empty result, so the
 * calling test goes on.
 */
#include "support/mors_dump.h"

#include <algorithm>
#include <cstddef>

#include <gtest/gtest.h>

namespace vcharvest::testing {

std::vector<std::string> DumpedRefs(const std::vector<std::string>& lines, const std::string& mark) {
  const std::string head = mark + "mors: ";
  auto start =
      std::find_if(lines.begin(), lines.end(), [&](const std::string& line) { return line.starts_with(head); });
  if (start == lines.end()) {
    ADD_FAILURE() << "no mors dump";
    return {};
  }
  const std::size_t count = std::stoul(start->substr(head.size()));
  // With 10 lines and the head at index 7, two lines follow, so a count of 3 stops here instead of
  // running past the end.
  if (static_cast<std::size_t>(lines.end() - start - 1) < count) {
    ADD_FAILURE() << "mors dump shorter than its count";
    return {};
  }
  std::vector<std::string> refs;
  for (auto it = start + 1; it != start + 1 + static_cast<std::ptrdiff_t>(count); ++it) {
    refs.push_back(it->substr(mark.size()));
  }
  return refs;
}

std::vector<std::string> OfTypes(const std::vector<std::string>& refs, const std::set<std::string>& types) {
  std::vector<std::string> out;
  for (const std::string& ref : refs) {
    if (types.count(ref.substr(0, ref.find(':')))) out.push_back(ref);
  }
  return out;
}

}  // namespace vcharvest::testing
