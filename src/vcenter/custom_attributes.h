// Custom attributes as tags of the points: tag <attribute name> = the object's value.
#pragma once

#include <cstdint>
#include <functional>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "vcenter/inventory.h"
#include "vcenter/tag_values.h"
#include "vim/types.h"

namespace vcharvest::vcenter {

// The attribute definitions a pass reads once, reduced to those it wants.
class CustomAttributes {
 public:
  // `taken` says which tag keys are set otherwise: a wanted attribute of such a name is left out.
  CustomAttributes(const std::vector<vim::CustomFieldDef>& definitions, const NameSelection& wanted,
                   std::function<bool(std::string_view)> taken);

  // Sets the tags of the wanted attributes among `values` of an object of type `type` (empty values left
  // out, long ones cut; `values` must outlive the draft's Make); a value whose definition applies to another type, or that no definition has, is
  // passed over. A wanted attribute left out because its name is a tag already is added to `colliding`.
  void Tag(std::string_view type, const std::vector<vim::CustomFieldValue>& values, TagDraft& tags,
           std::set<std::string, std::less<>>& colliding) const;

  // Whether any wanted attribute is defined: without one, no object's customValue needs to be read.
  bool any() const { return !by_key_.empty(); }

 private:
  struct Definition {
    std::string name;
    std::string type;  // empty: every type
    bool collides = false;
  };
  std::unordered_map<std::int32_t, Definition> by_key_;
};

}  // namespace vcharvest::vcenter
