/*
 * Filters the attribute definitions once into a map by key, so that tagging an object takes one
 * lookup per value.
 */
#include "vcenter/custom_attributes.h"

#include <utility>

namespace vcharvest::vcenter {

CustomAttributes::CustomAttributes(const std::vector<vim::CustomFieldDef>& definitions, const NameSelection& wanted,
                                   std::function<bool(std::string_view)> taken) {
  for (const vim::CustomFieldDef& definition : definitions) {
    if (!wanted.Wants(definition.name)) continue;
    // A definition whose name is taken is still stored, marked, so that Tag can report it; of two
    // with the same key the later stays.
    by_key_.insert_or_assign(definition.key,
                             Definition{definition.name, definition.managedObjectType, taken(definition.name)});
  }
}

void CustomAttributes::Tag(std::string_view type, const std::vector<vim::CustomFieldValue>& values, TagDraft& tags,
                           std::set<std::string, std::less<>>& colliding) const {
  for (const vim::CustomFieldValue& value : values) {
    auto definition = by_key_.find(value.key);
    if (definition == by_key_.end()) continue;
    const Definition& found = definition->second;
    if (!found.type.empty() && found.type != type) continue;
    // Comes before the collision test, so a name is reported as colliding only when an object of a
    // fitting type has a value for it.
    if (value.value.empty()) continue;
    if (found.collides) {
      colliding.insert(found.name);
      continue;
    }
    SetTag(tags, found.name, value.value);
  }
}

}  // namespace vcharvest::vcenter
