#include "influx/client.h"

#include <fmt/format.h>

#include <algorithm>
#include <utility>
#include <vector>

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

bool HoldsControlCharacter(std::string_view text) {
  return std::any_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x20 || c == 0x7F; });
}

Client::Client(std::string write_url, std::string raw_query, std::optional<net::BasicCredentials> basic,
               WriteOptions options, bool has_host)
    : write_url_(std::move(write_url)),
      raw_query_(std::move(raw_query)),
      basic_(std::move(basic)),
      options_(std::move(options)),
      has_host_(has_host),
      http_(WriteTransport()) {}

std::string Client::WithoutCredentials(std::string text) const {
  std::vector<std::string_view> sent;
  if (basic_) sent = {basic_->user, basic_->password};
  if (!options_.token.empty()) sent.push_back(options_.token);
  // The longer first, so that a credential that holds another is masked whole.
  std::sort(sent.begin(), sent.end(), [](std::string_view a, std::string_view b) { return a.size() > b.size(); });
  for (std::string_view secret : sent) text = ReplaceAll(text, secret, "xxxxx");
  return text;
}

Result<Client> Client::Create(std::string_view address, std::string username, std::string password,
                              WriteOptions options) {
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
  if (HoldsControlCharacter(options.token)) {
    return Error(ErrorKind::kConfig, "the token holds a control character, which no header can carry");
  }
  if (username.empty()) {
    username = url->has_userinfo ? url->user : "";
    password = url->has_userinfo ? url->password : "";
  }
  std::optional<net::BasicCredentials> basic;
  if (options.token.empty() && (!username.empty() || url->has_userinfo)) {
    basic = net::BasicCredentials{std::move(username), std::move(password)};
  }
  return Client(scheme + "://" + url->HostPort() + "/write", url->raw_query, std::move(basic), std::move(options),
                !url->host.empty());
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
  if (options_.gzip) {
    Result<std::string> compressed = internal::Gzip(body);
    if (!compressed.ok()) return compressed.error();
    body = std::move(*compressed);
  }

  net::HttpRequest request;
  request.method = "POST";
  request.url = url;
  request.headers.push_back({"Content-Type", ""});
  if (!options_.token.empty()) request.headers.push_back({"Authorization", "Token " + options_.token});
  if (options_.gzip) request.headers.push_back({"Content-Encoding", "gzip"});
  request.basic_auth = basic_;
  request.body = body;

  Result<net::HttpResponse> response = http_.Send(request);
  if (!response.ok()) {
    return response.error().WithContext(fmt::format("Post {}: ", url));
  }
  if (response->status == 204 || response->status == 200) return Status();
  return Error::HttpStatus(response->status, WithoutCredentials(std::move(response->body)));
}

}  // namespace vcharvest::influx
