#include "vcenter/query_inventory.h"

#include <utility>

#include "base/log.h"
#include "base/memory.h"
#include "vcenter/internal/discovery.h"
#include "vcenter/internal/summaries.h"

namespace vcharvest::vcenter {

Result<Session> OpenQuerySession(const config::VCenter& vcenter, const SessionControl& control, Log& log) {
  log.out.Println("Setting up query inventory of vcenter: ", vcenter.Hostname);
  return Connect(vcenter, control, log);
}

Result<Inventory> QueryInventory(Session& session, const config::VCenter& vcenter, const TagPlan& plan,
                                 const std::vector<config::PropertySet>& properties, Reporter& reporter, Log& log) {
  Result<Discovery> discovery = Discover(session, vcenter, plan, properties, reporter, log);
  if (!discovery.ok()) return discovery.error();
  // The side thread's answers and records are freed in its own heap, which the inventory built here
  // cannot reuse.
  ReturnFreedMemory();
  return InventoryOf(std::move(discovery->kept), std::move(discovery->mors), std::move(discovery->names));
}

}  // namespace vcharvest::vcenter
