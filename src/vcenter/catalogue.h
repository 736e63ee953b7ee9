// Metric catalogue resolution: the configured counter names of one vCenter resolved to its counter keys
// and filed as metric groups by object type.
#pragma once

#include <vector>

#include "base/error.h"
#include "base/log.h"
#include "config/config.h"
#include "vcenter/session.h"
#include "vim/types.h"

namespace vcharvest::vcenter {

// Opens a session, reads the performance manager's counters and logs out. Returns the vCenter's groups with
// the resolved definitions appended (ResolveMetricGroups), for the caller to put in place once no thread
// reads the configuration; or the failure, at step "connect" or "counters" (failures.h). Reads `vcenter`
// and `config` only.
Result<std::vector<config::MetricGroup>> Init(const config::VCenter& vcenter, const config::Configuration& config,
                                              const SessionControl& control, Log& log);

// For each counter in catalogue order whose name "group.name.rollup" equals (byte for byte) the Metric of
// a configured definition, in file order: a copy of the definition with the counter's Key, appended to
// the first group of each of the entry's object types, or to a new group at the end. Counters without
// group or name cannot be named and are skipped. Nothing already in `groups` is changed or removed.
void ResolveMetricGroups(const std::vector<vim::PerfCounterInfo>& counters, const std::vector<config::Metric>& metrics,
                         std::vector<config::MetricGroup>& groups);

}  // namespace vcharvest::vcenter
