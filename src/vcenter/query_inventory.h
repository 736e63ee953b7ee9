// The start of the collection pass of one vCenter, up to the performance query: the set-up line, the
// session, discovery, summaries and names.
#pragma once

#include "base/error.h"
#include "base/log.h"
#include "config/config.h"
#include "vcenter/failures.h"
#include "vcenter/inventory.h"
#include "vcenter/session.h"
#include "vcenter/tag_plan.h"

namespace vcharvest::vcenter {

// Logs "Setting up query inventory of vcenter:  <Hostname>" and connects (Connect). The session logs out
// when the caller drops it.
Result<Session> OpenQuerySession(const config::VCenter& vcenter, const SessionControl& control, Log& log);

// Discovery (Discover) with the tag sources of `plan` and the configuration's Properties, then the inventory
// of what it kept, through `session`.
Result<Inventory> QueryInventory(Session& session, const config::VCenter& vcenter, const TagPlan& plan,
                                 const std::vector<config::PropertySet>& properties, Reporter& reporter, Log& log);

}  // namespace vcharvest::vcenter
