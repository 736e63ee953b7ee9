#include "vcenter/catalogue.h"

#include <utility>

#include "base/log.h"
#include "vcenter/failures.h"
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

Result<std::vector<config::MetricGroup>> Init(const config::VCenter& vcenter, const config::Configuration& config,
                                              const SessionControl& control, Log& log) {
  Result<Session> session = Connect(vcenter, control, log);
  if (!session.ok()) return session.error();
  // The session ends when it goes out of scope, on every path below (with a Logout unless it is kept).
  Result<std::vector<vim::PerfCounterInfo>> counters = Counters(*session, vcenter, control, log);
  if (!counters.ok()) return counters.error().AtStep(step::kCounters);
  std::vector<config::MetricGroup> groups = vcenter.MetricGroups;
  ResolveMetricGroups(*counters, config.Metrics, groups);
  return groups;
}

}  // namespace vcharvest::vcenter
