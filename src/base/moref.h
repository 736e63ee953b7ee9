// Managed object reference: the vSphere pair of a type name and a value that names an inventory object.
#pragma once

#include <cstddef>
#include <functional>
#include <string>

namespace vcharvest {

struct MoRef {
  std::string type;
  std::string value;

  bool operator==(const MoRef&) const = default;

  // Shown to people as the type, a colon and the value.
  std::string ToString() const { return type + ":" + value; }
};

struct MoRefHash {
  std::size_t operator()(const MoRef& ref) const noexcept {
    std::size_t h = std::hash<std::string>{}(ref.type);
    return h ^ (std::hash<std::string>{}(ref.value) + 0x9e3779b97f4a7c15ULL + (h << 6) + (h >> 2));
  }
};

}  // namespace vcharvest
