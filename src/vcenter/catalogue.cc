#include "vcenter/catalogue.h"

#include "base/log.h"
#include "vcenter/session.h"
#include "vim/client.h"

namespace vcharvest::vcenter {

void Init(config::VCenter& vcenter, const config::Configuration& config) {
  Result<Session> session = Connect(vcenter);
  if (!session.ok()) {
    errlog.Println("Could not connect to vcenter: ", vcenter.Hostname);
    errlog.Println("Error: ", session.error());
    return;
  }
  // The session logs out when it goes out of scope, on every path below.
  const vim::ServiceContent& content = session->content();
  Result<std::vector<vim::PerfCounterInfo>> counters =
      vim::RetrievePerfCounters(session->client(), content.propertyCollector, content.perfManager);
  if (!counters.ok()) {
    errlog.Println("Could not get performance manager");
    errlog.Println("Error: ", counters.error());
    return;
  }
  ResolveMetricGroups(*counters, config.Metrics, vcenter.MetricGroups);
}

}  // namespace vcharvest::vcenter
