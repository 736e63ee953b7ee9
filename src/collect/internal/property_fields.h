// Property values as fields: each scalar becomes a field named after its path, and what cannot be one is
// gathered for one line per pass and type.
#pragma once

#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "influx/point.h"
#include "vim/types.h"

namespace vcharvest::collect {

// "summary.freeSpace" becomes "summary_freeSpace".
std::string PropertyFieldName(std::string_view path);

// The paths of one object type whose values gave no field, each with the first thing the vCenter sent for it.
class UnusableProperties {
 public:
  void Note(std::string_view path, std::string sent);
  // Notes what `other` noted, keeping what this one noted first.
  void Merge(const UnusableProperties& other);
  bool empty() const { return sent_.empty(); }
  // "Properties of <type> that are not one scalar: <path> (<sent>), ..." in path order; nullopt when none.
  std::optional<std::string> Line(std::string_view type) const;

 private:
  std::map<std::string, std::string, std::less<>> sent_;
};

// Adds a field for every scalar value of `properties` (an object's) to `fields`. An object, list or
// reference, and a number InfluxDB cannot store (an infinity or NaN), gives no field and is noted in
// `unusable`.
void AddPropertyFields(std::span<const vim::ObjectProperty> properties, influx::TypedFields& fields,
                       UnusableProperties& unusable);

}  // namespace vcharvest::collect
