#include <string>

#include "vcenter/catalogue.h"

namespace vcharvest::vcenter {
namespace {

void File(const config::MetricDef& metricd, const std::string& mtype, std::vector<config::MetricGroup>& groups) {
  for (config::MetricGroup& group : groups) {
    if (group.ObjectType == mtype) {
      group.Metrics.push_back(metricd);
      return;
    }
  }
  groups.push_back(config::MetricGroup{mtype, {metricd}});
}

}  // namespace

void ResolveMetricGroups(const std::vector<vim::PerfCounterInfo>& counters, const std::vector<config::Metric>& metrics,
                         std::vector<config::MetricGroup>& groups) {
  for (const vim::PerfCounterInfo& perf : counters) {
    if (!perf.groupInfoKey || !perf.nameInfoKey) continue;
    const std::string name = *perf.groupInfoKey + "." + *perf.nameInfoKey + "." + perf.rollupType;
    for (const config::Metric& metric : metrics) {
      for (const config::MetricDef& metricdef : metric.Definition) {
        if (metricdef.Metric != name) continue;
        const config::MetricDef metricd{metricdef.Metric, metricdef.Instances, perf.key};
        for (const std::string& mtype : metric.ObjectType) File(metricd, mtype, groups);
      }
    }
  }
}

}  // namespace vcharvest::vcenter
