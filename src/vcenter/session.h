// A logged-in vSphere session with one vCenter: its transport, its service content and its user session.
#pragma once

#include <memory>

#include "base/error.h"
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
// retrieves the service content and logs in. Each failure is logged as a pair on errlog and returned.
Result<Session> Connect(const config::VCenter& vcenter);

}  // namespace vcharvest::vcenter
