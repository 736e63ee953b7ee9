// The process's limit on open files, and the vCenters and calls a pass keeps in flight within it. A pass
// that opened more connections than the limit allows would lose vCenters to failed connects.
#pragma once

#include <cstddef>
#include <cstdint>

#include "base/log.h"
#include "config/config.h"

namespace vcharvest::app {

// Raises the soft limit on open files to the hard one (systemd's default soft limit is 1024; the hard one
// is far higher). Leaves the limit as it was when the system refuses.
void RaiseOpenFileLimit();

// The limit on open files in force, and how many are open; both 0 when the system cannot tell or sets no
// limit (no bound then).
struct OpenFiles {
  std::uint64_t limit = 0;
  std::uint64_t open = 0;
};
OpenFiles OpenFilesNow();

// The open files one vCenter holds at most while it is handled with `query_concurrency` calls in flight.
std::uint64_t OpenFilesPerVCenter(std::int64_t query_concurrency);

// Lowers VCenterConcurrency, and QueryConcurrency when not even one vCenter fits, to what the open files
// left allow, writing one line on `log.err` for each value lowered:
//   "VCenterConcurrency 200 lowered to 56: a limit of 1024 open files allows no more vCenters at once"
//   "QueryConcurrency 16 lowered to 9: a limit of 64 open files allows no more calls at once"
void FitConcurrencyToOpenFiles(config::Configuration& config, const OpenFiles& files, Log& log);

}  // namespace vcharvest::app
