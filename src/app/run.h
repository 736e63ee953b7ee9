// The program run: command line, logs, configuration, then one pass over the configured vCenters.
#pragma once

namespace vcharvest::app {

// Returns the process's exit status.
int Run(int argc, char** argv);

}  // namespace vcharvest::app
