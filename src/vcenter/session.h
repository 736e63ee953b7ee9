// A logged-in vSphere session with one vCenter: its transport, its service content and its user session.
#pragma once

#include <memory>

#include "base/error.h"
#include "base/log.h"
#include "config/config.h"
#include "vim/client.h"
#include "vim/types.h"

namespace vcharvest::vcenter {

// Owned by the function that connected; destroying it logs out, so that every path out of that function
// does. Movable; a moved-from session does nothing.
class Session {
 public:
  Session(std::unique_ptr<vim::Client> client, vim::ServiceContent content, vim::UserSession user_session);
  Session(Session&&) noexcept = default;
  Session& operator=(Session&& other) noexcept;
  ~Session();

  vim::Client& client() { return *client_; }
  const vim::ServiceContent& content() const { return content_; }
  const vim::UserSession& user_session() const { return user_session_; }

  // Sends Logout to the session manager, then closes the idle connections whatever the outcome. The
  // session is not used afterwards; a second call does nothing.
  Status Logout();

 private:
  std::unique_ptr<vim::Client> client_;
  vim::ServiceContent content_;
  vim::UserSession user_session_;
};

// The transport of a vCenter session: the environment's proxy settings, 30 s to connect, 10 s for the TLS
// handshake, no limit on an answer.
net::TransportOptions SessionTransport();

// Logs "connecting to vcenter: <Hostname>", builds the endpoint from Username, Password and Hostname,
// retrieves the service content and logs in. A failure is returned, not logged: of kind kConfig when the
// endpoint built from the record cannot be read (nothing is sent then), else the failing step's error.
Result<Session> Connect(const config::VCenter& vcenter, Log& log);

// The lines of a failed Connect as its caller reports them: the failure's own pair ("Could not parse vcenter
// url: " for an endpoint that cannot be read, else "Could not connect to vcenter: ", with the Hostname, then
// "Error: " and the error's text), then the caller's "Could not connect to vcenter: " pair.
void ReportConnectFailure(Log& log, const config::VCenter& vcenter, const Error& error);

}  // namespace vcharvest::vcenter
