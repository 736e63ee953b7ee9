/*
 * Collects the texts that the output has to hide. `SecretTexts` walks the configured and the
 * skipped vCenters, then the InfluxDB record, and hands each credential to one `Secrets` object.
 * That object stores the plain text beside its encoded forms, because a peer may echo any of them.
 * `Take` then moves the list out, so it comes last.
 */
#include "app/internal/secrets.h"

#include <string_view>
#include <utility>

#include "base/percent.h"
#include "base/text.h"
#include "influx/client.h"
#include "net/url.h"
#include "vcenter/session.h"
#include "vim/xml/escape.h"

namespace vcharvest::app {
namespace {

class Secrets {
 public:
  // The text and its encoded forms.
  void Add(std::string_view text) {
    // An unset user name, password or token leaves no entry at all.
    if (text.empty()) return;
    texts_.emplace_back(text);
    std::string xml;
    // When the text cannot be escaped for XML, only that form is left out.
    if (vim::xml::AppendEscaped(xml, text, "a secret").ok()) texts_.push_back(std::move(xml));
    for (const HexDigits digits : {HexDigits::kUpper, HexDigits::kLower}) {
      texts_.push_back(PercentEncode(text, digits));
      texts_.push_back(FormEncode(text, digits));
    }
    texts_.push_back(Base64(text));
  }

  // Both texts, and the pair as Basic credentials carry it.
  void AddPair(std::string_view user, std::string_view password) {
    Add(user);
    Add(password);
    if (!user.empty() || !password.empty()) {
      // The pair needs its own entry: "a" and "b" give "YTpi", which does not contain the Base64
      // of "a" alone, "YQ==".
      texts_.push_back(Base64(std::string(user) + ":" + std::string(password)));
    }
  }

  // Its user name and password, and those its address carries.
  void AddVCenter(const config::VCenter& vcenter) {
    AddPair(vcenter.Username, vcenter.Password);
    // An address that cannot be read adds nothing more; the configured texts are already in.
    if (Result<net::Url> endpoint = vcenter::Endpoint(vcenter); endpoint.ok()) {
      AddPair(endpoint->user, endpoint->password);
    }
  }

  std::vector<std::string> Take() { return std::move(texts_); }

 private:
  std::vector<std::string> texts_;
};

}  // namespace

std::vector<std::string> SecretTexts(const config::Configuration& config,
                                     std::span<const config::VCenter> skipped) {
  Secrets secrets;
  for (const config::VCenter& vcenter : config.VCenters) secrets.AddVCenter(vcenter);
  for (const config::VCenter& vcenter : skipped) secrets.AddVCenter(vcenter);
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
