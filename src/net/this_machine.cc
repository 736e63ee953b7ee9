#include "net/internal/this_machine.h"

#include <arpa/inet.h>
#include <netinet/in.h>

#include <curl/curl.h>

#include <cstring>
#include <memory>
#include <string>

#include "base/text.h"

namespace vcharvest::net::internal {
namespace {

struct UrlDeleter {
  void operator()(CURLU* url) const { curl_url_cleanup(url); }
};
struct CurlTextDeleter {
  void operator()(char* text) const { curl_free(text); }
};

// The host as libcurl will connect to it: its own URL reading writes every numeric IPv4 form as a dotted
// quad and every IPv6 address in its shortest form, in brackets. Empty when libcurl refuses the URL.
std::string CurlHost(std::string_view url) {
  std::unique_ptr<CURLU, UrlDeleter> parsed(curl_url());
  if (!parsed) return "";
  const std::string text(url);
  if (curl_url_set(parsed.get(), CURLUPART_URL, text.c_str(), 0) != CURLUE_OK) return "";
  char* host = nullptr;
  if (curl_url_get(parsed.get(), CURLUPART_HOST, &host, 0) != CURLUE_OK) return "";
  const std::unique_ptr<char, CurlTextDeleter> owned(host);
  return host;
}

// 127.0.0.0/8, and 0.0.0.0, which the system connects to this machine.
bool IsThisMachine(const in_addr& address) {
  const std::uint32_t value = ntohl(address.s_addr);
  return (value >> 24) == 127 || value == 0;
}

bool IsThisMachine(const in6_addr& address) {
  if (IN6_IS_ADDR_LOOPBACK(&address) || IN6_IS_ADDR_UNSPECIFIED(&address)) return true;
  if (!IN6_IS_ADDR_V4MAPPED(&address)) return false;
  in_addr mapped{};
  std::memcpy(&mapped.s_addr, &address.s6_addr[12], sizeof mapped.s_addr);
  return IsThisMachine(mapped);
}

// Whether `host`, as CurlHost gives it, is this machine.
bool IsThisMachine(std::string host) {
  if (host.size() > 2 && host.front() == '[' && host.back() == ']') {
    host = host.substr(1, host.size() - 2);
    host = host.substr(0, host.find('%'));  // the zone, which libcurl leaves out of the host anyway
    in6_addr address{};
    return inet_pton(AF_INET6, host.c_str(), &address) == 1 && IsThisMachine(address);
  }
  // A final dot makes a name absolute without changing what it names.
  if (host.ends_with('.')) host.pop_back();
  host = AsciiLower(host);
  if (host == "localhost" || host.ends_with(".localhost")) return true;
  in_addr address{};
  return inet_pton(AF_INET, host.c_str(), &address) == 1 && IsThisMachine(address);
}

}  // namespace

bool NamesThisMachine(std::string_view url) { return IsThisMachine(CurlHost(url)); }

std::string ThisMachineWithoutFinalDot(std::string_view url) {
  std::string host = CurlHost(url);
  if (!host.ends_with('.') || !IsThisMachine(host)) return "";
  host.pop_back();
  return host;
}

}  // namespace vcharvest::net::internal
