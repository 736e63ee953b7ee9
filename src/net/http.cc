#include "net/http.h"

#include "base/text.h"
#include "net/internal/this_machine.h"
#include "net/internal/transport.h"
#include "net/url.h"

#include <curl/curl.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdlib>
#include <exception>
#include <limits>
#include <mutex>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

namespace vcharvest::net {
namespace {

struct EasyDeleter {
  void operator()(CURL* handle) const { curl_easy_cleanup(handle); }
};
struct MultiDeleter {
  void operator()(CURLM* multi) const { curl_multi_cleanup(multi); }
};
struct ShareDeleter {
  void operator()(CURLSH* share) const { curl_share_cleanup(share); }
};
struct SlistDeleter {
  void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};
using EasyHandle = std::unique_ptr<CURL, EasyDeleter>;
using MultiHandle = std::unique_ptr<CURLM, MultiDeleter>;
using ShareHandle = std::unique_ptr<CURLSH, ShareDeleter>;
using Slist = std::unique_ptr<curl_slist, SlistDeleter>;

// How often a transfer that waits for its peer looks at the abort signal.
constexpr int kAbortCheckMs = 100;

Error TransportError(std::string text, CURLcode code = CURLE_OK) {
  return Error::Transport(std::move(text), static_cast<int>(code));
}

Error AbortedError() { return TransportError("the request was aborted", CURLE_ABORTED_BY_CALLBACK); }

// "300 s", or "1500 ms" for a limit of no whole seconds.
std::string DescribeMs(long ms) {
  return ms % 1000 == 0 ? std::to_string(ms / 1000) + " s" : std::to_string(ms) + " ms";
}

// "1 GiB", "64 KiB", or "1000 bytes" for a size of no whole binary unit.
std::string DescribeBytes(std::uint64_t bytes) {
  constexpr std::pair<std::uint64_t, const char*> kUnits[] = {
      {1ULL << 30, "GiB"}, {1ULL << 20, "MiB"}, {1ULL << 10, "KiB"}};
  for (const auto& [size, name] : kUnits) {
    if (bytes % size == 0) return std::to_string(bytes / size) + " " + name;
  }
  return std::to_string(bytes) + " bytes";
}

Error TooLargeError(std::uint64_t limit) {
  return TransportError("the answer is larger than the " + DescribeBytes(limit) + " limit", CURLE_FILESIZE_EXCEEDED);
}

Error TooSlowError(long limit_ms) {
  return TransportError("the answer took longer than the " + DescribeMs(limit_ms) + " limit",
                        CURLE_OPERATION_TIMEDOUT);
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
    if (IsAsciiControl(c) || c == ' ' || c == ':' || c == ';' || static_cast<unsigned char>(c) >= 0x80) return false;
  }
  for (char c : header.value) {
    if (c == '\r' || c == '\n' || c == '\0') return false;
  }
  return true;
}

constexpr std::size_t kLargestReserve = std::size_t{256} << 20;

// What one transfer collects; the callbacks reach it through their user pointer.
struct Transfer {
  CURL* easy = nullptr;
  BodySink* sink = nullptr;
  std::size_t keep_body_bytes = 0;  // 0: all
  std::uint64_t max_body_bytes = 0;  // 0: no limit
  HttpResponse response;
  std::string callback_failure;  // set when a callback aborted the transfer
  bool too_large = false;        // the body passed max_body_bytes while it streamed
};

size_t OnHeader(char* data, size_t size, size_t count, void* user) noexcept {
  auto* transfer = static_cast<Transfer*>(user);
  size_t length = size * count;
  try {
    std::string_view line(data, length);
    // Every response, interim ones (100 Continue) included, starts with its status line; the last wins.
    if (!line.starts_with("HTTP/")) return length;
    while (line.ends_with('\r') || line.ends_with('\n')) line.remove_suffix(1);
    std::size_t space = line.find(' ');
    std::string_view status = space == std::string_view::npos ? std::string_view() : line.substr(space + 1);
    long code = 0;
    for (std::size_t i = 0; i < status.size() && status[i] >= '0' && status[i] <= '9'; ++i) {
      code = code * 10 + (status[i] - '0');
    }
    transfer->response.status = code;
    transfer->response.status_line = std::string(status);
    transfer->response.body.clear();
    transfer->response.body_length = 0;
    return length;
  } catch (const std::exception& e) {
    transfer->callback_failure = std::string("reading the response header failed: ") + e.what();
  } catch (...) {
    transfer->callback_failure = "reading the response header failed";
  }
  return 0;
}

// Answers run to tens of megabytes: one buffer of the announced size spares the copies of a growing string
// and the memory they leave behind. A claim beyond the bound is not taken on trust.
void ReserveAnnounced(Transfer& transfer) {
  curl_off_t announced = -1;
  if (curl_easy_getinfo(transfer.easy, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &announced) != CURLE_OK ||
      announced <= 0) {
    return;
  }
  std::size_t wanted = std::min(static_cast<std::uint64_t>(announced), std::uint64_t{kLargestReserve});
  if (transfer.keep_body_bytes != 0) wanted = std::min(wanted, transfer.keep_body_bytes);
  if (transfer.sink != nullptr) {
    transfer.sink->Announced(wanted);
  } else {
    transfer.response.body.reserve(wanted);
  }
}

size_t OnBody(char* data, size_t size, size_t count, void* user) noexcept {
  auto* transfer = static_cast<Transfer*>(user);
  size_t length = size * count;
  try {
    std::string_view piece(data, length);
    HttpResponse& response = transfer->response;
    response.body_length += length;
    if (transfer->max_body_bytes != 0 && response.body_length > transfer->max_body_bytes) {
      transfer->too_large = true;
      return 0;
    }
    if (response.body_length == length) {
      if (transfer->sink != nullptr) transfer->sink->Begins(response.status);
      ReserveAnnounced(*transfer);
    }
    if (transfer->sink != nullptr) {
      if (transfer->sink->Consume(piece)) return length;
      transfer->callback_failure = "the response body was refused by its reader";
      return 0;
    }
    if (transfer->keep_body_bytes != 0) {
      piece = piece.substr(0, transfer->keep_body_bytes - std::min(transfer->keep_body_bytes, response.body.size()));
    }
    response.body.append(piece);
    return length;
  } catch (const std::exception& e) {
    transfer->callback_failure = std::string("reading the response body failed: ") + e.what();
  } catch (...) {
    transfer->callback_failure = "reading the response body failed";
  }
  return 0;
}

// One easy handle with a multi handle of its own, which keeps its connections: lent to one request at a
// time. The multi interface lets the transfer wait for its peer in slices, between which it looks at the
// abort signal.
struct Lane {
  MultiHandle multi;
  EasyHandle easy;
  char error[CURL_ERROR_SIZE] = {};
  int system_error = 0;  // errno as the last transfer's end left it on this thread
};

// The system's reason when a transfer failed for want of descriptors or memory, which libcurl words as
// something else ("Couldn't connect to server", "error setting certificate file"): the error libcurl kept
// (CURLINFO_OS_ERRNO), or else the one the system gave this thread while the transfer ran. 0 for any other.
int ExhaustionReason(const Lane& lane) {
  long kept = 0;
  if (curl_easy_getinfo(lane.easy.get(), CURLINFO_OS_ERRNO, &kept) != CURLE_OK) kept = 0;
  for (const long reason : {kept, static_cast<long>(lane.system_error)}) {
    if (reason == EMFILE || reason == ENFILE || reason == ENOMEM || reason == ENOBUFS) return static_cast<int>(reason);
  }
  return 0;
}

// The code libcurl gave the one transfer of a multi handle that has none running any more.
CURLcode FinishedCode(CURLM* multi) {
  int left = 0;
  while (CURLMsg* message = curl_multi_info_read(multi, &left)) {
    if (message->msg == CURLMSG_DONE) return message->data.result;
  }
  return CURLE_FAILED_INIT;  // libcurl always reports the end of a transfer; this is not reached
}

}  // namespace

namespace internal {

long ConnectLimitMs(const TransportOptions& options, std::string_view url) {
  constexpr long kNoLimitMs = std::numeric_limits<int>::max();
  if (options.connect_timeout_ms <= 0) return kNoLimitMs;
  if (!StartsWithIgnoringAsciiCase(url, "https:")) return options.connect_timeout_ms;
  if (options.tls_handshake_timeout_ms <= 0) return kNoLimitMs;
  return options.connect_timeout_ms + options.tls_handshake_timeout_ms;
}

bool MayUseEnvironmentProxy(const TransportOptions& options, std::string_view url) {
  return options.use_environment_proxy && !NamesThisMachine(url);
}

bool TotalLimitEnded(long total_limit_ms, long connect_limit_ms, bool request_sent) {
  if (total_limit_ms <= 0) return false;
  return request_sent || total_limit_ms <= connect_limit_ms;
}

}  // namespace internal

struct HttpClient::Impl {
  TransportOptions options;
  // The cookie store lives in the share so that it outlasts the handles, whose connections
  // CloseIdleConnections drops. The handles of concurrent requests reach it under these locks.
  std::array<std::mutex, CURL_LOCK_DATA_LAST> share_locks;
  ShareHandle share;
  std::string setup_failure;  // why the cookie store could not be made, reported by Send
  std::atomic<bool> exempt_from_abort{false};
  std::atomic<long> exempt_timeout_ms{0};

  std::mutex pool_mutex;  // guards the idle lanes
  std::vector<std::unique_ptr<Lane>> idle_lanes;

  explicit Impl(TransportOptions transport_options) : options(std::move(transport_options)) {
    share.reset(curl_share_init());
    auto set = [&](CURLSHoption option, auto value) {
      return share && curl_share_setopt(share.get(), option, value) == CURLSHE_OK;
    };
    if (!set(CURLSHOPT_USERDATA, static_cast<void*>(this)) || !set(CURLSHOPT_LOCKFUNC, &LockShare) ||
        !set(CURLSHOPT_UNLOCKFUNC, &UnlockShare) || !set(CURLSHOPT_SHARE, CURL_LOCK_DATA_COOKIE)) {
      setup_failure = "could not create the cookie store";
    }
  }

  static void LockShare(CURL*, curl_lock_data data, curl_lock_access, void* user) {
    static_cast<Impl*>(user)->share_locks.at(static_cast<std::size_t>(data)).lock();
  }
  static void UnlockShare(CURL*, curl_lock_data data, void* user) {
    static_cast<Impl*>(user)->share_locks.at(static_cast<std::size_t>(data)).unlock();
  }

  bool Aborted(const HttpRequest& request) const {
    if (request.abort != nullptr && request.abort->aborted()) return true;
    return options.abort_signal && options.abort_signal->aborted() && !exempt_from_abort.load();
  }

  // An idle lane, its connections kept warm, or a new one.
  Result<std::unique_ptr<Lane>> TakeLane() {
    {
      std::lock_guard lock(pool_mutex);
      if (!idle_lanes.empty()) {
        std::unique_ptr<Lane> lane = std::move(idle_lanes.back());
        idle_lanes.pop_back();
        return lane;
      }
    }
    auto lane = std::make_unique<Lane>();
    lane->multi.reset(curl_multi_init());
    lane->easy.reset(curl_easy_init());
    if (!lane->multi || !lane->easy) return TransportError("could not create an HTTP handle");
    if (CURLcode code = Configure(*lane); code != CURLE_OK) {
      return TransportError(std::string("could not configure the HTTP handle: ") + curl_easy_strerror(code), code);
    }
    return lane;
  }

  void ReturnLane(std::unique_ptr<Lane> lane) {
    std::lock_guard lock(pool_mutex);
    idle_lanes.push_back(std::move(lane));
  }

  // The settings that hold for every request of this client.
  CURLcode Configure(Lane& lane) {
    CURL* handle = lane.easy.get();
    CURLcode code = CURLE_OK;
    auto set = [&](CURLoption option, auto value) {
      if (code == CURLE_OK) code = curl_easy_setopt(handle, option, value);
    };
    set(CURLOPT_ERRORBUFFER, lane.error);
    set(CURLOPT_NOSIGNAL, 1L);
    set(CURLOPT_SHARE, share.get());
    set(CURLOPT_COOKIEFILE, "");  // cookie engine on, nothing read from disk
    set(CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1));
    set(CURLOPT_PROTOCOLS_STR, "http,https");
    set(CURLOPT_FOLLOWLOCATION, 0L);
    set(CURLOPT_DISALLOW_USERNAME_IN_URL, 1L);  // only a request's basic_auth travels as HTTP authentication
    set(CURLOPT_SSL_VERIFYPEER, 1L);
    set(CURLOPT_SSL_VERIFYHOST, 2L);
    const TrustedAuthorities& authorities = options.authorities;
    if (!authorities.file.empty()) set(CURLOPT_CAINFO, authorities.file.c_str());
    if (!authorities.folder.empty()) set(CURLOPT_CAPATH, authorities.folder.c_str());
    set(CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
    set(CURLOPT_TCP_KEEPALIVE, 1L);
    if (!options.user_agent.empty()) set(CURLOPT_USERAGENT, options.user_agent.c_str());
    set(CURLOPT_HEADERFUNCTION, &OnHeader);
    set(CURLOPT_WRITEFUNCTION, &OnBody);
    // libcurl refuses an announced length over the limit before the body; OnBody counts what streams.
    constexpr std::uint64_t kLargestOffset = std::numeric_limits<curl_off_t>::max();
    set(CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(std::min(options.max_body_bytes, kLargestOffset)));
    return code;
  }

  // The settings of one request; every one of them is set anew so nothing leaks from the last request.
  CURLcode Prepare(CURL* handle, const HttpRequest& request, curl_slist* headers, curl_slist* connect_to,
                   Transfer& transfer, long timeout_ms) {
    CURLcode code = CURLE_OK;
    auto set = [&](CURLoption option, auto value) {
      if (code == CURLE_OK) code = curl_easy_setopt(handle, option, value);
    };
    set(CURLOPT_URL, request.url.c_str());
    // An empty proxy turns off libcurl's reading of http_proxy, https_proxy, all_proxy and no_proxy;
    // none (nullptr) lets it read them.
    bool direct = !internal::MayUseEnvironmentProxy(options, request.url);
    set(CURLOPT_PROXY, direct ? "" : static_cast<const char*>(nullptr));
    set(CURLOPT_CONNECT_TO, connect_to);
    set(CURLOPT_CONNECTTIMEOUT_MS, internal::ConnectLimitMs(options, request.url));
    set(CURLOPT_TIMEOUT_MS, timeout_ms);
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

  // Sets the request's body_sent once libcurl has handed its whole body to the connection.
  static void NoteBodySent(Lane& lane, const HttpRequest& request) {
    if (request.body_sent->load(std::memory_order_relaxed)) return;
    long head = 0;
    curl_off_t uploaded = 0;
    if (curl_easy_getinfo(lane.easy.get(), CURLINFO_REQUEST_SIZE, &head) != CURLE_OK || head <= 0) return;
    if (curl_easy_getinfo(lane.easy.get(), CURLINFO_SIZE_UPLOAD_T, &uploaded) != CURLE_OK) return;
    if (static_cast<std::uint64_t>(uploaded) < request.body.size()) return;
    request.body_sent->store(true);
    request.body_sent->notify_all();
  }

  // Runs the prepared transfer of `lane` to its end, or until the abort signal ends it: libcurl's code of
  // a finished transfer, or the error that stopped it.
  Result<CURLcode> Perform(Lane& lane, const HttpRequest& request) {
    CURLM* multi = lane.multi.get();
    if (CURLMcode added = curl_multi_add_handle(multi, lane.easy.get()); added != CURLM_OK) {
      return TransportError(std::string("could not start the request: ") + curl_multi_strerror(added));
    }
    Result<CURLcode> result = CURLE_OK;
    errno = 0;
    for (;;) {
      if (Aborted(request)) {
        result = AbortedError();
        break;
      }
      int running = 0;
      CURLMcode code = curl_multi_perform(multi, &running);
      if (request.body_sent != nullptr) NoteBodySent(lane, request);
      if (code == CURLM_OK && running == 0) {
        lane.system_error = errno;
        result = FinishedCode(multi);
        break;
      }
      if (code == CURLM_OK) code = curl_multi_poll(multi, nullptr, 0, kAbortCheckMs, nullptr);
      if (code != CURLM_OK) {
        result = TransportError(std::string("the transfer failed: ") + curl_multi_strerror(code));
        break;
      }
    }
    // Removing a transfer that has not ended closes its connection.
    curl_multi_remove_handle(multi, lane.easy.get());
    return result;
  }

  // The error of a transfer that libcurl ended with `code`, in the texts the header promises.
  Error FailureOf(const Lane& lane, CURLcode code, const HttpRequest& request, long timeout_ms) const {
    if (code == CURLE_FILESIZE_EXCEEDED) return TooLargeError(options.max_body_bytes);
    if (const int reason = ExhaustionReason(lane); reason != 0) {
      ErrorParts parts;
      parts.curl_code = static_cast<int>(code);
      parts.errno_code = reason;
      return Error(ErrorKind::kTransport, std::error_code(reason, std::generic_category()).message(), std::move(parts));
    }
    if (code == CURLE_OPERATION_TIMEDOUT) {
      curl_off_t sent_after = 0;
      bool sent = curl_easy_getinfo(lane.easy.get(), CURLINFO_PRETRANSFER_TIME_T, &sent_after) == CURLE_OK &&
                  sent_after > 0;
      if (internal::TotalLimitEnded(timeout_ms, internal::ConnectLimitMs(options, request.url), sent)) {
        return TooSlowError(timeout_ms);
      }
    }
    return TransportError(lane.error[0] != '\0' ? lane.error : curl_easy_strerror(code), code);
  }

  Result<HttpResponse> Send(const HttpRequest& request, BodySink* sink) {
    if (!setup_failure.empty()) return TransportError(setup_failure);
    if (Aborted(request)) return AbortedError();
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
      has_content_type = has_content_type || EqualsIgnoringAsciiCase(header.name, "Content-Type");
      has_expect = has_expect || EqualsIgnoringAsciiCase(header.name, "Expect");
      // "Name;" is libcurl's form for a header sent with an empty value; "Name:" would remove it.
      if (!append(header.value.empty() ? header.name + ";" : header.name + ": " + header.value)) {
        return TransportError("out of memory");
      }
    }
    // No "Expect: 100-continue" wait before large bodies, and no form Content-Type of libcurl's own.
    if (!has_expect && !append("Expect:")) return TransportError("out of memory");
    if (!has_content_type && !append("Content-Type:")) return TransportError("out of memory");
    // "localhost." is reached as "localhost", which libcurl resolves to this machine itself.
    Slist connect_to;
    if (const std::string host = internal::ThisMachineWithoutFinalDot(request.url); !host.empty()) {
      connect_to.reset(curl_slist_append(nullptr, ("::" + host + ":").c_str()));
      if (!connect_to) return TransportError("out of memory");
    }

    Result<std::unique_ptr<Lane>> taken = TakeLane();
    if (!taken.ok()) return taken.error();
    std::unique_ptr<Lane> lane = std::move(*taken);
    Transfer transfer;
    transfer.easy = lane->easy.get();
    transfer.sink = sink;
    transfer.keep_body_bytes = sink == nullptr ? options.keep_body_bytes : 0;
    transfer.max_body_bytes = options.max_body_bytes;
    const long timeout_ms = exempt_from_abort.load() ? exempt_timeout_ms.load() : options.timeout_ms;
    if (CURLcode code = Prepare(lane->easy.get(), request, headers.get(), connect_to.get(), transfer, timeout_ms);
        code != CURLE_OK) {
      return TransportError(std::string("could not prepare the request: ") + curl_easy_strerror(code), code);
    }
    lane->error[0] = '\0';
    Result<CURLcode> performed = Perform(*lane, request);
    Result<HttpResponse> outcome = OutcomeOf(*lane, performed, transfer, request, timeout_ms);
    // The handle must not keep pointers into this call's header list and transfer record; one that cannot
    // let go of them is dropped with its connections (the cookies stay in the share).
    if (curl_easy_setopt(lane->easy.get(), CURLOPT_HTTPHEADER, static_cast<curl_slist*>(nullptr)) == CURLE_OK &&
        curl_easy_setopt(lane->easy.get(), CURLOPT_CONNECT_TO, static_cast<curl_slist*>(nullptr)) == CURLE_OK &&
        curl_easy_setopt(lane->easy.get(), CURLOPT_HEADERDATA, static_cast<void*>(nullptr)) == CURLE_OK &&
        curl_easy_setopt(lane->easy.get(), CURLOPT_WRITEDATA, static_cast<void*>(nullptr)) == CURLE_OK) {
      ReturnLane(std::move(lane));
    }
    return outcome;
  }

  // The response of a performed transfer, or why there is none; the first failure wins.
  Result<HttpResponse> OutcomeOf(const Lane& lane, const Result<CURLcode>& performed, Transfer& transfer,
                                 const HttpRequest& request, long timeout_ms) const {
    if (!performed.ok()) return performed.error();
    if (transfer.too_large) return TooLargeError(options.max_body_bytes);
    if (!transfer.callback_failure.empty()) return TransportError(transfer.callback_failure);
    if (*performed != CURLE_OK) return FailureOf(lane, *performed, request, timeout_ms);
    if (transfer.sink != nullptr) transfer.response.body.clear();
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

namespace {

// libcurl's cookie line: domain, subdomains flag, path, secure flag, expiry, name, value, tab-separated;
// an HttpOnly cookie's domain is prefixed "#HttpOnly_".
constexpr std::string_view kHttpOnlyPrefix = "#HttpOnly_";

std::optional<Cookie> ParseCookieLine(std::string_view line) {
  std::vector<std::string_view> fields;
  for (std::size_t at = 0;;) {
    std::size_t tab = line.find('\t', at);
    fields.push_back(line.substr(at, tab == std::string_view::npos ? std::string_view::npos : tab - at));
    if (tab == std::string_view::npos) break;
    at = tab + 1;
  }
  if (fields.size() != 7) return std::nullopt;
  Cookie cookie;
  std::string_view domain = fields[0];
  if (domain.starts_with(kHttpOnlyPrefix)) {
    cookie.http_only = true;
    domain.remove_prefix(kHttpOnlyPrefix.size());
  }
  cookie.domain = domain;
  cookie.path = fields[2];
  cookie.secure = fields[3] == "TRUE";
  cookie.name = fields[5];
  cookie.value = fields[6];
  return cookie;
}

// The name of the first field that cannot go into a cookie line, or nullptr.
const char* RefusedCookieField(const Cookie& cookie) {
  const auto clean = [](std::string_view text) {
    return std::none_of(text.begin(), text.end(),
                        [](char c) { return static_cast<unsigned char>(c) < 0x20 || c == 0x7f; });
  };
  if (cookie.domain.empty() || !clean(cookie.domain) || cookie.domain.starts_with('#')) return "domain";
  if (!cookie.path.starts_with('/') || !clean(cookie.path)) return "path";
  if (cookie.name.empty() || !clean(cookie.name)) return "name";
  if (!clean(cookie.value)) return "value";
  return nullptr;
}

// A handle on the client's cookie store alone, for reading or filling it between requests.
Result<EasyHandle> StoreHandle(CURLSH* share) {
  EasyHandle handle(curl_easy_init());
  if (!handle) return TransportError("could not create an HTTP handle");
  if (CURLcode code = curl_easy_setopt(handle.get(), CURLOPT_SHARE, share); code != CURLE_OK) {
    return TransportError(std::string("could not reach the cookie store: ") + curl_easy_strerror(code), code);
  }
  return handle;
}

}  // namespace

Result<std::vector<Cookie>> HttpClient::Cookies() const {
  if (!impl_) return TransportError("HTTP client used after a move");
  if (!impl_->setup_failure.empty()) return TransportError(impl_->setup_failure);
  Result<EasyHandle> handle = StoreHandle(impl_->share.get());
  if (!handle.ok()) return handle.error();
  curl_slist* raw = nullptr;
  if (CURLcode code = curl_easy_getinfo(handle->get(), CURLINFO_COOKIELIST, &raw); code != CURLE_OK) {
    return TransportError(std::string("could not read the cookie store: ") + curl_easy_strerror(code), code);
  }
  Slist lines(raw);
  std::vector<Cookie> cookies;
  for (const curl_slist* line = lines.get(); line != nullptr; line = line->next) {
    if (std::optional<Cookie> cookie = ParseCookieLine(line->data)) cookies.push_back(std::move(*cookie));
  }
  return cookies;
}

Status HttpClient::SetCookie(const Cookie& cookie) {
  if (!impl_) return TransportError("HTTP client used after a move");
  if (!impl_->setup_failure.empty()) return TransportError(impl_->setup_failure);
  if (const char* field = RefusedCookieField(cookie)) {
    return Error(ErrorKind::kInvalid, std::string("the cookie's ") + field + " cannot be stored");
  }
  Result<EasyHandle> handle = StoreHandle(impl_->share.get());
  if (!handle.ok()) return handle.error();
  const std::string line = std::string(cookie.http_only ? kHttpOnlyPrefix : "") + cookie.domain + "\tFALSE\t" +
                           cookie.path + (cookie.secure ? "\tTRUE" : "\tFALSE") + "\t0\t" + cookie.name + "\t" +
                           cookie.value;
  if (CURLcode code = curl_easy_setopt(handle->get(), CURLOPT_COOKIELIST, line.c_str()); code != CURLE_OK) {
    return TransportError(std::string("could not store the cookie: ") + curl_easy_strerror(code), code);
  }
  return {};
}

void HttpClient::CloseIdleConnections() {
  if (!impl_) return;
  std::vector<std::unique_ptr<Lane>> closing;
  {
    std::lock_guard lock(impl_->pool_mutex);
    closing.swap(impl_->idle_lanes);
  }
  // Dropping a lane closes its connections; the cookies stay in the share.
}

void HttpClient::ExemptFromAbort(long timeout_ms) {
  if (!impl_) return;
  impl_->exempt_timeout_ms.store(timeout_ms);
  impl_->exempt_from_abort.store(true);
}

CurlGlobal::CurlGlobal() {
  if (const CURLcode code = curl_global_init(CURL_GLOBAL_DEFAULT); code != CURLE_OK) {
    status_ = Error::Transport(std::string("libcurl could not be initialised: ") + curl_easy_strerror(code), code);
  }
}

CurlGlobal::~CurlGlobal() {
  if (status_.ok()) curl_global_cleanup();  // once for each successful init
}

}  // namespace vcharvest::net
