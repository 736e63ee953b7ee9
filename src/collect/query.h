// The collection pass of one vCenter: discovery, summaries and names, the performance query, the points
// and their write.
#pragma once

#include "base/log.h"
#include "config/config.h"
#include "influx/client.h"

namespace vcharvest::collect {

// Everything is logged; a failure ends the work for this vCenter only. A null client writes nothing.
void Query(const config::VCenter& vcenter, const config::Configuration& config, influx::Client* InfluxDBClient,
           Log& log);

}  // namespace vcharvest::collect
