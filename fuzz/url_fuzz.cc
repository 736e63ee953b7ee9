// URL parser. The input is parsed as a whole; if it holds two line feeds it is also read as
// USER "\n" PASS "\n" REST and the endpoint "https://USER:PASS@REST" is parsed the way a vCenter session
// composes it. Properties:
// - every fault is one of the documented texts, and never contains the user name or the password;
// - a parsed absolute URL put back together without credentials, or redacted, parses to the same parts;
// - when the password was taken as the password, no form meant for logs or requests shows any of it.
#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "base/text.h"
#include "fuzz/check.h"
#include "net/url.h"

namespace vcharvest::fuzz {
namespace {

constexpr std::array<std::string_view, 7> kFaultTexts = {
    "invalid control character in URL", "missing protocol scheme",
    "first path segment in URL cannot contain colon", "invalid URL escape", "invalid port after host",
    "invalid character in host name", "missing ']' in host"};

void CheckFault(const Error& fault, std::string_view input) {
  bool documented = false;
  for (std::string_view text : kFaultTexts) documented = documented || fault.message() == text;
  Check(documented, "a URL fault is one of the documented texts",
        {{"input", input}, {"fault", fault.message()}});
  Check(fault.kind() == ErrorKind::kInvalid, "a URL fault is of kind kInvalid", {{"input", input}});
}

bool InSomeFaultText(std::string_view part) {
  for (std::string_view text : kFaultTexts) {
    if (Contains(text, part)) return true;
  }
  return false;
}

// Parses the URL as the program sends it and compares the parts that it is meant to carry.
void CheckReparses(const net::Url& url, std::string_view input) {
  const std::string text = url.WithoutCredentials();
  auto again = net::ParseUrl(text);
  Check(again.ok(), "a URL put back together parses again",
        {{"input", input}, {"text", text}, {"fault", again.ok() ? "" : again.error().message()}});
  bool same = again->scheme == url.scheme && again->opaque == url.opaque && again->host == url.host &&
              again->port == url.port && again->raw_path == url.raw_path &&
              again->has_query == url.has_query && again->raw_query == url.raw_query;
  Check(same, "a URL put back together keeps scheme, host, port, path and query",
        {{"input", input}, {"text", text}, {"host", url.host}, {"host again", again->host},
         {"port", url.port}, {"port again", again->port}, {"path", url.raw_path},
         {"path again", again->raw_path}});
  Check(!again->has_userinfo, "a URL without credentials has no user information",
        {{"input", input}, {"text", text}});
}

void CheckWhole(std::string_view input) {
  auto url = net::ParseUrl(input);
  if (!url.ok()) {
    CheckFault(url.error(), input);
    return;
  }
  // Relative references are not put back together by the program; absolute URLs are.
  if (url->scheme.empty()) return;
  CheckReparses(*url, input);
}

// Every byte that "%" and two hexadecimal digits in the text stand for.
std::string EscapedBytes(std::string_view text) {
  std::string out;
  for (std::size_t i = 0; i + 2 < text.size(); ++i) {
    const int high = HexDigitValue(text[i + 1]);
    const int low = HexDigitValue(text[i + 2]);
    if (text[i] != '%' || high < 0 || low < 0) continue;
    out.push_back(static_cast<char>(high * 16 + low));
  }
  return out;
}

// A byte of the password that nothing else in the endpoint can produce, neither as written nor through
// an escape; if any form of the URL shows it, it came from the password. 0 when there is none.
char PasswordOnlyByte(std::string_view user, std::string_view password, std::string_view rest) {
  std::string elsewhere = std::string("https://:xxxxx@%0123456789abcdefABCDEF") + std::string(user) +
                          std::string(rest) + EscapedBytes(rest) + EscapedBytes(user);
  for (char c : password) {
    if (!Contains(elsewhere, std::string_view(&c, 1))) return c;
  }
  return 0;
}

void CheckCredentials(std::string_view user, std::string_view password, std::string_view rest) {
  std::string endpoint = "https://" + std::string(user) + ":" + std::string(password) + "@" + std::string(rest);
  char marker = PasswordOnlyByte(user, password, rest);
  std::string_view shown = std::string_view(&marker, 1);
  if (marker != 0) {
    // Made for addresses that may not parse, so it is checked whatever the parser says.
    std::string redacted_text = net::RedactUserInfo(endpoint);
    Check(!Contains(redacted_text, shown), "RedactUserInfo shows no byte of the password",
          {{"endpoint", endpoint}, {"redacted", redacted_text}, {"password byte", shown}});
  }
  auto url = net::ParseUrl(endpoint);
  if (!url.ok()) {
    CheckFault(url.error(), endpoint);
    // A user name such as "host" would match a fault text by chance.
    if (InSomeFaultText(user) || InSomeFaultText(password)) return;
    Check(!Contains(url.error().message(), user) && !Contains(url.error().message(), password),
          "a URL fault contains neither the user name nor the password",
          {{"endpoint", endpoint}, {"fault", url.error().message()}});
    return;
  }
  if (marker == 0) return;
  // "/", "?" or "#" end the authority, so a password holding one is partly taken as host or path.
  constexpr std::string_view kAuthorityEnds = "/?#";
  if (user.find_first_of(kAuthorityEnds) != std::string_view::npos ||
      password.find_first_of(kAuthorityEnds) != std::string_view::npos) {
    return;
  }
  Check(url->has_password, "a password is found", {{"endpoint", endpoint}});
  if (password.find('%') == std::string_view::npos) {
    Check(Contains(url->password, password), "the parsed password holds the password as written",
          {{"endpoint", endpoint}, {"parsed", url->password}});
  }
  const std::string text = url->WithoutCredentials();
  Check(!Contains(text, shown) && !Contains(text, password), "WithoutCredentials() shows no byte of the password",
        {{"endpoint", endpoint}, {"text", text}, {"password byte", shown}});
}

}  // namespace
}  // namespace vcharvest::fuzz

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace vcharvest::fuzz;
  std::string_view input = AsText(data, size);
  CheckWhole(input);
  std::size_t first = input.find('\n');
  std::size_t second = first == std::string_view::npos ? first : input.find('\n', first + 1);
  if (second == std::string_view::npos) return 0;
  std::string_view user = input.substr(0, first);
  std::string_view password = input.substr(first + 1, second - first - 1);
  std::string_view rest = input.substr(second + 1);
  if (user.size() >= 4 && password.size() >= 4) CheckCredentials(user, password, rest);
  return 0;
}
