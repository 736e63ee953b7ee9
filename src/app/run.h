// The program run: command line, logs, configuration, then one pass over the configured vCenters.
#pragma once

#include "base/error.h"

namespace vcharvest::app {

// Returns the process's exit status. `network` is the HTTP library's readiness: when it failed, the
// command line is still answered, but no pass runs and the failure is logged.
int Run(int argc, char** argv, const Status& network);

}  // namespace vcharvest::app
