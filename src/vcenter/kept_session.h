// Sessions kept from one pass to the next (SessionDirectory): a pass resumes the session a former pass
// kept when the vCenter still knows it (SessionManager.currentSession), for the same user and the same
// vCenter (about.instanceUuid), and logs in only otherwise; the counter catalogue is kept beside it, as long
// as the vCenter's instanceUuid and about.build stay the same. The files are internal/session_file.h's; a
// file that cannot be used is one line on standard error (once a pass), never a failed pass.
#pragma once

#include <filesystem>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "base/log.h"
#include "vim/client.h"
#include "vim/types.h"

namespace vcharvest::vcenter {

// One pass's kept sessions in one folder; shared by the pass's sessions (thread-safe).
class SessionKeeping {
 public:
  explicit SessionKeeping(std::filesystem::path folder) : folder_(std::move(folder)) {}

  // The kept session of `hostname`, set on `client` (whose service content is `content`), when it was kept
  // for `user` on this vCenter and is still valid there; nullopt otherwise.
  std::optional<vim::UserSession> Resume(vim::Client& client, const vim::ServiceContent& content,
                                         std::string_view hostname, std::string_view user, Log& log);
  // Keeps the session `client` just logged in for `user`; whether it is kept (its file written).
  bool Keep(const vim::Client& client, const vim::ServiceContent& content, std::string_view hostname,
            std::string_view user, Log& log);

  // The kept catalogue of `hostname` when it is this vCenter's at its build; nullopt otherwise.
  std::optional<std::vector<vim::PerfCounterInfo>> Counters(const vim::ServiceContent& content,
                                                            std::string_view hostname, Log& log);
  void KeepCounters(const vim::ServiceContent& content, std::string_view hostname,
                    const std::vector<vim::PerfCounterInfo>& counters, Log& log);

 private:
  // Writes the line unless this pass wrote it already.
  void Report(const std::string& line, Log& log);

  std::filesystem::path folder_;
  std::mutex mutex_;
  std::set<std::string> reported_;
};

}  // namespace vcharvest::vcenter
