// Metric catalogue resolution: the configured counter names of one vCenter resolved to its counter keys
// and filed as metric groups by object type.
#pragma once

#include "config/config.h"

namespace vcharvest::vcenter {

// Opens a session, reads the performance manager's counters, appends the resolved definitions to
// vcenter.MetricGroups and logs out. Failures are logged; the groups then stay as they were.
void Init(config::VCenter& vcenter, const config::Configuration& config);

}  // namespace vcharvest::vcenter
