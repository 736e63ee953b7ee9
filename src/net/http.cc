#include "net/http.h"

#include "net/internal/transport.h"
#include "net/url.h"

#include <curl/curl.h>

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cstdlib>
#include <exception>
#include <limits>
#include <optional>
#include <string>

namespace vcharvest::net {
namespace {

struct EasyDeleter {
  void operator()(CURL* handle) const { curl_easy_cleanup(handle); }
};
struct ShareDeleter {
  void operator()(CURLSH* share) const { curl_share_cleanup(share); }
};
struct SlistDeleter {
  void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};
using EasyHandle = std::unique_ptr<CURL, EasyDeleter>;
using ShareHandle = std::unique_ptr<CURLSH, ShareDeleter>;
using Slist = std::unique_ptr<curl_slist, SlistDeleter>;

Error TransportError(std::string text, CURLcode code = CURLE_OK) {
  return Error::Transport(std::move(text), static_cast<int>(code));
}

char LowerAscii(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool StartsWithNoCase(std::string_view text, std::string_view prefix) {
  if (text.size() < prefix.size()) return false;
  for (std::size_t i = 0; i < prefix.size(); ++i) {
    if (LowerAscii(text[i]) != LowerAscii(prefix[i])) return false;
  }
  return true;
}

bool EqualsNoCase(std::string_view a, std::string_view b) {
  return a.size() == b.size() && StartsWithNoCase(a, b);
}

bool ValidMethod(std::string_view method) {
  if (method.empty()) return false;
  for (char c : method) {
    if (c < 'A' || c > 'Z') return false;
  }
  return true;
}

bool ValidHeader(const HttpHeader& header) {
  if (header.name.empty()) return false;
  for (char c : header.name) {
    if (c <= ' ' || c == ':' || c == ';' || c == 0x7f) return false;
  }
  for (char c : header.value) {
    if (c == '\r' || c == '\n' || c == '\0') return false;
  }
  return true;
}

const char* NonEmptyEnvironment(const char* name) {
  const char* value = std::getenv(name);
  return value != nullptr && *value != '\0' ? value : nullptr;
}

constexpr std::size_t kLargestReserve = std::size_t{256} << 20;

// The value of a Content-Length header line, when it is one.
std::optional<std::size_t> ContentLength(std::string_view line) {
  constexpr std::string_view kName = "content-length:";
  if (line.size() < kName.size()) return std::nullopt;
  for (std::size_t i = 0; i < kName.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(line[i])) != kName[i]) return std::nullopt;
  }
  std::string_view value = line.substr(kName.size());
  while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.remove_prefix(1);
  std::size_t length = 0;
  auto [end, ec] = std::from_chars(value.data(), value.data() + value.size(), length);
  if (ec != std::errc() || end == value.data()) return std::nullopt;
  return length;
}

// What one transfer collects; the callbacks reach it through their user pointer.
struct Transfer {
  HttpResponse response;
  std::size_t announced_length = 0;  // the answer's Content-Length, 0 when none
  BodySink* sink = nullptr;
  std::string callback_failure;  // set when a callback aborted the transfer
};

size_t OnHeader(char* data, size_t size, size_t count, void* user) noexcept {
  auto* transfer = static_cast<Transfer*>(user);
  size_t length = size * count;
  try {
    std::string_view line(data, length);
    if (std::optional<std::size_t> announced = ContentLength(line)) {
      transfer->announced_length = *announced;
      return length;
    }
    // Every response, interim ones (100 Continue) included, starts with its status line; the last wins.
    if (!line.starts_with("HTTP/")) return length;
    while (!line.empty() && (line.back() == '\r' || line.back() == '\n')) line.remove_suffix(1);
    std::size_t space = line.find(' ');
    std::string_view status = space == std::string_view::npos ? std::string_view() : line.substr(space + 1);
    long code = 0;
    for (std::size_t i = 0; i < status.size() && status[i] >= '0' && status[i] <= '9'; ++i) {
      code = code * 10 + (status[i] - '0');
    }
    transfer->response.status = code;
    transfer->response.status_line = std::string(status);
    transfer->response.body.clear();
    transfer->announced_length = 0;
    return length;
  } catch (const std::exception& e) {
    transfer->callback_failure = std::string("reading the response header failed: ") + e.what();
  } catch (...) {
    transfer->callback_failure = "reading the response header failed";
  }
  return 0;
}

size_t OnBody(char* data, size_t size, size_t count, void* user) noexcept {
  auto* transfer = static_cast<Transfer*>(user);
  size_t length = size * count;
  try {
    std::string_view piece(data, length);
    if (transfer->sink == nullptr) {
      std::string& body = transfer->response.body;
      // Answers run to tens of megabytes: one buffer of the announced size spares the copies of a growing
      // string and the memory they leave behind. A claim beyond the bound is not taken on trust.
      if (body.empty()) body.reserve(std::min(transfer->announced_length, kLargestReserve));
      body.append(piece);
      return length;
    }
    if (transfer->sink->Consume(piece)) return length;
    transfer->callback_failure = "the response body was refused by its reader";
  } catch (const std::exception& e) {
    transfer->callback_failure = std::string("reading the response body failed: ") + e.what();
  } catch (...) {
    transfer->callback_failure = "reading the response body failed";
  }
  return 0;
}

}  // namespace

namespace internal {

long ConnectLimitMs(const TransportOptions& options, std::string_view url) {
  constexpr long kNoLimitMs = std::numeric_limits<int>::max();
  if (options.connect_timeout_ms <= 0) return kNoLimitMs;
  if (!StartsWithNoCase(url, "https:")) return options.connect_timeout_ms;
  if (options.tls_handshake_timeout_ms <= 0) return kNoLimitMs;
  return options.connect_timeout_ms + options.tls_handshake_timeout_ms;
}

bool MayUseEnvironmentProxy(const TransportOptions& options, std::string_view url) {
  if (!options.use_environment_proxy) return false;
  auto parsed = ParseUrl(url);
  if (!parsed.ok()) return true;  // libcurl refuses what does not parse; nothing is sent
  std::string host;
  for (char c : parsed->host) host.push_back(LowerAscii(c));
  if (host == "localhost" || host == "[::1]") return false;
  if (!host.starts_with("127.")) return true;
  for (char c : host) {
    if (c != '.' && (c < '0' || c > '9')) return true;
  }
  return false;
}

}  // namespace internal

struct HttpClient::Impl {
  TransportOptions options;
  // The cookie store lives in the share so that it outlasts the easy handle, whose connection cache
  // (the pool) is dropped by CloseIdleConnections.
  ShareHandle share;
  EasyHandle easy;
  char error[CURL_ERROR_SIZE] = {};
  std::string setup_failure;  // why the handle could not be prepared, reported by Send

  explicit Impl(TransportOptions transport_options) : options(std::move(transport_options)) {
    share.reset(curl_share_init());
    if (!share || curl_share_setopt(share.get(), CURLSHOPT_SHARE, CURL_LOCK_DATA_COOKIE) != CURLSHE_OK) {
      setup_failure = "could not create the cookie store";
      return;
    }
    OpenHandle();
  }

  void OpenHandle() {
    easy.reset();
    EasyHandle handle(curl_easy_init());
    if (!handle) {
      setup_failure = "could not create an HTTP handle";
      return;
    }
    if (CURLcode code = Configure(handle.get()); code != CURLE_OK) {
      setup_failure = std::string("could not configure the HTTP handle: ") + curl_easy_strerror(code);
      return;
    }
    setup_failure.clear();
    easy = std::move(handle);
  }

  // The settings that hold for every request of this client.
  CURLcode Configure(CURL* handle) {
    CURLcode code = CURLE_OK;
    auto set = [&](CURLoption option, auto value) {
      if (code == CURLE_OK) code = curl_easy_setopt(handle, option, value);
    };
    set(CURLOPT_ERRORBUFFER, error);
    set(CURLOPT_NOSIGNAL, 1L);
    set(CURLOPT_SHARE, share.get());
    set(CURLOPT_COOKIEFILE, "");  // cookie engine on, nothing read from disk
    set(CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1));
    set(CURLOPT_PROTOCOLS_STR, "http,https");
    set(CURLOPT_FOLLOWLOCATION, 0L);
    set(CURLOPT_DISALLOW_USERNAME_IN_URL, 1L);  // credentials never travel as HTTP authentication
    set(CURLOPT_SSL_VERIFYPEER, 1L);
    set(CURLOPT_SSL_VERIFYHOST, 2L);
    if (const char* file = NonEmptyEnvironment("SSL_CERT_FILE")) set(CURLOPT_CAINFO, file);
    if (const char* dir = NonEmptyEnvironment("SSL_CERT_DIR")) set(CURLOPT_CAPATH, dir);
    set(CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
    set(CURLOPT_TCP_KEEPALIVE, 1L);
    if (!options.user_agent.empty()) set(CURLOPT_USERAGENT, options.user_agent.c_str());
    set(CURLOPT_HEADERFUNCTION, &OnHeader);
    set(CURLOPT_WRITEFUNCTION, &OnBody);
    return code;
  }

  // The settings of one request; every one of them is set anew so nothing leaks from the last request.
  CURLcode Prepare(const HttpRequest& request, curl_slist* headers, Transfer& transfer) {
    CURL* handle = easy.get();
    CURLcode code = CURLE_OK;
    auto set = [&](CURLoption option, auto value) {
      if (code == CURLE_OK) code = curl_easy_setopt(handle, option, value);
    };
    set(CURLOPT_URL, request.url.c_str());
    // An empty proxy turns off libcurl's reading of http_proxy, https_proxy, all_proxy and no_proxy;
    // none (nullptr) lets it read them.
    bool direct = !internal::MayUseEnvironmentProxy(options, request.url);
    set(CURLOPT_PROXY, direct ? "" : static_cast<const char*>(nullptr));
    set(CURLOPT_CONNECTTIMEOUT_MS, internal::ConnectLimitMs(options, request.url));
    set(CURLOPT_HEADERDATA, static_cast<void*>(&transfer));
    set(CURLOPT_WRITEDATA, static_cast<void*>(&transfer));
    set(CURLOPT_HTTPHEADER, headers);
    set(CURLOPT_HTTPAUTH, static_cast<long>(CURLAUTH_BASIC));
    set(CURLOPT_USERNAME, request.basic_auth ? request.basic_auth->user.c_str() : nullptr);
    set(CURLOPT_PASSWORD, request.basic_auth ? request.basic_auth->password.c_str() : nullptr);
    if (request.method == "GET" && request.body.empty()) {
      set(CURLOPT_HTTPGET, 1L);
      set(CURLOPT_CUSTOMREQUEST, static_cast<const char*>(nullptr));
    } else if (request.method == "HEAD") {
      set(CURLOPT_NOBODY, 1L);
      set(CURLOPT_CUSTOMREQUEST, static_cast<const char*>(nullptr));
    } else {
      // The body goes out whole with its exact Content-Length, never chunked.
      set(CURLOPT_NOBODY, 0L);
      set(CURLOPT_POST, 1L);
      set(CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body.size()));
      set(CURLOPT_POSTFIELDS, request.body.empty() ? "" : request.body.data());
      set(CURLOPT_CUSTOMREQUEST, request.method == "POST" ? nullptr : request.method.c_str());
    }
    return code;
  }

  Result<HttpResponse> Send(const HttpRequest& request, BodySink* sink) {
    if (!easy) return TransportError(setup_failure);
    // libcurl reads "https:///sdk" as the host "sdk" and would look that name up: nothing goes anywhere
    // but to the host the URL names.
    if (Result<Url> url = ParseUrl(request.url); url.ok() && url->host.empty()) {
      return TransportError("no host in the URL");
    }
    if (!ValidMethod(request.method)) return Error(ErrorKind::kInvalid, "invalid HTTP method");
    Slist headers;
    auto append = [&](const std::string& line) {
      curl_slist* extended = curl_slist_append(headers.get(), line.c_str());
      if (extended == nullptr) return false;
      (void)headers.release();
      headers.reset(extended);
      return true;
    };
    bool has_content_type = false;
    bool has_expect = false;
    for (const HttpHeader& header : request.headers) {
      if (!ValidHeader(header)) return Error(ErrorKind::kInvalid, "invalid HTTP header name or value");
      has_content_type = has_content_type || EqualsNoCase(header.name, "Content-Type");
      has_expect = has_expect || EqualsNoCase(header.name, "Expect");
      // "Name;" is libcurl's form for a header sent with an empty value; "Name:" would remove it.
      if (!append(header.value.empty() ? header.name + ";" : header.name + ": " + header.value)) {
        return TransportError("out of memory");
      }
    }
    // No "Expect: 100-continue" wait before large bodies, and no form Content-Type of libcurl's own.
    if (!has_expect && !append("Expect:")) return TransportError("out of memory");
    if (!has_content_type && !append("Content-Type:")) return TransportError("out of memory");

    Transfer transfer;
    transfer.sink = sink;
    if (CURLcode code = Prepare(request, headers.get(), transfer); code != CURLE_OK) {
      return TransportError(std::string("could not prepare the request: ") + curl_easy_strerror(code), code);
    }
    error[0] = '\0';
    CURLcode code = curl_easy_perform(easy.get());
    // The handle must not keep pointers into this call's header list and transfer record.
    // A handle that cannot let go of them is replaced (the cookies stay in the share).
    if (curl_easy_setopt(easy.get(), CURLOPT_HTTPHEADER, static_cast<curl_slist*>(nullptr)) != CURLE_OK ||
        curl_easy_setopt(easy.get(), CURLOPT_HEADERDATA, static_cast<void*>(nullptr)) != CURLE_OK ||
        curl_easy_setopt(easy.get(), CURLOPT_WRITEDATA, static_cast<void*>(nullptr)) != CURLE_OK) {
      OpenHandle();
    }
    if (!transfer.callback_failure.empty()) return TransportError(transfer.callback_failure);
    if (code != CURLE_OK) return TransportError(error[0] != '\0' ? error : curl_easy_strerror(code), code);
    if (sink != nullptr) transfer.response.body.clear();
    return std::move(transfer.response);
  }
};

HttpClient::HttpClient(TransportOptions options) : impl_(std::make_unique<Impl>(std::move(options))) {}
HttpClient::~HttpClient() = default;
HttpClient::HttpClient(HttpClient&&) noexcept = default;
HttpClient& HttpClient::operator=(HttpClient&&) noexcept = default;

Result<HttpResponse> HttpClient::Send(const HttpRequest& request) {
  if (!impl_) return TransportError("HTTP client used after a move");
  return impl_->Send(request, nullptr);
}

Result<HttpResponse> HttpClient::Send(const HttpRequest& request, BodySink& sink) {
  if (!impl_) return TransportError("HTTP client used after a move");
  return impl_->Send(request, &sink);
}

void HttpClient::CloseIdleConnections() {
  // Dropping the easy handle closes its connection cache; the cookies stay in the share.
  if (impl_) impl_->OpenHandle();
}

CurlGlobal::CurlGlobal() { curl_global_init(CURL_GLOBAL_DEFAULT); }
CurlGlobal::~CurlGlobal() { curl_global_cleanup(); }

}  // namespace vcharvest::net
