#include "influx/client.h"

#include <fmt/format.h>

#include <algorithm>
#include <cstdint>
#include <utility>
#include <vector>

#include "base/percent.h"
#include "base/text.h"
#include "influx/internal/write_request.h"
#include "net/url.h"

namespace vcharvest::influx {
namespace {

constexpr std::string_view kUserAgent = "InfluxDBClient";

// InfluxDB's credentials in a query ("u", the user, and "p", the password).
bool IsCredentialParameter(std::string_view parameter) {
  return parameter.starts_with("u=") || parameter.starts_with("p=");
}

// The query with the value of each credential parameter replaced by "xxxxx", as user information is.
std::string WithCredentialParametersMasked(std::string_view query) {
  std::string out;
  bool first = true;
  for (const std::string_view parameter : net::QueryParameters(query)) {
    if (!first) out.push_back('&');
    first = false;
    out.append(IsCredentialParameter(parameter) ? std::string(parameter.substr(0, 2)) + "xxxxx" : parameter);
  }
  return out;
}

// An address or URL as a message shows it: user information and credential parameters masked.
std::string Shown(std::string_view address) {
  std::string shown = net::RedactUserInfo(address);
  const std::size_t question = shown.find('?');
  if (question == std::string::npos) return shown;
  const std::size_t hash = shown.find('#', question);
  const std::size_t end = hash == std::string::npos ? shown.size() : hash;
  return shown.substr(0, question + 1) +
         WithCredentialParametersMasked(std::string_view(shown).substr(question + 1, end - question - 1)) +
         shown.substr(end);
}

// The server's text of a refused write as a message carries it: its line ends dropped, and of a long text
// (`length` bytes as received) the first kShownErrorBytes and how many bytes it had.
std::string ShownErrorBody(std::string body, std::uint64_t length) {
  constexpr std::size_t kShownErrorBytes = 4096;
  if (length <= kShownErrorBytes && body.size() <= kShownErrorBytes) {
    while (!body.empty() && (body.back() == '\n' || body.back() == '\r')) body.pop_back();
    return body;
  }
  return fmt::format("{}{} ({} bytes)", CutAtCharacter(body, kShownErrorBytes), kCutMark, length);
}

net::TransportOptions WriteTransport(const WriteOptions& write) {
  net::TransportOptions options;
  options.use_environment_proxy = false;
  options.user_agent = std::string(kUserAgent);
  options.timeout_ms = write.timeout_ms;
  options.keep_body_bytes = kKeptAnswerBytes;
  options.abort_signal = write.abort_signal;
  options.authorities = write.authorities;
  return options;
}

}  // namespace

Client::Client(std::string write_url, std::string raw_query, std::optional<net::BasicCredentials> basic,
               WriteOptions options, bool has_host)
    : write_url_(std::move(write_url)),
      raw_query_(std::move(raw_query)),
      basic_(std::move(basic)),
      options_(std::move(options)),
      has_host_(has_host),
      http_(WriteTransport(options_)) {}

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
                 fmt::format("parse \"{}\": {}", Shown(address), url.error().message()));
  }
  const std::string scheme = AsciiLower(url->scheme);
  if (scheme != "http" && scheme != "https") {
    return Error(ErrorKind::kConfig,
                 fmt::format("Unsupported protocol scheme: {}, your address must start with http:// or https://",
                             scheme));
  }
  if (HoldsAsciiControl(options.token)) {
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

Status Client::Write(const Batch& batch, std::atomic<bool>* body_sent) {
  if (!batch.precision_known()) {
    return Error(ErrorKind::kInvalid, fmt::format("unknown precision \"{}\"", batch.precision()));
  }
  const internal::WriteParameters parameters{.database = batch.database(), .precision = batch.precision()};
  const std::string url = write_url_ + "?" + internal::WriteQuery(raw_query_, parameters);
  // libcurl would read "http:///write" as the host "write"; nothing must go anywhere but the address.
  if (!has_host_) return Error(ErrorKind::kTransport, fmt::format("Post {}: no host in the address", Shown(url)));
  std::string compressed;
  if (options_.gzip) {
    Result<std::string> gzipped = internal::Gzip(batch.lines());
    if (!gzipped.ok()) return gzipped.error();
    compressed = std::move(*gzipped);
  }

  net::HttpRequest request;
  request.method = "POST";
  request.url = url;
  request.headers.push_back({"Content-Type", ""});
  if (!options_.token.empty()) request.headers.push_back({"Authorization", "Token " + options_.token});
  if (options_.gzip) request.headers.push_back({"Content-Encoding", "gzip"});
  request.basic_auth = basic_;
  request.body = options_.gzip ? compressed : batch.lines();
  request.body_sent = body_sent;

  Result<net::HttpResponse> response = http_.Send(request);
  if (!response.ok()) {
    return response.error().WithContext(fmt::format("Post {}: ", Shown(url)));
  }
  if (response->status == 204 || response->status == 200) return Status();
  const std::uint64_t length = response->body_length;
  // Masked before the cut, which could otherwise leave the start of a credential at its end.
  return Error::HttpStatus(response->status, ShownErrorBody(WithoutCredentials(std::move(response->body)), length));
}

std::vector<std::string> AddressCredentials(std::string_view address) {
  std::vector<std::string> credentials;
  if (Result<net::Url> url = net::ParseUrl(address); url.ok()) {
    credentials.push_back(url->user);
    credentials.push_back(url->password);
  }
  // What stands before the last "@" may hold a password the parse could not read.
  if (const std::optional<std::string_view> userinfo = net::UserInfoBeforeLastAt(address)) {
    const std::size_t colon = userinfo->find(':');
    credentials.emplace_back(userinfo->substr(0, colon));
    if (colon != std::string_view::npos) credentials.emplace_back(userinfo->substr(colon + 1));
  }
  if (const std::size_t question = address.find('?'); question != std::string_view::npos) {
    std::string_view query = address.substr(question + 1);
    for (const std::string_view parameter : net::QueryParameters(query.substr(0, query.find('#')))) {
      if (IsCredentialParameter(parameter)) {
        credentials.emplace_back(parameter.substr(2));
        credentials.push_back(FormDecode(parameter.substr(2)));
      }
    }
  }
  std::erase(credentials, std::string());
  return credentials;
}

}  // namespace vcharvest::influx
