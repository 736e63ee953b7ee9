#include "app/run.h"

#include "base/log.h"

namespace vcharvest::app {

// Placeholder until the pass exists.
int Run(int, char**) { return 0; }

}  // namespace vcharvest::app
