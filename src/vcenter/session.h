// A logged-in vSphere session with one vCenter: its transport, its service content and its user session.
#pragma once

#include <cstdint>
#include <memory>

#include "base/error.h"
#include "base/log.h"
#include "config/config.h"
#include "net/http.h"
#include "net/url.h"
#include "vim/client.h"
#include "vcenter/kept_session.h"
#include "vim/types.h"

namespace vcharvest::vcenter {

// Owned by the function that connected; destroying it logs out, so that every path out of that function
// does. Movable; a moved-from session does nothing.
class Session {
 public:
  Session(std::unique_ptr<vim::Client> client, vim::ServiceContent content, vim::UserSession user_session,
          std::shared_ptr<const net::AbortSignal> abort_signal = {});
  Session(Session&&) noexcept = default;
  Session& operator=(Session&& other) noexcept;
  ~Session();

  vim::Client& client() { return *client_; }
  const vim::ServiceContent& content() const { return content_; }
  const vim::UserSession& user_session() const { return user_session_; }

  // Sends Logout to the session manager, then closes the idle connections whatever the outcome. After the
  // abort signal the Logout still goes out, within kLogoutAfterStopMs. The session is not used afterwards;
  // a second call does nothing.
  Status Logout();

  // The session is kept for the next pass (internal/session_file.h): its end closes the connections without a
  // Logout, unless the pass was stopped.
  void KeepOpen() { keep_open_ = true; }

  // Objects per page of the session's paged retrievals (SessionControl::inventory_page).
  std::int64_t inventory_page() const { return inventory_page_; }
  void set_inventory_page(std::int64_t objects) { inventory_page_ = objects; }

 private:
  bool Stopped() const;
  // Logs out, or only lets go of the client when the session is kept open.
  void End();

  std::unique_ptr<vim::Client> client_;
  vim::ServiceContent content_;
  vim::UserSession user_session_;
  std::shared_ptr<const net::AbortSignal> abort_signal_;
  bool keep_open_ = false;
  std::int64_t inventory_page_ = 1000;
};

// What bounds and stops the requests of a pass's vCenter sessions.
struct SessionControl {
  long timeout_ms = 0;  // the longest one request may take, to the last byte of its answer; 0: no limit
  // Aborts the requests in flight and refuses new ones; a session still logs out after it, within
  // kLogoutAfterStopMs. None: the requests cannot be stopped.
  std::shared_ptr<const net::AbortSignal> abort_signal{};
  net::TrustedAuthorities authorities{};  // empty names: the system's
  // Objects per page of an inventory retrieval at most (InventoryPage).
  std::int64_t inventory_page = 1000;
  // The pass's kept sessions (SessionDirectory); none: every session logs in and out.
  std::shared_ptr<SessionKeeping> keeping{};
};

// The longest a Logout may take once the pass has been stopped.
inline constexpr long kLogoutAfterStopMs = 5000;
// The largest answer a vCenter may send.
inline constexpr std::uint64_t kMaxAnswerBytes = std::uint64_t{1} << 30;

// The transport of a vCenter's calls, SOAP and Automation API alike: the environment's proxy settings, 30 s
// to connect, 10 s for the TLS handshake, the control's limit on each request, its abort signal and its
// authorities, answers up to kMaxAnswerBytes.
net::TransportOptions SessionTransport(const SessionControl& control);

// "https://<Username>:<Password>@<Hostname>/sdk" read as a URL: the parse decides where user name, password
// and host end. Fails (kConfig) with the parser's fault, which repeats nothing of the text.
Result<net::Url> Endpoint(const config::VCenter& vcenter);

// Logs "connecting to vcenter: <Hostname>", builds the endpoint from Username, Password and Hostname,
// retrieves the service content and logs in; with kept sessions (control.keeping) it resumes the kept one
// when that is still valid, keeps a new one, and the session is then not logged out at its end unless the
// pass is stopped (kept_session.h). A failure is returned at step "connect", not logged: of kind
// kConfig when the endpoint built from the record cannot be read (nothing is sent then), else the failing
// call's error.
Result<Session> Connect(const config::VCenter& vcenter, const SessionControl& control, Log& log);

}  // namespace vcharvest::vcenter
