/*
 * Saves a pass a login and a counter retrieval by reading and writing files for each host name in
 * one folder. Resume tries the kept cookie against the vCenter, and when it gives nullopt the
 * caller logs in and hands the client to Keep. Counters and KeepCounters do the same for the
 * catalogue, without asking the vCenter. Problems with the files go through Report, whose set of
 * written lines is the state the mutex guards.
 */
#include "vcenter/kept_session.h"

#include <utility>

#include "vcenter/internal/session_file.h"

namespace vcharvest::vcenter {
namespace {

// The cookie a vCenter's Login sets.
constexpr std::string_view kSessionCookie = "vmware_soap_session";

}  // namespace

void SessionKeeping::Report(const std::string& line, Log& log) {
  {
    // The insert under the lock decides which of several threads writes a line. The lock ends with
    // this block, so no thread waits for another's output.
    std::lock_guard lock(mutex_);
    if (!reported_.insert(line).second) return;
  }
  log.err.Println(line);
}

std::optional<vim::UserSession> SessionKeeping::Resume(vim::Client& client, const vim::ServiceContent& content,
                                                       std::string_view hostname, std::string_view user, Log& log) {
  Kept<KeptSession> kept = ReadKeptSession(folder_, hostname);
  if (!kept.problem.empty()) Report(kept.problem, log);
  // A missing session or one of another user or vCenter gives nullopt without a line. The check
  // comes before SetCookie, so such a cookie never reaches the client.
  if (!kept.value || kept.value->userName != user || kept.value->instanceUuid != content.about.instanceUuid) {
    return std::nullopt;
  }
  // The session query below goes through this client, so the cookie has to be set first.
  if (Status set = client.SetCookie(kept.value->cookie); !set.ok()) {
    Report("kept file " + SessionFilePath(folder_, hostname).string() + ": " + set.error().message() +
               "; it is not used",
           log);
    return std::nullopt;
  }
  // Any failure to read the session back is a reason to log in, which reports what is wrong, if anything.
  Result<std::optional<vim::UserSession>> current =
      vim::RetrieveCurrentSession(client, content.propertyCollector, content.sessionManager);
  // Two cases end here: the call failed, or it succeeded and named no current session.
  if (!current.ok() || !current->has_value()) return std::nullopt;
  return std::move(**current);
}

bool SessionKeeping::Keep(const vim::Client& client, const vim::ServiceContent& content, std::string_view hostname,
                          std::string_view user, Log& log) {
  Result<std::vector<net::Cookie>> cookies = client.Cookies();
  if (!cookies.ok()) {
    Report("the session of " + std::string(hostname) + " is not kept: " + cookies.error().message(), log);
    return false;
  }
  // The first cookie of that name decides the result. Both outcomes of the write return at once,
  // so the moved cookie is not read again.
  for (net::Cookie& cookie : *cookies) {
    if (cookie.name != kSessionCookie) continue;
    Status written = WriteKeptSession(folder_, hostname,
                                      KeptSession{std::move(cookie), std::string(user), content.about.instanceUuid});
    if (!written.ok()) Report(written.error().message(), log);
    return written.ok();
  }
  Report("the session of " + std::string(hostname) + " is not kept: the vCenter set no session cookie", log);
  return false;
}

std::optional<std::vector<vim::PerfCounterInfo>> SessionKeeping::Counters(const vim::ServiceContent& content,
                                                                          std::string_view hostname, Log& log) {
  Kept<KeptCatalogue> kept = ReadKeptCatalogue(folder_, hostname);
  if (!kept.problem.empty()) Report(kept.problem, log);
  // The build must match too: after an upgrade that changes it, the instanceUuid alone would still
  // accept the old catalogue.
  if (!kept.value || kept.value->instanceUuid != content.about.instanceUuid || kept.value->build != content.about.build) {
    return std::nullopt;
  }
  return std::move(kept.value->counters);
}

void SessionKeeping::KeepCounters(const vim::ServiceContent& content, std::string_view hostname,
                                  const std::vector<vim::PerfCounterInfo>& counters, Log& log) {
  Status written =
      WriteKeptCatalogue(folder_, hostname, KeptCatalogue{content.about.instanceUuid, content.about.build, counters});
  // The caller learns nothing of a failed write.
  if (!written.ok()) Report(written.error().message(), log);
}

}  // namespace vcharvest::vcenter
