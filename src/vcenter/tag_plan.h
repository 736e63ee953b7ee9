// What the configuration's Tags ask of a pass: which tags to set and which property paths that costs.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "vcenter/tag_values.h"

namespace vcharvest::vcenter {

struct TagPlan {
  bool datacenter = false;
  bool cluster = false;
  bool moid = false;
  bool folder = false;
  bool guest = false;
  NameSelection attributes{};
  NameSelection categories{};

  // The plan of the (checked) entries of Tags.
  static TagPlan Of(const std::vector<std::string>& entries);

  // The paths the retrieval of objects of `type` asks for beyond its own, so that nothing is asked for a
  // source that is off: a host's "parent" for its cluster, a machine's "parent" for its folder, and
  // "customValue" of both for attributes.
  std::vector<std::string_view> ExtraPaths(std::string_view type) const;
};

}  // namespace vcharvest::vcenter
