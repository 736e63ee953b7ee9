// What the collection pass of one vCenter knows about its objects before the performance query: the
// objects to query and, per object, what its points carry beside the counters.
#pragma once

#include <cstdint>
#include <set>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "base/moref.h"
#include "vcenter/object_tags.h"
#include "vim/types.h"

namespace vcharvest::vcenter {

// Extra integer fields of an object point, in key order.
using IntegerFields = std::vector<std::pair<std::string, std::int64_t>>;

// One object's part of its points, made by the tag rules of the object type table (object_types.h).
struct ObjectInfo {
  std::string name;      // from the names retrieval; empty when the answer had none
  ObjectTags tags;       // put over the "host" and "name" tags of its points
  IntegerFields fields;  // extra integer fields of its object point
  std::vector<vim::ObjectProperty> properties{};  // the chosen paths' values, fields of its object point
};

struct Inventory {
  std::vector<MoRef> mors;  // the objects of the measured types, in discovery order
  std::unordered_map<MoRef, ObjectInfo, MoRefHash> objects;
  // Custom attributes that were not made tags because vcharvest sets a tag of the same name.
  std::set<std::string, std::less<>> left_out_attributes{};
  // The same for vSphere tag categories, and for those whose name an attribute of the object took.
  std::set<std::string, std::less<>> left_out_categories{};
};

}  // namespace vcharvest::vcenter
