// vSphere tags as tags of the points: for each object, tag <category name> = the names of its tags of that
// category, read through the vCenter's Automation API.
#pragma once

#include <cstddef>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "automation/client.h"
#include "base/error.h"
#include "base/moref.h"
#include "config/config.h"
#include "vcenter/failures.h"
#include "vcenter/inventory.h"
#include "vcenter/session.h"
#include "vcenter/tag_values.h"

namespace vcharvest::vcenter {

// Objects per association call: a few calls per thousand objects, each answer far below the answer cap.
inline constexpr std::size_t kTagBatchObjects = 500;

struct VsphereTags {
  std::unordered_map<MoRef, ObjectTags, MoRefHash> by_object;  // only objects with at least one tag kept
  // Selected categories whose name is a tag the point already has (`taken`): left out, each named once.
  std::vector<std::string> colliding_categories;
  // CollectVsphereTags: whether the session's deletion succeeded (the tags stay good when it did not).
  Status session_deleted{};
};

// Reads the tags attached to `objects` in calls of `batch_objects` objects, each tag's and each category's
// record once. Several tags of one category are joined (JoinTagValues); values are cut (CutTagValue). A tag
// or category that is gone by the time its record is asked for (404) is left out. `taken` says which tag
// keys are set otherwise. The first other failure is returned.
Result<VsphereTags> ReadVsphereTags(automation::Client& client, std::span<const MoRef> objects,
                                    const NameSelection& wanted,
                                    const std::function<bool(std::string_view)>& taken,
                                    std::size_t batch_objects = kTagBatchObjects);

// The whole exchange with one vCenter: a session of the vCenter's user at the address of its /sdk endpoint,
// with the transport of its SOAP calls, ReadVsphereTags, and the session deleted on every path.
Result<VsphereTags> CollectVsphereTags(const config::VCenter& vcenter, const SessionControl& control,
                                       std::span<const MoRef> objects, const NameSelection& wanted,
                                       const std::function<bool(std::string_view)>& taken);

// The vSphere tags of the categories `wanted` on every object of `inventory.mors`, added to their tags
// (CollectVsphereTags): a category whose name is one of vcharvest's own tags, or a tag the object already has
// (an attribute of that name), is left out and noted in `inventory.left_out_categories`. A failure is handed
// to `reporter` at step "vsphere_tags" and the objects keep the tags they had: the pass goes on.
void AddVsphereTags(const config::VCenter& vcenter, const SessionControl& control, const NameSelection& wanted,
                    Inventory& inventory, Reporter& reporter);

// One failure at step "tag_names" per kind of names left out (attributes, categories) naming them all, for
// `reporter`; nothing when none was.
void ReportLeftOutNames(const Inventory& inventory, const config::VCenter& vcenter, Reporter& reporter);

}  // namespace vcharvest::vcenter
