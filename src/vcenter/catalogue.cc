#include "vcenter/catalogue.h"

#include <utility>

#include "base/log.h"
#include "vcenter/session.h"
#include "vim/client.h"

namespace vcharvest::vcenter {
namespace {

// The performance manager's counters: those kept by an earlier pass while the vCenter and its build are the
// same, else retrieved (and then kept).
Result<std::vector<vim::PerfCounterInfo>> Counters(Session& session, const config::VCenter& vcenter,
                                                   const SessionControl& control, Log& log) {
  const vim::ServiceContent& content = session.content();
  if (control.keeping) {
    if (auto kept = control.keeping->Counters(content, vcenter.Hostname, log)) return std::move(*kept);
  }
  Result<std::vector<vim::PerfCounterInfo>> counters =
      vim::RetrievePerfCounters(session.client(), content.propertyCollector, content.perfManager);
  if (counters.ok() && control.keeping) control.keeping->KeepCounters(content, vcenter.Hostname, *counters, log);
  return counters;
}

}  // namespace

bool Init(config::VCenter& vcenter, const config::Configuration& config, const SessionControl& control, Log& log) {
  Result<Session> session = Connect(vcenter, control, log);
  if (!session.ok()) {
    ReportConnectFailure(log, vcenter, session.error());
    return false;
  }
  // The session ends when it goes out of scope, on every path below (with a Logout unless it is kept).
  Result<std::vector<vim::PerfCounterInfo>> counters = Counters(*session, vcenter, control, log);
  if (!counters.ok()) {
    log.err.Println("Could not get performance manager");
    log.err.Println("Error: ", counters.error());
    return false;
  }
  ResolveMetricGroups(*counters, config.Metrics, vcenter.MetricGroups);
  return true;
}

}  // namespace vcharvest::vcenter
