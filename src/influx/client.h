// The InfluxDB 1.x write client: one POST to "/write" per batch, nothing else is ever sent.
#pragma once

#include <atomic>
#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "influx/point.h"
#include "net/http.h"

namespace vcharvest::influx {

// What the write requests carry beside the batch, and how they are bounded and stopped.
struct WriteOptions {
  std::string token{};  // not empty: "Authorization: Token <token>" in place of any Basic credentials
  bool gzip = false;  // gzip-compress each body and say so with "Content-Encoding: gzip"
  long timeout_ms = 0;  // the longest one request may take, to the last byte of its answer; 0: no limit
  std::shared_ptr<const net::AbortSignal> abort_signal{};  // none: the requests cannot be stopped
  net::TrustedAuthorities authorities{};  // for an https address; empty names: the system's
};

// Of an answer only this many first bytes are kept: InfluxDB's answers are short texts.
inline constexpr std::size_t kKeptAnswerBytes = 64 * 1024;

class Client {
 public:
  // Parses the address as a URL; nothing is sent. Fails (kConfig) with
  //   parse "<address, user information and "u" and "p" query values masked>": <the parser's fault>
  // for a text that is no URL, and with
  //   Unsupported protocol scheme: <scheme>, your address must start with http:// or https://
  // for a scheme (lower-cased) other than http and https. A non-empty `username` is sent with `password`
  // as Basic credentials; with an empty one, user information written in the address is sent instead.
  // A token in `options` replaces both; one that holds a control character fails (kConfig) with
  //   the token holds a control character, which no header can carry
  static Result<Client> Create(std::string_view address, std::string username, std::string password,
                               WriteOptions options = {});

  // Posts the rendered batch to "/write" at the address's host (a path in the address is dropped) with
  // the batch's database, retention policy, precision and consistency. Success for status 204 and 200;
  // any other status fails (kHttpStatus) with the response body as the text, in which the user name, the
  // password and the token sent are masked as "xxxxx" (a server may quote them in a refusal); the body loses
  // its line ends, and one longer than 4 KiB is cut to its first 4 KiB followed by "... (<length> bytes)".
  // No answer fails (kTransport) with "Post <url>: <cause>", as does an address without a host ("http://");
  // the values of the query's "u" and "p" parameters show as "xxxxx" there. A batch with an unknown
  // precision fails (kInvalid) before anything is sent. Nothing is retried. Thread-safe. `body_sent`, when
  // given, is set once the whole body is on its way (net::HttpRequest::body_sent).
  Status Write(const Batch& batch, std::atomic<bool>* body_sent = nullptr);

  // The write URL without credentials and without the query string, e.g. "http://db:8086/write".
  const std::string& write_url() const { return write_url_; }

 private:
  Client(std::string write_url, std::string raw_query, std::optional<net::BasicCredentials> basic, WriteOptions options,
         bool has_host);

  std::string WithoutCredentials(std::string text) const;

  std::string write_url_;
  std::string raw_query_;                        // the address's query, as written
  std::optional<net::BasicCredentials> basic_;  // absent: no Basic credentials are sent
  WriteOptions options_;
  bool has_host_ = false;
  net::HttpClient http_;
};

// The credentials written in an InfluxDB address, for the output's mask: the user name and password of its
// user information, as the URL parse reads them and as written, and the values of its "u" and "p" query
// parameters (InfluxDB's credentials in a query), as written and form-decoded. Empty ones are left out.
std::vector<std::string> AddressCredentials(std::string_view address);

}  // namespace vcharvest::influx
