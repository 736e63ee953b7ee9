/*
 * Builds the list of credential texts to hide in the output, each with the encodings in which it
 * may come back. `SecretTexts` feeds the vCenter and InfluxDB credentials, and those read from
 * their addresses, into a `Secrets` object. This one percent-encodes through a local helper with a
 * choice of digits and of the form for a space. Duplicates are kept, since the list is only ever
 * added to and then moved out.
 */
#include "app/secrets.h"

#include <string_view>
#include <utility>

#include "base/text.h"
#include "influx/client.h"
#include "net/url.h"
#include "vcenter/session.h"
#include "vim/xml/escape.h"

namespace vcharvest::app {
namespace {

// The characters that percent-encoding leaves as they are. The ranges are spelled out, so the
// locale has no influence.
bool IsUnreserved(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_' ||
         c == '.' || c == '~';
}

// Every byte but the unreserved ones as "%XX" with the given digits; a space as `space` when not empty.
std::string PercentEncoded(std::string_view text, const char* digits, std::string_view space) {
  std::string out;
  for (char c : text) {
    // `char` may be signed; without the cast a byte from 0x80 up could give a negative index into
    // `digits`.
    const auto byte = static_cast<unsigned char>(c);
    if (IsUnreserved(c)) {
      out.push_back(c);
    } else if (c == ' ' && !space.empty()) {
      out.append(space);
    } else {
      out.push_back('%');
      // The high half comes first: "/" is 0x2F, so it becomes "%2F" or "%2f" depending on
      // `digits`.
      out.push_back(digits[byte >> 4]);
      out.push_back(digits[byte & 0x0F]);
    }
  }
  return out;
}

class Secrets {
 public:
  // The text and its encoded forms.
  void Add(std::string_view text) {
    // Empty settings are passed in without a check by the callers and end here.
    if (text.empty()) return;
    texts_.emplace_back(text);
    std::string xml;
    if (vim::xml::AppendEscaped(xml, text, "a secret").ok()) texts_.push_back(std::move(xml));
    texts_.push_back(PercentEncoded(text, "0123456789ABCDEF", ""));
    texts_.push_back(PercentEncoded(text, "0123456789abcdef", ""));
    // The form-encoded variants differ only for a space: "a b" is "a%20b" above and "a+b" here.
    texts_.push_back(PercentEncoded(text, "0123456789ABCDEF", "+"));
    texts_.push_back(PercentEncoded(text, "0123456789abcdef", "+"));
    texts_.push_back(Base64(text));
  }

  // Both texts, and the pair as Basic credentials carry it.
  void AddPair(std::string_view user, std::string_view password) {
    Add(user);
    Add(password);
    // One of the two is enough, as Basic credentials with an empty half still encode the ":" and
    // the other half.
    if (!user.empty() || !password.empty()) {
      texts_.push_back(Base64(std::string(user) + ":" + std::string(password)));
    }
  }

  std::vector<std::string> Take() { return std::move(texts_); }

 private:
  std::vector<std::string> texts_;
};

}  // namespace

std::vector<std::string> SecretTexts(const config::Configuration& config) {
  Secrets secrets;
  for (const config::VCenter& vcenter : config.VCenters) {
    secrets.AddPair(vcenter.Username, vcenter.Password);
    // The endpoint may give a decoded user name and password that differ from the configured text,
    // so both are added.
    if (Result<net::Url> endpoint = vcenter::Endpoint(vcenter); endpoint.ok()) {
      secrets.AddPair(endpoint->user, endpoint->password);
    }
  }
  const config::InfluxDB& influx = config.InfluxDB;
  secrets.AddPair(influx.Username, influx.Password);
  secrets.Add(influx.Token);
  for (const std::string& credential : influx::AddressCredentials(influx.Hostname)) secrets.Add(credential);
  // With no Username the address's user information is sent as Basic credentials.
  if (Result<net::Url> address = net::ParseUrl(influx.Hostname); address.ok() && address->has_userinfo) {
    secrets.AddPair(address->user, address->password);
  }
  return secrets.Take();
}

}  // namespace vcharvest::app
