// HTTP/1.1 client on libcurl. One HttpClient is one connection pool and one in-memory cookie store: the
// cookies a server sets are sent back on every later request of the same client and never shared with
// another client. Server certificates and host names are always verified, against the system's trusted
// authorities or those the options name (TransportOptions::authorities).
//
// Concurrency: Send may be called from several threads at once on one client; the requests run in
// parallel, each on a connection of its own, and all share the client's cookies (a vCenter session is one
// cookie). The pool is a few libcurl handles, each with its own connections, lent to one request at a time;
// a request on a thread of its own reads simpler than one multi handle serving every caller, lets each
// caller decode its answer as it arrives on its own core, and leaves the order of the results to the
// caller, who joins them as it likes.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/error.h"

namespace vcharvest::net {

struct HttpHeader {
  std::string name;
  std::string value;  // an empty value is sent as an empty header, not dropped
};

// HTTP Basic credentials (RFC 7617), encoded and sent by libcurl with the request.
struct BasicCredentials {
  std::string user;  // may be empty: ":" and the password are sent
  std::string password;
};

class AbortSignal;

// Only the given headers are added to Host, Accept and Content-Length (and User-Agent when configured):
// no Content-Type of the client's own, no "Expect: 100-continue", no compression. Redirects are not
// followed. A header name must be a token and a value must hold no line break (else kInvalid).
struct HttpRequest {
  std::string method = "POST";  // upper-case letters only (else kInvalid "invalid HTTP method")
  // Absolute; user information in it is refused (kTransport, "Login denied"), as is a URL without a host
  // (kTransport, "no host in the URL").
  std::string url;
  std::vector<HttpHeader> headers;
  std::optional<BasicCredentials> basic_auth;  // absent: no Authorization header of libcurl's
  std::string_view body;  // sent whole with its Content-Length, never chunked; must outlive Send
  // Ends this request as the client's abort signal would, also on a client exempted from that one: for
  // requests given up together while the client goes on. None: the client's signal alone. Must outlive Send.
  const AbortSignal* abort = nullptr;
  // Set (and notified) once the whole body has been handed to the connection, so that a caller can start
  // the next request only then and the server receives its requests in order. Not set when the request
  // fails before that. Must outlive Send.
  std::atomic<bool>* body_sent = nullptr;
};

struct HttpResponse {
  long status = 0;
  std::string status_line;  // the status code and reason, e.g. "404 Not Found"
  std::string body;
  // The bytes of the body received: more than body.size() when the client keeps only the first bytes of
  // an answer (TransportOptions::keep_body_bytes), the bytes handed to the sink when there is one.
  std::uint64_t body_length = 0;
};

// Receives the body of a response as it arrives, in pieces. Returning false aborts the transfer.
class BodySink {
 public:
  virtual ~BodySink() = default;
  virtual bool Consume(std::string_view piece) = 0;
  // Called before the first piece (and before Announced) with the answer's status code, so that a sink can
  // read a successful answer otherwise than an error page.
  virtual void Begins(long /*status*/) {}
  // Called before the first piece when the answer announces its size (bounded as the room Send takes for
  // a body of its own), so that a sink that keeps the body can take its room at once.
  virtual void Announced(std::size_t /*bytes*/) {}
};

// Ends the transfers of every client that holds it and refuses their later requests, except on clients
// exempted afterwards (HttpClient::ExemptFromAbort), so that sessions can still be logged out. A transfer
// ends within about a tenth of a second of Abort, even when its peer sends nothing. Abort is one lock-free
// store: safe from any thread and from a signal handler.
class AbortSignal {
 public:
  void Abort() noexcept { aborted_.store(true); }
  bool aborted() const noexcept { return aborted_.load(); }

 private:
  static_assert(std::atomic<bool>::is_always_lock_free);
  std::atomic<bool> aborted_{false};
};

// The authorities a client trusts, each in place of the system's own; an empty name keeps the system's.
struct TrustedAuthorities {
  std::string file{};    // a PEM bundle
  std::string folder{};  // a folder of certificates prepared with "openssl rehash"
};

// libcurl has one limit for name resolution, TCP connect and TLS handshake together: a plain request
// gets connect_timeout_ms, an https request the sum of both limits (unlimited when either is 0).
// Every failure below is of kind kTransport, with libcurl's code in Error::parts().curl_code.
struct TransportOptions {
  // true: libcurl's reading of http_proxy (lower case only), https_proxy/HTTPS_PROXY, all_proxy/ALL_PROXY
  // and no_proxy/NO_PROXY, except that this machine is always reached directly in every spelling
  // (internal::NamesThisMachine: localhost, 127.x.x.x in any IPv4 form, [::1], ...);
  // false: direct connections whatever the environment says.
  bool use_environment_proxy = false;
  long connect_timeout_ms = 0;        // 0: no limit of our own (the system's TCP limits apply)
  long tls_handshake_timeout_ms = 0;  // 0: no limit of our own
  std::string user_agent;             // empty: no User-Agent header
  TrustedAuthorities authorities;     // empty names: the system's bundle and folder
  // The longest a request may take, its connection included, to the last byte of the answer; 0: none.
  // Over it: "the answer took longer than the 300 s limit" (CURLE_OPERATION_TIMEDOUT). A peer that
  // trickles is ended by it too; there is no speed limit, since a vCenter may think for long before it
  // sends the first byte of a legitimate answer.
  long timeout_ms = 0;
  // The largest answer body accepted; 0: none. An answer that announces more (Content-Length) is refused
  // before its body is read, one that streams more (chunked) as soon as it passes the limit:
  // "the answer is larger than the 1 GiB limit" (CURLE_FILESIZE_EXCEEDED).
  std::uint64_t max_body_bytes = 0;
  // Send without a sink keeps only this many first bytes of the body; the rest is read and dropped (the
  // connection stays usable) and HttpResponse::body_length tells the whole length. 0: the whole body.
  std::size_t keep_body_bytes = 0;
  // Shared by the clients that one signal stops; none: the client cannot be aborted.
  std::shared_ptr<const AbortSignal> abort_signal;
};

// A cookie of a client's store, by the fields of libcurl's cookie lines.
struct Cookie {
  std::string domain;  // the host it goes to (not its subdomains)
  std::string path = "/";
  bool secure = false;     // sent over https only
  bool http_only = false;  // set with HttpOnly
  std::string name;
  std::string value;
  bool operator==(const Cookie&) const = default;
};

class HttpClient {
 public:
  explicit HttpClient(TransportOptions options);
  ~HttpClient();
  HttpClient(HttpClient&&) noexcept;
  HttpClient& operator=(HttpClient&&) noexcept;

  // Sends one request and reads the whole answer. A transport failure (no HTTP answer) is an error of
  // kind kTransport whose text is the network layer's cause; any HTTP status is a response. After the
  // client's abort signal, it fails with "the request was aborted" (CURLE_ABORTED_BY_CALLBACK), at once
  // when it has not started. Thread-safe.
  Result<HttpResponse> Send(const HttpRequest& request);

  // As Send, but hands the body to `sink` as it arrives; the response's body stays empty. A sink that
  // refuses a piece ends the transfer with kTransport "the response body was refused by its reader".
  Result<HttpResponse> Send(const HttpRequest& request, BodySink& sink);

  // The cookies the client holds, as the servers set them (or SetCookie did), for keeping one beyond the
  // client. Session cookies only: an expiry is not kept.
  Result<std::vector<Cookie>> Cookies() const;
  // Adds a session cookie to the store, to be sent as if its server had set it; one of the same domain, path
  // and name is replaced. A field holding a tab, a line break or another control character, an empty domain
  // or name, or a path not starting with "/" is refused (kInvalid, naming the field, never its text).
  Status SetCookie(const Cookie& cookie);

  // Closes the pool's idle connections; those of requests in flight stay open. Cookies are kept.
  void CloseIdleConnections();

  // From now on the abort signal neither ends nor refuses this client's requests, which take at most
  // `timeout_ms` each (0: no limit) in place of the client's limit: for what must still be sent after an
  // abort, such as a Logout, bounded by a short limit of its own.
  void ExemptFromAbort(long timeout_ms);

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// Initialises libcurl once for the process; hold one in main before any HttpClient exists, and send
// nothing when its status is an error.
class CurlGlobal {
 public:
  CurlGlobal();
  ~CurlGlobal();
  CurlGlobal(const CurlGlobal&) = delete;
  CurlGlobal& operator=(const CurlGlobal&) = delete;

  // Fails (kTransport, libcurl's code beside the text) with "libcurl could not be initialised: <reason>".
  const Status& status() const { return status_; }

 private:
  Status status_;
};

}  // namespace vcharvest::net
