/*
 * Checks the Properties entries of the configuration and looks up the paths they give one object
 * type. PropertiesFault walks the entries in order and stops at the first fault, testing types
 * with IsMeasuredType and paths with IsPropertyPath. PropertyPathsOf does none of these checks
 * itself, so it returns a malformed path like any other.
 */
#include "config/properties.h"

#include <algorithm>

#include "config/internal/field_error.h"

namespace vcharvest::config {
namespace {

// Plain ASCII ranges instead of std::isalpha, whose answer depends on the locale and which is
// undefined for negative char values.
bool StartsName(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_'; }
bool ContinuesName(char c) { return StartsName(c) || (c >= '0' && c <= '9'); }

std::string TypeList() {
  std::string list;
  for (std::size_t i = 0; i < kMeasuredTypes.size(); ++i) {
    if (i > 0) list += i + 1 == kMeasuredTypes.size() ? " or " : ", ";
    list += kMeasuredTypes[i];
  }
  return list;
}

}  // namespace

bool IsMeasuredType(std::string_view type) {
  return std::find(kMeasuredTypes.begin(), kMeasuredTypes.end(), type) != kMeasuredTypes.end();
}

bool IsPropertyPath(std::string_view path) {
  // True at the start and after each dot, when a name still needs its first character. So "a..b"
  // fails at the second dot, while "" and "a." pass through the loop and fail at the final return.
  bool at_name_start = true;
  for (char c : path) {
    if (c == '.') {
      if (at_name_start) return false;
      at_name_start = true;
    } else if (at_name_start ? StartsName(c) : ContinuesName(c)) {
      at_name_start = false;
    } else {
      return false;
    }
  }
  return !at_name_start;
}

std::optional<Error> PropertiesFault(const std::vector<PropertySet>& properties) {
  for (std::size_t i = 0; i < properties.size(); ++i) {
    const PropertySet& entry = properties[i];
    const std::string at = "Properties[" + std::to_string(i) + "]";
    if (entry.ObjectType.empty()) return internal::FieldError(at + ".ObjectType", "expected at least one object type");
    for (std::size_t j = 0; j < entry.ObjectType.size(); ++j) {
      if (!IsMeasuredType(entry.ObjectType[j])) {
        return internal::FieldError(at + ".ObjectType[" + std::to_string(j) + "]", "expected one of " + TypeList());
      }
    }
    if (entry.Paths.empty()) return internal::FieldError(at + ".Paths", "expected at least one property path");
    for (std::size_t j = 0; j < entry.Paths.size(); ++j) {
      if (!IsPropertyPath(entry.Paths[j])) {
        return internal::FieldError(at + ".Paths[" + std::to_string(j) + "]",
                                    "expected a property path (names of letters, digits and underscores joined by dots)");
      }
    }
  }
  return std::nullopt;
}

// The views point into `properties`, which must outlive the result unchanged. Entries {a, b} and
// {b, c} for the same type give a, b, c.
std::vector<std::string_view> PropertyPathsOf(const std::vector<PropertySet>& properties, std::string_view type) {
  std::vector<std::string_view> paths;
  for (const PropertySet& entry : properties) {
    if (std::find(entry.ObjectType.begin(), entry.ObjectType.end(), type) == entry.ObjectType.end()) continue;
    for (const std::string& path : entry.Paths) {
      if (std::find(paths.begin(), paths.end(), path) == paths.end()) paths.push_back(path);
    }
  }
  return paths;
}

}  // namespace vcharvest::config
