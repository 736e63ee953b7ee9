/*
 * Turns the configured metric names into counter keys and sorts them into one list per object
 * type. Each counter's full name is compared with every configured definition, and File adds each
 * match to the group of each object type its metric lists. Groups already in the list are
 * extended, and a name no counter has adds nothing.
 */
#include <string>

#include "vcenter/catalogue.h"

namespace vcharvest::vcenter {
namespace {

// Appends `resolved` to the first group of `objectType`, or to a new group of that type at the end.
void File(const config::MetricDef& resolved, const std::string& objectType, std::vector<config::MetricGroup>& groups) {
  for (config::MetricGroup& group : groups) {
    if (group.ObjectType == objectType) {
      group.Metrics.push_back(resolved);
      return;
    }
  }
  groups.push_back(config::MetricGroup{objectType, {resolved}});
}

}  // namespace

void ResolveMetricGroups(const std::vector<vim::PerfCounterInfo>& counters, const std::vector<config::Metric>& metrics,
                         std::vector<config::MetricGroup>& groups) {
  for (const vim::PerfCounterInfo& counter : counters) {
    if (!counter.groupInfoKey || !counter.nameInfoKey) continue;
    // Group, name and rollup joined by dots, such as "cpu.usage.average"; the configured name must
    // equal it exactly, case included.
    const std::string name = *counter.groupInfoKey + "." + *counter.nameInfoKey + "." + counter.rollupType;
    for (const config::Metric& metric : metrics) {
      for (const config::MetricDef& configured : metric.Definition) {
        if (configured.Metric != name) continue;
        const config::MetricDef resolved{configured.Metric, configured.Instances, counter.key};
        // No duplicates are removed: a name configured twice for one type is filed twice there.
        for (const std::string& objectType : metric.ObjectType) File(resolved, objectType, groups);
      }
    }
  }
}

}  // namespace vcharvest::vcenter
