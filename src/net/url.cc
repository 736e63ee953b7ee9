#include "net/url.h"

#include <optional>
#include <utility>

#include "base/percent.h"
#include "base/text.h"

namespace vcharvest::net {
namespace {

// What a percent-escape decodes into, and which raw characters are allowed there.
enum class Component { kUserInfo, kHost, kZone, kPath, kFragment };

Error Fault(const char* text) { return Error(ErrorKind::kInvalid, text); }

bool IsAlpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// RFC 3986 reg-name and IP-literal characters: unreserved, sub-delims, and ":" "[" "]" for ports and
// IPv6 literals. Bytes beyond ASCII are left to the name resolver (internationalised names).
bool AllowedInHost(char c) {
  if (static_cast<unsigned char>(c) >= 0x80 || IsAlpha(c) || IsDigit(c)) return true;
  switch (c) {
    case '-': case '.': case '_': case '~':
    case '!': case '$': case '&': case '\'': case '(': case ')': case '*': case '+': case ',': case ';':
    case '=': case ':': case '[': case ']':
      return true;
    default:
      return false;
  }
}

// Decodes every "%" and two hexadecimal digits; in a host only characters beyond ASCII may be escaped
// (and "%25", the zone separator of an IPv6 literal).
Result<std::string> Unescape(std::string_view text, Component component) {
  bool host_like = component == Component::kHost || component == Component::kZone;
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (c == '%') {
      if (i + 2 >= text.size()) return Fault("invalid URL escape");
      const int high = HexDigitValue(text[i + 1]);
      const int low = HexDigitValue(text[i + 2]);
      if (high < 0 || low < 0) return Fault("invalid URL escape");
      const int value = high * 16 + low;
      if (component == Component::kHost && value < 0x80 && text.substr(i, 3) != "%25") {
        return Fault("invalid character in host name");
      }
      out.push_back(static_cast<char>(value));
      i += 2;
      continue;
    }
    if (host_like && !AllowedInHost(c)) return Fault("invalid character in host name");
    out.push_back(c);
  }
  return out;
}

// ":" and digits, or nothing.
bool ValidOptionalPort(std::string_view colon_port) {
  if (colon_port.empty()) return true;
  if (colon_port[0] != ':') return false;
  for (char c : colon_port.substr(1)) {
    if (!IsDigit(c)) return false;
  }
  return true;
}

struct HostAndPort {
  std::string host;
  std::string port;
};

Result<HostAndPort> ParseHost(std::string_view text) {
  std::string_view host_part = text;
  std::string_view colon_port;
  if (!text.empty() && text[0] == '[') {
    std::size_t close = text.rfind(']');
    if (close == std::string_view::npos) return Fault("missing ']' in host");
    host_part = text.substr(0, close + 1);
    colon_port = text.substr(close + 1);
  } else if (std::size_t colon = text.rfind(':'); colon != std::string_view::npos) {
    host_part = text.substr(0, colon);
    colon_port = text.substr(colon);
  }
  if (!ValidOptionalPort(colon_port)) return Fault("invalid port after host");
  // Outside brackets a colon can only separate the port: "a:1:" is no host with an empty port.
  if (!host_part.empty() && host_part[0] != '[' && host_part.find(':') != std::string_view::npos) {
    return Fault("invalid character in host name");
  }

  HostAndPort out;
  if (!colon_port.empty()) out.port = std::string(colon_port.substr(1));
  if (host_part.empty()) return out;
  // An IPv6 zone ("[fe80::1%25eth0]") may hold escapes that a host may not.
  std::size_t zone = host_part[0] == '[' ? host_part.find("%25") : std::string_view::npos;
  if (zone == std::string_view::npos) {
    auto host = Unescape(host_part, Component::kHost);
    if (!host.ok()) return host.error();
    out.host = std::move(*host);
    return out;
  }
  auto before = Unescape(host_part.substr(0, zone), Component::kHost);
  if (!before.ok()) return before.error();
  auto inside = Unescape(host_part.substr(zone, host_part.size() - 1 - zone), Component::kZone);
  if (!inside.ok()) return inside.error();
  // A zone identifier holds unreserved characters only, so the host can be written back unchanged.
  for (char c : std::string_view(*inside).substr(1)) {
    if (!IsUrlUnreserved(c)) return Fault("invalid character in host name");
  }
  out.host = *before + *inside + "]";
  return out;
}

// Fills user information, host and port from the authority (the text between "//" and the path).
Status ParseAuthority(std::string_view authority, Url& url) {
  std::size_t at = authority.rfind('@');
  auto host = ParseHost(at == std::string_view::npos ? authority : authority.substr(at + 1));
  if (!host.ok()) return host.error();
  url.host = std::move(host->host);
  url.port = std::move(host->port);
  if (at == std::string_view::npos) return {};

  std::string_view userinfo = authority.substr(0, at);
  std::size_t colon = userinfo.find(':');
  auto user = Unescape(userinfo.substr(0, colon), Component::kUserInfo);
  if (!user.ok()) return user.error();
  url.has_userinfo = true;
  url.user = std::move(*user);
  if (colon == std::string_view::npos) return {};
  auto password = Unescape(userinfo.substr(colon + 1), Component::kUserInfo);
  if (!password.ok()) return password.error();
  url.has_password = true;
  url.password = std::move(*password);
  return {};
}

// A scheme is a letter followed by letters, digits, "+", "-" or ".", ended by ":". Returns the scheme
// and the rest, or no scheme and the whole text when it does not start with one.
Result<std::pair<std::string_view, std::string_view>> SplitScheme(std::string_view text) {
  for (std::size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (IsAlpha(c)) continue;
    if (IsDigit(c) || c == '+' || c == '-' || c == '.') {
      if (i == 0) break;
      continue;
    }
    if (c == ':') {
      if (i == 0) return Fault("missing protocol scheme");
      return std::pair{text.substr(0, i), text.substr(i + 1)};
    }
    break;
  }
  return std::pair{std::string_view(), text};
}

// The host as a URL carries it: a "%" (of an IPv6 zone) written as "%25".
std::string EscapedHost(std::string_view host) {
  std::string out;
  for (char c : host) {
    if (c == '%') {
      AppendPercentEscape(out, c);
    } else {
      out.push_back(c);
    }
  }
  return out;
}

}  // namespace

std::string Url::HostPort() const {
  std::string out = EscapedHost(host);
  if (!port.empty()) out += ":" + port;
  return out;
}

std::string Url::WithoutCredentials() const {
  std::string out;
  if (!scheme.empty()) out = scheme + ":";
  if (!opaque.empty()) {
    out += opaque;
  } else if (!scheme.empty() || !host.empty() || !port.empty() || has_userinfo) {
    out += "//" + HostPort() + raw_path;
  } else {
    out += raw_path;
  }
  if (has_query) out += "?" + raw_query;
  return out;
}

Result<Url> ParseUrl(std::string_view text) {
  for (char c : text) {
    if (IsAsciiControl(c)) return Fault("invalid control character in URL");
  }
  Url url;
  std::string_view rest = text;
  if (std::size_t hash = rest.find('#'); hash != std::string_view::npos) {
    auto fragment = Unescape(rest.substr(hash + 1), Component::kFragment);
    if (!fragment.ok()) return fragment.error();
    url.fragment = std::move(*fragment);
    rest = rest.substr(0, hash);
  }

  auto split = SplitScheme(rest);
  if (!split.ok()) return split.error();
  url.scheme = std::string(split->first);
  rest = split->second;

  if (std::size_t question = rest.find('?'); question != std::string_view::npos) {
    url.has_query = true;
    url.raw_query = std::string(rest.substr(question + 1));
    rest = rest.substr(0, question);
  }

  if (!rest.starts_with('/')) {
    if (!url.scheme.empty()) {
      // "scheme:opaque", for example "mailto:x" or an address written as "host:8086".
      url.opaque = std::string(rest);
      return url;
    }
    // A relative reference whose first segment held a colon would read as a scheme.
    if (rest.substr(0, rest.find('/')).find(':') != std::string_view::npos) {
      return Fault("first path segment in URL cannot contain colon");
    }
  }

  if ((!url.scheme.empty() || !rest.starts_with("///")) && rest.starts_with("//")) {
    std::string_view after = rest.substr(2);
    std::size_t slash = after.find('/');
    Status authority = ParseAuthority(after.substr(0, slash), url);
    if (!authority.ok()) return authority.error();
    rest = slash == std::string_view::npos ? std::string_view() : after.substr(slash);
  }

  auto path = Unescape(rest, Component::kPath);
  if (!path.ok()) return path.error();
  url.path = std::move(*path);
  url.raw_path = std::string(rest);
  return url;
}

std::optional<std::string_view> UserInfoBeforeLastAt(std::string_view text) {
  const std::size_t slashes = text.find("//");
  const std::size_t start = slashes == std::string_view::npos ? 0 : slashes + 2;
  const std::size_t at = text.rfind('@');
  if (at == std::string_view::npos || at < start) return std::nullopt;
  return text.substr(start, at - start);
}

std::string RedactUserInfo(std::string_view text) {
  std::string out(text);
  const std::optional<std::string_view> userinfo = UserInfoBeforeLastAt(text);
  if (!userinfo) return out;
  return out.replace(userinfo->data() - text.data(), userinfo->size(), "xxxxx");
}

std::vector<std::string_view> QueryParameters(std::string_view query) {
  std::vector<std::string_view> parameters;
  while (true) {
    const std::size_t amp = query.find('&');
    parameters.push_back(query.substr(0, amp));
    if (amp == std::string_view::npos) return parameters;
    query.remove_prefix(amp + 1);
  }
}

}  // namespace vcharvest::net
