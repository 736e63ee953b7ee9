// The InfluxDB 1.x write client: one POST to "/write" per batch, nothing else is ever sent.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"
#include "influx/point.h"
#include "net/http.h"

namespace vcharvest::influx {

// What the write requests carry beside the batch.
struct WriteOptions {
  std::string token{};  // not empty: "Authorization: Token <token>" in place of any Basic credentials
  bool gzip = false;  // gzip-compress each body and say so with "Content-Encoding: gzip"
};

class Client {
 public:
  // Parses the address as a URL; nothing is sent. Fails (kConfig) with
  //   parse "<address, user information masked>": <the parser's fault>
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
  // password and the token sent are masked as "xxxxx" (a server may quote them in a refusal); no answer fails
  // (kTransport) with "Post <url>: <cause>", as does an address without a host ("http://"). A batch
  // with an unknown precision fails (kInvalid) before anything is sent. Nothing is retried.
  Status Write(const Batch& batch);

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

}  // namespace vcharvest::influx
