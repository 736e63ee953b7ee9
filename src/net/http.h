// HTTP/1.1 client on libcurl. One HttpClient is one connection pool and one in-memory cookie store: the
// cookies a server sets are sent back on every later request of the same client and never shared with
// another client. Server certificates and host names are always verified; SSL_CERT_FILE and SSL_CERT_DIR,
// when set and not empty, name the trusted authorities in place of the system's bundle and folder
// (each on its own; read when the client is created and when its idle connections are closed).
#pragma once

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

// Only the given headers are added to Host, Accept and Content-Length (and User-Agent when configured):
// no Content-Type of the client's own, no "Expect: 100-continue", no compression. Redirects are not
// followed. A header name must be a token and a value must hold no line break (else kInvalid).
// HTTP Basic credentials (RFC 7617), encoded and sent by libcurl with the request.
struct BasicCredentials {
  std::string user;  // may be empty: ":" and the password are sent
  std::string password;
};

struct HttpRequest {
  std::string method = "POST";  // upper-case letters only (else kInvalid "invalid HTTP method")
  // Absolute; user information in it is refused (kTransport, "Login denied"), as is a URL without a host
  // (kTransport, "no host in the URL").
  std::string url;
  std::vector<HttpHeader> headers;
  std::optional<BasicCredentials> basic_auth;  // absent: no Authorization header of libcurl's
  std::string_view body;  // sent whole with its Content-Length, never chunked; must outlive Send
};

struct HttpResponse {
  long status = 0;
  std::string status_line;  // the status code and reason, e.g. "404 Not Found"
  std::string body;
};

// Receives the body of a response as it arrives, in pieces. Returning false aborts the transfer.
class BodySink {
 public:
  virtual ~BodySink() = default;
  virtual bool Consume(std::string_view piece) = 0;
};

// libcurl has one limit for name resolution, TCP connect and TLS handshake together: a plain request
// gets connect_timeout_ms, an https request the sum of both limits (unlimited when either is 0). No
// limit applies once the request is sent.
struct TransportOptions {
  // true: libcurl's reading of http_proxy (lower case only), https_proxy/HTTPS_PROXY, all_proxy/ALL_PROXY
  // and no_proxy/NO_PROXY, except that localhost, 127.x.x.x and [::1] are always reached directly;
  // false: direct connections whatever the environment says.
  bool use_environment_proxy = false;
  long connect_timeout_ms = 0;        // 0: no limit of our own (the system's TCP limits apply)
  long tls_handshake_timeout_ms = 0;  // 0: no limit of our own
  std::string user_agent;             // empty: no User-Agent header
};

class HttpClient {
 public:
  explicit HttpClient(TransportOptions options);
  ~HttpClient();
  HttpClient(HttpClient&&) noexcept;
  HttpClient& operator=(HttpClient&&) noexcept;

  // Sends one request and reads the whole answer. A transport failure (no HTTP answer) is an error of
  // kind kTransport whose text is the network layer's cause; any HTTP status is a response.
  Result<HttpResponse> Send(const HttpRequest& request);

  // As Send, but hands the body to `sink` as it arrives; the response's body stays empty. A sink that
  // refuses a piece ends the transfer with kTransport "the response body was refused by its reader".
  Result<HttpResponse> Send(const HttpRequest& request, BodySink& sink);

  // Closes the pool's idle connections; cookies are kept.
  void CloseIdleConnections();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// Initialises libcurl once for the process; hold one in main before any HttpClient exists.
class CurlGlobal {
 public:
  CurlGlobal();
  ~CurlGlobal();
  CurlGlobal(const CurlGlobal&) = delete;
  CurlGlobal& operator=(const CurlGlobal&) = delete;
};

}  // namespace vcharvest::net
