#include "influx/client.h"

#include <fmt/format.h>

#include <utility>

#include "base/text.h"
#include "influx/internal/write_request.h"
#include "net/url.h"

namespace vcharvest::influx {
namespace {

constexpr std::string_view kUserAgent = "InfluxDBClient";

std::string AsciiLower(std::string_view text) {
  std::string lower(text);
  for (char& c : lower) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return lower;
}

net::TransportOptions WriteTransport() {
  net::TransportOptions options;
  options.use_environment_proxy = false;
  options.user_agent = std::string(kUserAgent);
  return options;
}

}  // namespace

Client::Client(std::string write_url, std::string raw_query, std::string authorization, std::string user,
               std::string password, bool has_host)
    : write_url_(std::move(write_url)),
      raw_query_(std::move(raw_query)),
      authorization_(std::move(authorization)),
      user_(std::move(user)),
      password_(std::move(password)),
      has_host_(has_host),
      http_(WriteTransport()) {}

std::string Client::WithoutCredentials(std::string text) const {
  // The longer first, so that a credential that holds the other is masked whole.
  const auto [longer, shorter] =
      user_.size() >= password_.size() ? std::pair(&user_, &password_) : std::pair(&password_, &user_);
  return ReplaceAll(ReplaceAll(text, *longer, "xxxxx"), *shorter, "xxxxx");
}

Result<Client> Client::Create(std::string_view address, std::string username, std::string password) {
  Result<net::Url> url = net::ParseUrl(address);
  if (!url.ok()) {
    return Error(ErrorKind::kConfig,
                 fmt::format("parse \"{}\": {}", net::RedactUserInfo(address), url.error().message()));
  }
  const std::string scheme = AsciiLower(url->scheme);
  if (scheme != "http" && scheme != "https") {
    return Error(ErrorKind::kConfig,
                 fmt::format("Unsupported protocol scheme: {}, your address must start with http:// or https://",
                             scheme));
  }
  if (username.empty()) {
    username = url->has_userinfo ? url->user : "";
    password = url->has_userinfo ? url->password : "";
  }
  std::string authorization;
  if (!username.empty() || url->has_userinfo) authorization = internal::BasicAuthorization(username, password);
  return Client(scheme + "://" + url->HostPort() + "/write", url->raw_query, std::move(authorization),
                std::move(username), std::move(password), !url->host.empty());
}

Status Client::Write(const Batch& batch) {
  if (!batch.precision_known()) {
    return Error(ErrorKind::kInvalid, fmt::format("unknown precision \"{}\"", batch.precision()));
  }
  const std::string url = write_url_ + "?" +
                          internal::WriteQuery(raw_query_, {.database = batch.database(),
                                                            .retention_policy = batch.retention_policy(),
                                                            .precision = batch.precision(),
                                                            .consistency = batch.consistency()});
  // libcurl would read "http:///write" as the host "write"; nothing must go anywhere but the address.
  if (!has_host_) return Error(ErrorKind::kTransport, fmt::format("Post {}: no host in the address", url));
  std::string body;
  batch.RenderTo(body);

  net::HttpRequest request;
  request.method = "POST";
  request.url = url;
  request.headers.push_back({"Content-Type", ""});
  if (!authorization_.empty()) request.headers.push_back({"Authorization", authorization_});
  request.body = body;

  Result<net::HttpResponse> response = http_.Send(request);
  if (!response.ok()) {
    return response.error().WithContext(fmt::format("Post {}: ", url));
  }
  if (response->status == 204 || response->status == 200) return Status();
  return Error::HttpStatus(response->status, WithoutCredentials(std::move(response->body)));
}

}  // namespace vcharvest::influx
