/*
 * Opens a login at one vCenter and ends it again. Connect reads the endpoint, fetches the service
 * content, then resumes a kept login or makes a new one, and wraps the result in a Session. From
 * there the Session's destructor or move assignment decides between logging out and merely closing
 * connections. A null client marks a session that has ended or been moved from, which makes ending
 * it twice harmless.
 */
#include "vcenter/session.h"

#include <optional>
#include <string>
#include <utility>

#include "base/log.h"
#include "net/url.h"
#include "vcenter/failures.h"
#include "vim/xml/escape.h"

namespace vcharvest::vcenter {
namespace {

constexpr char kLocale[] = "en_US";

}  // namespace

Session::Session(std::unique_ptr<vim::Client> client, vim::ServiceContent content, vim::UserSession user_session,
                 std::shared_ptr<const net::AbortSignal> abort_signal)
    : client_(std::move(client)),
      content_(std::move(content)),
      user_session_(std::move(user_session)),
      abort_signal_(std::move(abort_signal)) {}

// Ends the session held so far before taking the other's members; overwriting client_ first would
// drop a login without its Logout. The other keeps a null client, so its own destructor then sends
// nothing.
Session& Session::operator=(Session&& other) noexcept {
  if (this != &other) {
    End();
    client_ = std::move(other.client_);
    content_ = std::move(other.content_);
    user_session_ = std::move(other.user_session_);
    abort_signal_ = std::move(other.abort_signal_);
    keep_open_ = other.keep_open_;
  }
  return *this;
}

Session::~Session() { End(); }

void Session::End() {
  // A kept session skips the Logout only while no stop was signalled; after a stop it falls
  // through and logs out like any other.
  if (client_ && keep_open_ && !Stopped()) {
    client_->CloseIdleConnections();
    client_.reset();
    return;
  }
  (void)Logout();
}

bool Session::Stopped() const { return abort_signal_ && abort_signal_->aborted(); }

Status Session::Logout() {
  if (!client_) return {};
  const bool stopped_before = Stopped();
  // The client refuses requests after the abort signal, so the Logout needs an exemption with its
  // own time limit.
  if (stopped_before) client_->ExemptFromAbort(kLogoutAfterStopMs);
  Status status = vim::Logout(*client_, content_.sessionManager);
  // A stop that came while the Logout was on its way aborted it: once more, exempt.
  if (!status.ok() && status.error().kind() == ErrorKind::kTransport && !stopped_before && Stopped()) {
    // Reached only when the signal came during the first attempt and that failed in transport. If
    // the stop came earlier, the first attempt was already exempt and is not repeated.
    client_->ExemptFromAbort(kLogoutAfterStopMs);
    status = vim::Logout(*client_, content_.sessionManager);
  }
  // The user session is cleared only on success, while the client is let go either way.
  if (status.ok()) user_session_ = {};
  client_->CloseIdleConnections();
  client_.reset();
  return status;
}

net::TransportOptions SessionTransport(const SessionControl& control) {
  net::TransportOptions options;
  options.use_environment_proxy = true;
  options.connect_timeout_ms = 30000;
  options.tls_handshake_timeout_ms = 10000;
  options.timeout_ms = control.timeout_ms;
  options.max_body_bytes = kMaxAnswerBytes;
  options.abort_signal = control.abort_signal;
  options.authorities = control.authorities;
  return options;
}

Result<net::Url> Endpoint(const config::VCenter& vcenter) {
  // Nothing is escaped: the parse decides where user name, password and host end.
  const std::string endpoint = "https://" + vcenter.Username + ":" + vcenter.Password + "@" + vcenter.Hostname + "/sdk";
  Result<net::Url> url = net::ParseUrl(endpoint);
  // Only the parser's message is carried over, under the kind that marks a configuration fault.
  if (!url.ok()) return Error(ErrorKind::kConfig, url.error().message());
  return url;
}

namespace {

Result<Session> OpenSession(const config::VCenter& vcenter, const SessionControl& control, Log& log) {
  Result<net::Url> url = Endpoint(vcenter);
  if (!url.ok()) return url.error();
  // Credentials that XML cannot carry are refused before anything is sent.
  if (Status user = vim::xml::CheckCarried(url->user, "the user name"); !user.ok()) return user.error();
  if (Status password = vim::xml::CheckCarried(url->password, "the password"); !password.ok()) {
    return password.error();
  }
  // The client gets the URL without user name and password; these travel only in the Login below.
  auto client = std::make_unique<vim::Client>(url->WithoutCredentials(), SessionTransport(control));
  Result<vim::ServiceContent> content = vim::RetrieveServiceContent(*client);
  if (!content.ok()) return content.error();
  std::optional<vim::UserSession> user_session;
  if (control.keeping) user_session = control.keeping->Resume(*client, *content, vcenter.Hostname, url->user, log);
  bool kept = user_session.has_value();
  if (!user_session) {
    Result<vim::UserSession> login = vim::Login(*client, content->sessionManager, url->user, url->password, kLocale);
    if (!login.ok()) return login.error();
    user_session = std::move(*login);
    // False without session keeping or when keeping fails; the session then logs out at its end.
    kept = control.keeping && control.keeping->Keep(*client, *content, vcenter.Hostname, url->user, log);
  }
  // No step after a successful login returns an error before this point, so the Session takes
  // charge of each login made here.
  Session session(std::move(client), std::move(*content), std::move(*user_session), control.abort_signal);
  if (kept) session.KeepOpen();
  session.set_inventory_page(control.inventory_page);
  return session;
}

}  // namespace

Result<Session> Connect(const config::VCenter& vcenter, const SessionControl& control, Log& log) {
  log.out.Println("connecting to vcenter: " + vcenter.Hostname);
  Result<Session> session = OpenSession(vcenter, control, log);
  if (!session.ok()) return session.error().AtStep(step::kConnect);
  return session;
}

}  // namespace vcharvest::vcenter
