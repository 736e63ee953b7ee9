#include "vcenter/query_inventory.h"

#include <utility>

#include "base/log.h"
#include "vcenter/discovery.h"
#include "vcenter/summaries.h"

namespace vcharvest::vcenter {

std::optional<Session> OpenQuerySession(const config::VCenter& vcenter, const SessionControl& control, Log& log) {
  log.out.Println("Setting up query inventory of vcenter: ", vcenter.Hostname);
  Result<Session> session = Connect(vcenter, control, log);
  if (!session.ok()) {
    ReportConnectFailure(log, vcenter, session.error());
    return std::nullopt;
  }
  return std::move(*session);
}

std::optional<Inventory> QueryInventory(Session& session, const config::VCenter& vcenter, Log& log) {
  std::optional<Discovery> discovery = Discover(session, vcenter, log);
  if (!discovery) return std::nullopt;
  return InventoryOf(std::move(*discovery));
}

}  // namespace vcharvest::vcenter
