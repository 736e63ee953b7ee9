/*
 * Translates the configured tag sources into switches and name selections, then into the extra
 * property paths a retrieval must ask for. Simple sources become flags, while attributes and
 * categories carry names and are gathered separately.
 */
#include "vcenter/tag_plan.h"

#include "config/tags.h"

namespace vcharvest::vcenter {

TagPlan TagPlan::Of(const std::vector<std::string>& entries) {
  const std::vector<config::TagSource> sources = config::TagSources(entries);
  TagPlan plan;
  for (const config::TagSource& source : sources) {
    switch (source.kind) {
      case config::TagSourceKind::kDatacenter: plan.datacenter = true; break;
      case config::TagSourceKind::kCluster: plan.cluster = true; break;
      case config::TagSourceKind::kMoid: plan.moid = true; break;
      case config::TagSourceKind::kFolder: plan.folder = true; break;
      case config::TagSourceKind::kGuest: plan.guest = true; break;
      // These two carry names, so SelectionOf collects them after the loop.
      case config::TagSourceKind::kAttribute:
      case config::TagSourceKind::kCategory: break;
    }
  }
  plan.attributes = SelectionOf(sources, config::TagSourceKind::kAttribute);
  plan.categories = SelectionOf(sources, config::TagSourceKind::kCategory);
  return plan;
}

std::vector<std::string_view> TagPlan::ExtraPaths(std::string_view type) const {
  std::vector<std::string_view> paths;
  const bool machine = type == "VirtualMachine";
  const bool host = type == "HostSystem";
  // With cluster on, folder off and one attribute named, a host gets "parent" and "customValue", a
  // machine only "customValue".
  if ((host && cluster) || (machine && folder)) paths.push_back("parent");
  if ((host || machine) && !attributes.empty()) paths.push_back("customValue");
  return paths;
}

}  // namespace vcharvest::vcenter
