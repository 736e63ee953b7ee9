// What a pass keeps of a vCenter for the next pass (SessionDirectory): its session, in
// "<folder>/<escaped Hostname>.session", and its counter catalogue beside it, "<escaped Hostname>.catalogue".
//
// The files hold a session's cookie, so they are only ever used when nobody else could have written or
// replaced them: the folder and the file must belong to this user (the folder may belong to root) and be
// writable by nobody else, and the file is opened without following a symbolic link (O_NOFOLLOW). A file
// that fails those checks is left as it is and nothing is kept for its vCenter; the pass then runs as
// without the key. A file that is damaged or cannot be read is only a reason to log in afresh. Files are
// written with mode 0600 to a temporary file in the same folder and renamed over the old one, so that a
// reader finds the old file or the new one, never a part.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "net/http.h"
#include "vim/types.h"

namespace vcharvest::vcenter {

struct KeptSession {
  net::Cookie cookie;        // the session cookie (vmware_soap_session) as the client held it
  std::string userName;      // the configured user the session was opened for
  std::string instanceUuid;  // the vCenter's about.instanceUuid
  bool operator==(const KeptSession&) const = default;
};

// The counter catalogue, valid while the vCenter's instanceUuid and about.build stay the same.
struct KeptCatalogue {
  std::string instanceUuid;
  std::string build;
  std::vector<vim::PerfCounterInfo> counters;
};

// What reading a kept file found.
template <typename T>
struct Kept {
  std::optional<T> value;  // the file's content when there was a sound one
  // The line to log when a file was there but cannot be used; empty when it was sound or absent.
  std::string problem;
  // false: the folder or the file is not safe to use; nothing is to be kept (or written) for this vCenter.
  bool keep = true;
};

// The Hostname as a file name: letters, digits, '.', '-' and '_' as they are (a leading '.' excepted), every
// other byte as %XX (upper-case hex), so "vc:443" becomes "vc%3A443" and "../x" "%2E.%2Fx".
std::string EscapeFileName(std::string_view hostname);
std::filesystem::path SessionFilePath(const std::filesystem::path& folder, std::string_view hostname);
std::filesystem::path CatalogueFilePath(const std::filesystem::path& folder, std::string_view hostname);

// Reading creates the folder (mode 0700) when it does not exist yet.
Kept<KeptSession> ReadKeptSession(const std::filesystem::path& folder, std::string_view hostname);
Kept<KeptCatalogue> ReadKeptCatalogue(const std::filesystem::path& folder, std::string_view hostname);

// Writing fails, with the line to log, when the folder is not safe, when the file's place holds anything but
// a regular file of this user, or when the file cannot be written; the old file then stays as it was.
Status WriteKeptSession(const std::filesystem::path& folder, std::string_view hostname, const KeptSession& session);
Status WriteKeptCatalogue(const std::filesystem::path& folder, std::string_view hostname,
                          const KeptCatalogue& catalogue);

}  // namespace vcharvest::vcenter
