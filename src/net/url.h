// A URL parser after the generic syntax of RFC 3986, in the forms the vSphere endpoint and the InfluxDB
// address need. Fault texts name the kind of fault only and never repeat any part of the input, so a
// credential written in a URL cannot reach a log through them; a caller that must name the address uses
// WithoutCredentials() or RedactUserInfo().
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace vcharvest::net {

struct Url {
  std::string scheme;     // as written; callers lower-case it where they need to
  std::string opaque;     // for "scheme:rest" without "//" (for example "host:8086")
  bool has_userinfo = false;
  std::string user;       // percent-decoded
  bool has_password = false;
  std::string password;   // percent-decoded
  std::string host;       // host name or address, percent-decoded; an IPv6 address keeps its brackets
  std::string port;       // digits only, possibly empty
  std::string path;       // percent-decoded
  std::string raw_path;   // as written
  bool has_query = false;
  std::string raw_query;  // as written, without "?"
  std::string fragment;   // percent-decoded, without "#"

  // host, and ":" and the port when one is written.
  std::string HostPort() const;
  // scheme://host[:port]path[?query]: the URL with no user information and no fragment, as sent.
  std::string WithoutCredentials() const;
};

// Parses an absolute URL or a relative reference. Fault texts (all of kind kInvalid):
//   "invalid control character in URL", "missing protocol scheme",
//   "first path segment in URL cannot contain colon", "invalid URL escape", "invalid port after host",
//   "invalid character in host name", "missing ']' in host".
// The empty text parses to an empty Url (no scheme); callers decide what a missing scheme means.
Result<Url> ParseUrl(std::string_view text);

// The user information of an address that may not parse: after "//" (or from the start when there is
// none), everything up to the last "@"; nullopt when there is no such "@".
std::optional<std::string_view> UserInfoBeforeLastAt(std::string_view text);

// The text with its whole user information (UserInfoBeforeLastAt), user name and password, replaced by
// "xxxxx", for messages that must name an address that may not parse and must show no credential. A text
// without it is returned unchanged.
std::string RedactUserInfo(std::string_view text);

// The parameters of a query (without "?"), as written, split at every "&"; empty ones are kept, so that
// joining them with "&" gives the query back.
std::vector<std::string_view> QueryParameters(std::string_view query);

}  // namespace vcharvest::net
