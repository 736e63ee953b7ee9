#include "vcenter/catalogue.h"

#include "base/log.h"
#include "vcenter/session.h"
#include "vim/client.h"

namespace vcharvest::vcenter {

bool Init(config::VCenter& vcenter, const config::Configuration& config, const SessionControl& control, Log& log) {
  Result<Session> session = Connect(vcenter, control, log);
  if (!session.ok()) {
    ReportConnectFailure(log, vcenter, session.error());
    return false;
  }
  // The session logs out when it goes out of scope, on every path below.
  const vim::ServiceContent& content = session->content();
  Result<std::vector<vim::PerfCounterInfo>> counters =
      vim::RetrievePerfCounters(session->client(), content.propertyCollector, content.perfManager);
  if (!counters.ok()) {
    log.err.Println("Could not get performance manager");
    log.err.Println("Error: ", counters.error());
    return false;
  }
  ResolveMetricGroups(*counters, config.Metrics, vcenter.MetricGroups);
  return true;
}

}  // namespace vcharvest::vcenter
