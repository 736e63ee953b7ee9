#include "vcenter/catalogue.h"

#include "base/log.h"
#include "vcenter/failures.h"
#include "vcenter/session.h"
#include "vim/client.h"

namespace vcharvest::vcenter {

Result<std::vector<config::MetricGroup>> Init(const config::VCenter& vcenter, const config::Configuration& config,
                                              const SessionControl& control, Log& log) {
  Result<Session> session = Connect(vcenter, control, log);
  if (!session.ok()) return session.error();
  // The session logs out when it goes out of scope, on every path below.
  const vim::ServiceContent& content = session->content();
  Result<std::vector<vim::PerfCounterInfo>> counters =
      vim::RetrievePerfCounters(session->client(), content.propertyCollector, content.perfManager);
  if (!counters.ok()) return counters.error().AtStep(step::kCounters);
  std::vector<config::MetricGroup> groups = vcenter.MetricGroups;
  ResolveMetricGroups(*counters, config.Metrics, groups);
  return groups;
}

}  // namespace vcharvest::vcenter
