// The start of the collection pass of one vCenter, up to the performance query: the set-up line, the
// session, discovery, summaries and names.
#pragma once

#include <optional>

#include "base/log.h"
#include "config/config.h"
#include "vcenter/inventory.h"
#include "vcenter/session.h"

namespace vcharvest::vcenter {

// Logs "Setting up query inventory of vcenter:  <Hostname>" and connects. On failure logs the report of
// ReportConnectFailure and returns nothing. The session logs out when the caller drops it.
std::optional<Session> OpenQuerySession(const config::VCenter& vcenter, const SessionControl& control, Log& log);

// Discovery, then summaries and names, through `session`. Every failure is logged as it happens; nothing
// is returned when the pass must end for this vCenter.
std::optional<Inventory> QueryInventory(Session& session, const config::VCenter& vcenter, Log& log);

}  // namespace vcharvest::vcenter
