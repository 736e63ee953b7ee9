// Property checks for the fuzz targets. A failed check prints what was violated and the values involved
// (escaped, so that binary input stays readable) and aborts: libFuzzer then keeps the input as a crash, and a
// replay program fails its CTest run.
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <initializer_list>
#include <string>
#include <string_view>
#include <utility>

#include "base/text.h"

namespace vcharvest::fuzz {

using Detail = std::pair<std::string_view, std::string_view>;

// Aborts with the property's description and the named values unless `holds`.
inline void Check(bool holds, std::string_view property, std::initializer_list<Detail> details = {}) {
  if (holds) return;
  std::fprintf(stderr, "property violated: %.*s\n", static_cast<int>(property.size()), property.data());
  for (const auto& [name, value] : details) {
    std::string quoted = QuoteForMessage(value);
    std::fprintf(stderr, "  %.*s: %s\n", static_cast<int>(name.size()), name.data(), quoted.c_str());
  }
  std::abort();
}

inline bool Contains(std::string_view text, std::string_view part) {
  return text.find(part) != std::string_view::npos;
}

inline std::string_view AsText(const uint8_t* data, size_t size) {
  return {reinterpret_cast<const char*>(data), size};
}

}  // namespace vcharvest::fuzz
