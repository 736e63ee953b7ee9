// The start of the collection pass of one vCenter, up to the performance query: the set-up line, the
// session, discovery, summaries and names.
#pragma once

#include <optional>

#include "config/config.h"
#include "vcenter/inventory.h"
#include "vcenter/session.h"

namespace vcharvest::vcenter {

// Logs "Setting up query inventory of vcenter:  <Hostname>" and connects. On failure, after Connect's own
// lines, logs "Could not connect to vcenter:  <Hostname>" and "Error:  <text>" on errlog and returns
// nothing. The session logs out when the caller drops it.
std::optional<Session> OpenQuerySession(const config::VCenter& vcenter);

// Discovery, then summaries and names, through `session`. Every failure is logged as it happens; nothing
// is returned when the pass must end for this vCenter.
std::optional<Inventory> QueryInventory(Session& session, const config::VCenter& vcenter, bool debug);

}  // namespace vcharvest::vcenter
