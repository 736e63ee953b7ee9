#include "app/internal/open_files.h"

#include <dirent.h>
#include <sys/resource.h>

#include <fmt/format.h>

#include <algorithm>

#include "collect/query.h"

namespace vcharvest::app {
namespace {

// Every request in flight holds a libcurl handle pair of its own: a connection, and the multi handle's
// wake-up pipe (two descriptors). The pair stays open, idle, until its client goes.
constexpr std::uint64_t kPerRequest = 3;
// Besides its requests, a vCenter briefly holds the trusted authorities' file during each TLS handshake
// and the resolver's pipe while its name is looked up.
constexpr std::uint64_t kPerVCenterBesidesRequests = 3;
// Left to everything else: configuration and secret files, the InfluxDB client's own needs beyond each
// vCenter's write, libcurl's and the C library's.
constexpr std::uint64_t kReserved = 8;

// The descriptors open now, or 0 when the system cannot tell.
std::uint64_t OpenNow() {
  DIR* folder = ::opendir("/proc/self/fd");
  if (folder == nullptr) return 0;
  std::uint64_t count = 0;
  while (const dirent* entry = ::readdir(folder)) {
    if (entry->d_name[0] != '.') ++count;
  }
  ::closedir(folder);
  return count - 1;  // the folder's own
}

}  // namespace

void RaiseOpenFileLimit() {
  rlimit limit{};
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == limit.rlim_max) return;
  limit.rlim_cur = limit.rlim_max;
  (void)::setrlimit(RLIMIT_NOFILE, &limit);
}

OpenFiles OpenFilesNow() {
  rlimit limit{};
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return {};
  const std::uint64_t open = OpenNow();
  if (open == 0) return {};
  return {.limit = limit.rlim_cur, .open = open};
}

std::uint64_t OpenFilesPerVCenter(std::int64_t query_concurrency) {
  // A vCenter's requests in flight: its QueryPerf calls, or during discovery a retrieval and the one beside
  // it; and its InfluxDB writes, whose connections stay open, idle, after the last.
  const std::uint64_t requests =
      static_cast<std::uint64_t>(std::max<std::int64_t>(query_concurrency, 2)) + collect::kWritesInFlight;
  return requests * kPerRequest + kPerVCenterBesidesRequests;
}

void FitConcurrencyToOpenFiles(config::Configuration& config, const OpenFiles& files, Log& log) {
  if (files.limit == 0) return;
  const std::uint64_t taken = files.open + kReserved;
  const std::uint64_t usable = files.limit > taken ? files.limit - taken : 0;
  if (OpenFilesPerVCenter(config.QueryConcurrency) > usable && config.QueryConcurrency > 1) {
    // Not one vCenter with all its calls: fewer calls, down to one.
    const std::uint64_t requests =
        usable > kPerVCenterBesidesRequests ? (usable - kPerVCenterBesidesRequests) / kPerRequest : 0;
    const auto calls = static_cast<std::int64_t>(std::max<std::uint64_t>(requests, collect::kWritesInFlight + 1) -
                                                 collect::kWritesInFlight);
    if (calls < config.QueryConcurrency) {
      log.err.Println(fmt::format("QueryConcurrency {} lowered to {}: a limit of {} open files allows no more calls "
                                  "at once", config.QueryConcurrency, calls, files.limit));
      config.QueryConcurrency = calls;
    }
  }
  const auto vcenters = static_cast<std::int64_t>(
      std::max<std::uint64_t>(usable / OpenFilesPerVCenter(config.QueryConcurrency), 1));
  // No more run at once than there are vCenters, whatever the setting.
  const auto wanted =
      std::min<std::int64_t>(config.VCenterConcurrency, static_cast<std::int64_t>(config.VCenters.size()));
  if (vcenters < wanted) {
    log.err.Println(fmt::format("VCenterConcurrency {} lowered to {}: a limit of {} open files allows no more "
                                "vCenters at once", config.VCenterConcurrency, vcenters, files.limit));
    config.VCenterConcurrency = vcenters;
  }
}

}  // namespace vcharvest::app
