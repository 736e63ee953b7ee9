#include "vcenter/query_inventory.h"

#include <utility>

#include "base/log.h"
#include "vcenter/discovery.h"
#include "vcenter/summaries.h"

namespace vcharvest::vcenter {

std::optional<Session> OpenQuerySession(const config::VCenter& vcenter) {
  stdlog.Println("Setting up query inventory of vcenter: ", vcenter.Hostname);
  Result<Session> session = Connect(vcenter);
  if (!session.ok()) {
    errlog.Println("Could not connect to vcenter: ", vcenter.Hostname);
    errlog.Println("Error: ", session.error());
    return std::nullopt;
  }
  return std::move(*session);
}

std::optional<Inventory> QueryInventory(Session& session, const config::VCenter& vcenter, bool debug) {
  std::optional<Discovery> discovery = Discover(session, vcenter, debug);
  if (!discovery) return std::nullopt;
  return SummariesAndNames(session, vcenter, std::move(*discovery));
}

}  // namespace vcharvest::vcenter
