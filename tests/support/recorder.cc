/*
 * Plays an HTTP server on a loopback port that keeps each request it reads and answers with
 * replies the test has set. One thread accepts connections and starts a serving thread for each.
 * That thread collects bytes in a buffer, has ParseRequest cut whole requests from it, picks a
 * reply, records the request and then answers. The mutex guards the replies, the recorded
 * requests, the open descriptors and the stop flag. The destructor relies on that flag, a wake-up
 * event and socket shutdowns to end every thread before it closes the listening socket.
 */
#include "support/recorder.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <map>
#include <stdexcept>

#include "base/text.h"
#include "support/loopback.h"

namespace vcharvest::testing {
namespace {

constexpr std::string_view kCrLf = "\r\n";

std::string_view Trimmed(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  return text;
}

// Does the comma-separated header value list `value` hold `token` (letter case ignored)?
bool HasToken(std::string_view value, std::string_view token) {
  // For "keep-alive, Close" and the token "close", the first round compares "keep-alive", the
  // second "Close" after its leading space is trimmed, which matches.
  while (!value.empty()) {
    std::size_t comma = value.find(',');
    if (EqualsIgnoringAsciiCase(Trimmed(value.substr(0, comma)), token)) return true;
    if (comma == std::string_view::npos) break;
    value.remove_prefix(comma + 1);
  }
  return false;
}

// Chunked must be the last transfer coding of a request (RFC 9112, 6.1).
bool LastCodingIsChunked(std::string_view value) {
  std::size_t comma = value.rfind(',');
  // "gzip, chunked" passes and "chunked, gzip" does not.
  return EqualsIgnoringAsciiCase(Trimmed(comma == std::string_view::npos ? value : value.substr(comma + 1)), "chunked");
}

bool ParseDecimal(std::string_view text, std::size_t* out) {
  // Eighteen digits stay below 10^18, which a 64-bit size holds, so the sum cannot overflow.
  if (text.empty() || text.size() > 18) return false;
  std::size_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
    value = value * 10 + static_cast<std::size_t>(c - '0');
  }
  *out = value;
  return true;
}

bool ParseHex(std::string_view text, std::size_t* out) {
  // Fifteen hex digits are 60 bits, so neither the value nor the chunk end computed from it wraps
  // round in 64 bits.
  if (text.empty() || text.size() > 15) return false;
  std::size_t value = 0;
  for (char c : text) {
    const int digit = HexDigitValue(c);
    if (digit < 0) return false;
    value = value * 16 + static_cast<std::size_t>(digit);
  }
  *out = value;
  return true;
}

// Fills the request line and headers from `head` (without its final empty line); returns an error text or "".
std::string ParseHead(std::string_view head, RecordedRequest& request) {
  std::size_t line_end = head.find(kCrLf);
  std::string_view line = head.substr(0, line_end);
  request.request_line = std::string(line);
  std::size_t first = line.find(' ');
  std::size_t second = first == std::string_view::npos ? first : line.find(' ', first + 1);
  // Exactly two spaces must part three non-empty words: "GET /a b HTTP/1.1" is refused for its
  // third space.
  if (second == std::string_view::npos || line.find(' ', second + 1) != std::string_view::npos || first == 0 ||
      second == first + 1 || second + 1 == line.size())
    return "bad request line";
  request.method = std::string(line.substr(0, first));
  request.target = std::string(line.substr(first + 1, second - first - 1));
  request.version = std::string(line.substr(second + 1));
  std::size_t question = request.target.find('?');
  // Without a question mark `question` is npos, and substr then takes the whole target.
  request.path = request.target.substr(0, question);
  if (question != std::string::npos) request.query = request.target.substr(question + 1);

  // line_end is the CR LF that ends the line before, and npos once the last line has been handled.
  // A head with only a request line therefore skips the loop.
  while (line_end != std::string_view::npos) {
    std::size_t start = line_end + kCrLf.size();
    line_end = head.find(kCrLf, start);
    line = head.substr(start, line_end == std::string_view::npos ? std::string_view::npos : line_end - start);
    if (!line.empty() && (line.front() == ' ' || line.front() == '\t')) return "folded header line";
    std::size_t colon = line.find(':');
    if (colon == std::string_view::npos || colon == 0) return "header line without a name";
    std::string_view name = line.substr(0, colon);
    if (name.find_first_of(" \t") != std::string_view::npos) return "white space in a header name";
    // The raw line is kept beside the trimmed value, so a test can still check the exact spelling
    // and spacing sent.
    request.headers.push_back({std::string(name), std::string(Trimmed(line.substr(colon + 1))), std::string(line)});
  }
  return "";
}

}  // namespace

// Gives the first header of that name; use HeaderCount where a repeated header matters.
std::optional<std::string> RecordedRequest::Header(std::string_view name) const {
  for (const auto& header : headers)
    if (EqualsIgnoringAsciiCase(header.name, name)) return header.value;
  return std::nullopt;
}

std::size_t RecordedRequest::HeaderCount(std::string_view name) const {
  return static_cast<std::size_t>(std::count_if(headers.begin(), headers.end(),
                                                [&](const RecordedHeader& h) { return EqualsIgnoringAsciiCase(h.name, name); }));
}

// Keeps nothing between calls: it parses from the start of `buffer` each time, so the caller
// appends what it receives and calls again. `consumed` says how many bytes a finished request
// took.
ParsedRequest ParseRequest(std::string_view buffer) {
  ParsedRequest parsed;
  std::size_t head_end = buffer.find("\r\n\r\n");
  if (head_end == std::string_view::npos) return parsed;
  RecordedRequest& request = parsed.request;
  std::size_t head_size = head_end + 4;
  request.head = std::string(buffer.substr(0, head_size));
  auto bad = [&](std::string why) {
    parsed.state = ParsedRequest::State::kBad;
    // The end of a malformed request cannot be known, so all bytes count as used.
    parsed.consumed = buffer.size();
    request.error = std::move(why);
    return parsed;
  };
  if (std::string error = ParseHead(buffer.substr(0, head_end), request); !error.empty()) return bad(error);
  // Set before the body is looked at, so that the caller can react to the headers while the body
  // is still on its way.
  parsed.head_complete = true;

  std::size_t end = head_size;  // where the body ends, once known
  // Transfer-Encoding is looked at first and, when present, Content-Length plays no part in
  // finding the end of the body.
  if (auto coding = request.Header("Transfer-Encoding")) {
    if (!LastCodingIsChunked(*coding)) return bad("unsupported transfer coding: " + *coding);
    request.chunked = true;
    std::size_t at = head_size;
    for (;;) {
      std::size_t size_end = buffer.find(kCrLf, at);
      // The body may hold some decoded chunks at this point. That does no harm, because the next
      // call starts with a new request.
      if (size_end == std::string_view::npos) return parsed;
      std::string_view size_line = buffer.substr(at, size_end - at);
      std::string_view size_text = Trimmed(size_line.substr(0, size_line.find(';')));  // chunk extensions ignored
      std::size_t size = 0;
      if (!ParseHex(size_text, &size)) return bad("bad chunk size");
      at = size_end + kCrLf.size();
      if (size == 0) {
        // Trailer lines, then the empty line that ends the message.
        for (;;) {
          std::size_t trailer_end = buffer.find(kCrLf, at);
          if (trailer_end == std::string_view::npos) return parsed;
          // A CR LF right at the start of the line means the line is empty.
          bool last = trailer_end == at;
          at = trailer_end + kCrLf.size();
          if (last) break;
        }
        break;
      }
      // The chunk needs its data and the CR LF after it. For "5\r\nhello\r\n" beginning at 100,
      // `at` is 103 by now and the buffer must reach 103 + 5 + 2 = 110, where the next size line
      // begins.
      if (buffer.size() < at + size + kCrLf.size()) return parsed;
      if (buffer.substr(at + size, kCrLf.size()) != kCrLf) return bad("chunk without CR LF at its end");
      request.body.append(buffer.substr(at, size));
      at += size + kCrLf.size();
    }
    end = at;
  } else if (request.HeaderCount("Content-Length") > 0) {
    std::size_t length = 0;
    for (const auto& header : request.headers) {
      if (!EqualsIgnoringAsciiCase(header.name, "Content-Length")) continue;
      std::size_t this_length = 0;
      if (!ParseDecimal(header.value, &this_length) || (length != 0 && this_length != length))
        return bad("bad Content-Length: " + header.value);
      length = this_length;
    }
    if (buffer.size() < head_size + length) return parsed;
    end = head_size + length;
    request.body = std::string(buffer.substr(head_size, length));
  }
  // wire_body keeps the bytes as sent, chunk sizes and trailers included, while body holds the
  // decoded content.
  request.wire_body = std::string(buffer.substr(head_size, end - head_size));
  // Bytes after `end` belong to the next request and stay with the caller.
  parsed.consumed = end;
  parsed.state = ParsedRequest::State::kComplete;
  return parsed;
}

std::string ReasonPhrase(int status) {
  static const std::map<int, std::string> kPhrases = {
      {100, "Continue"}, {200, "OK"}, {201, "Created"}, {202, "Accepted"}, {204, "No Content"},
      {301, "Moved Permanently"}, {302, "Found"}, {304, "Not Modified"}, {307, "Temporary Redirect"},
      {400, "Bad Request"}, {401, "Unauthorized"}, {403, "Forbidden"}, {404, "Not Found"},
      {413, "Request Entity Too Large"}, {500, "Internal Server Error"}, {502, "Bad Gateway"},
      {503, "Service Unavailable"}};
  auto phrase = kPhrases.find(status);
  return phrase == kPhrases.end() ? "Unknown" : phrase->second;
}

namespace {

// recv, and with `stamp` the kernel's receive time of the bytes read (SO_TIMESTAMPNS), left as it was when
// the kernel gives none.
ssize_t ReceiveStamped(int fd, char* data, std::size_t size, std::int64_t* stamp) {
  if (stamp == nullptr) return recv(fd, data, size, 0);
  iovec part{data, size};
  // The control buffer is read through cmsghdr pointers, so it needs that type's alignment.
  alignas(cmsghdr) char control[CMSG_SPACE(sizeof(timespec))];
  msghdr message{};
  message.msg_iov = &part;
  message.msg_iovlen = 1;
  message.msg_control = control;
  message.msg_controllen = sizeof control;
  const ssize_t n = recvmsg(fd, &message, 0);
  for (cmsghdr* c = CMSG_FIRSTHDR(&message); n > 0 && c != nullptr; c = CMSG_NXTHDR(&message, c)) {
    if (c->cmsg_level == SOL_SOCKET && c->cmsg_type == SCM_TIMESTAMPNS) {
      timespec at{};
      // Copied out bytewise, since the data of a control message need not be aligned for a
      // timespec.
      std::memcpy(&at, CMSG_DATA(c), sizeof at);
      *stamp = static_cast<std::int64_t>(at.tv_sec) * 1000000000 + at.tv_nsec;
    }
  }
  return n;
}

constexpr std::size_t kPiece = 65536;      // generated and endless bodies go out in pieces of this size
constexpr std::string_view kFiller = "x";  // what they repeat when the reply has no body

bool SendAll(int fd, std::string_view data) {
  while (!data.empty()) {
    // Without MSG_NOSIGNAL, a client that has closed its end would raise SIGPIPE and kill the test
    // process. send may also take only part of the data, hence the loop.
    ssize_t sent = send(fd, data.data(), data.size(), MSG_NOSIGNAL);
    if (sent < 0 && errno == EINTR) continue;
    if (sent <= 0) return false;
    data.remove_prefix(static_cast<std::size_t>(sent));
  }
  return true;
}

// The status line and headers; an endless body is chunked, a generated one announces its size.
std::string Head(const RecorderReply& reply) {
  std::string out = "HTTP/1.1 " + std::to_string(reply.status) + " " +
                    (reply.reason.empty() ? ReasonPhrase(reply.status) : reply.reason) + "\r\n";
  bool has_length = false;
  for (const auto& [name, value] : reply.headers) {
    out += name + ": " + value + "\r\n";
    // A body framed by the test itself (Transfer-Encoding) announces no length either.
    has_length = has_length || EqualsIgnoringAsciiCase(name, "Content-Length") ||
                 EqualsIgnoringAsciiCase(name, "Transfer-Encoding");
  }
  // Replies with these statuses have no body in HTTP, so no length is added for them.
  bool bodiless = reply.status < 200 || reply.status == 204 || reply.status == 304;
  if (reply.endless) {
    out += "Transfer-Encoding: chunked\r\n";
  } else if (!has_length && reply.generated_body_size > 0) {
    out += "Content-Length: " + std::to_string(reply.generated_body_size) + "\r\n";
  } else if (!has_length && !bodiless) {
    // Sent for an empty body too: without "Content-Length: 0" a client would wait for the
    // connection to close to find the body's end.
    out += "Content-Length: " + std::to_string(reply.body.size()) + "\r\n";
  }
  return out + "\r\n";
}

// The pattern of a generated or endless body, repeated to a piece and one more pattern, so that the body's
// piece at any offset starts at offset % pattern size in it.
std::string Repeated(std::string_view pattern) {
  std::string out;
  while (out.size() < kPiece + pattern.size()) out += pattern;
  return out;
}

// A "close" from either side wins. Otherwise HTTP/1.1 connections stay open by default, and
// HTTP/1.0 ones only when the client asked for keep-alive.
bool KeepsAlive(const RecordedRequest& request, const RecorderReply& reply) {
  for (const auto& [name, value] : reply.headers)
    if (EqualsIgnoringAsciiCase(name, "Connection") && HasToken(value, "close")) return false;
  std::string connection = request.Header("Connection").value_or("");
  if (HasToken(connection, "close")) return false;
  return request.version != "HTTP/1.0" || HasToken(connection, "keep-alive");
}

}  // namespace

Recorder::Recorder() {
  const LoopbackSocket listening = BindLoopback(64);
  listen_fd_ = listening.fd;
  port_ = listening.port;
  // Set before any connection is made: the kernel stamps received bytes only once a socket asked for it,
  // so the first request of the first connection would otherwise have no time.
  const int on = 1;
  (void)setsockopt(listen_fd_, SOL_SOCKET, SO_TIMESTAMPNS, &on, sizeof on);
  wake_fd_ = eventfd(0, EFD_CLOEXEC);
  if (wake_fd_ < 0) {
    std::string cause = std::strerror(errno);
    // The destructor does not run when a constructor throws, so the socket is closed here.
    close(listen_fd_);
    throw std::runtime_error("recorder cannot make its wake-up event: " + cause);
  }
  // Started last, because Accept uses both descriptors from its first poll on.
  acceptor_ = std::thread([this] { Accept(); });
}

Recorder::~Recorder() {
  {
    // Shutting a socket down ends a blocked recv or send on it; the serving thread then closes it.
    std::lock_guard lock(mutex_);
    // Flag and shutdowns share one lock with Accept's registration. A new connection is either in
    // open_fds_ already and shut down here, or its acceptor sees the flag afterwards and closes
    // it.
    stopping_ = true;
    for (int fd : open_fds_) shutdown(fd, SHUT_RDWR);
  }
  // Wakes the serving threads that are pausing between the bytes of a trickled reply.
  stopped_.notify_all();
  std::uint64_t one = 1;
  // The event stays readable because nobody reads it, so the acceptor sees it even when it is not
  // in poll at this moment.
  while (write(wake_fd_, &one, sizeof one) < 0 && errno == EINTR) {
  }
  acceptor_.join();
  // No thread is added once the acceptor has ended.
  for (std::thread& worker : workers_) worker.join();
  close(listen_fd_);
  close(wake_fd_);
}

std::string Recorder::Url() const { return "http://127.0.0.1:" + std::to_string(port_); }

void Recorder::SetReply(RecorderReply reply) {
  std::lock_guard lock(mutex_);
  default_reply_ = std::move(reply);
}

void Recorder::QueueReply(RecorderReply reply) {
  std::lock_guard lock(mutex_);
  queued_.push_back(std::move(reply));
}

void Recorder::QueueReplyFor(std::string body_start, RecorderReply reply) {
  std::lock_guard lock(mutex_);
  queued_for_.emplace_back(std::move(body_start), std::move(reply));
}

std::vector<RecordedRequest> Recorder::Requests() const {
  std::vector<RecordedRequest> requests;
  {
    std::lock_guard lock(mutex_);
    requests = requests_;
  }
  // Requests are recorded when they have been read in full, so a long one may come after a short
  // one that arrived later on another connection. Sorting by first byte restores the order of
  // arrival, and equal times keep the order of recording. The copy is sorted, so the lock is not
  // held for it.
  std::stable_sort(requests.begin(), requests.end(), [](const RecordedRequest& a, const RecordedRequest& b) {
    return a.first_byte_ns < b.first_byte_ns;
  });
  return requests;
}

std::size_t Recorder::Connections() const {
  std::lock_guard lock(mutex_);
  return connections_;
}

bool Recorder::WaitForRequests(std::size_t count, std::chrono::milliseconds timeout) const {
  // Checks the count before waiting, so requests already recorded count; gives false when the time
  // runs out first.
  std::unique_lock lock(mutex_);
  return recorded_.wait_for(lock, timeout, [&] { return requests_.size() >= count; });
}

// Replies bound to a body's start go first, in the order they were queued, then the general queue,
// then the default. Queued replies are used up by one request, while the default is copied and
// serves again.
RecorderReply Recorder::NextReply(const RecordedRequest& request) {
  std::lock_guard lock(mutex_);
  for (auto it = queued_for_.begin(); it != queued_for_.end(); ++it) {
    if (!request.body.starts_with(it->first)) continue;
    RecorderReply reply = std::move(it->second);
    queued_for_.erase(it);
    return reply;
  }
  if (queued_.empty()) return default_reply_;
  RecorderReply reply = std::move(queued_.front());
  queued_.pop_front();
  return reply;
}

void Recorder::Record(RecordedRequest request) {
  {
    std::lock_guard lock(mutex_);
    requests_.push_back(std::move(request));
  }
  recorded_.notify_all();
}

bool Recorder::Stopping() const {
  std::lock_guard lock(mutex_);
  return stopping_;
}

void Recorder::Accept() {
  for (;;) {
    pollfd fds[2] = {{wake_fd_, POLLIN, 0}, {listen_fd_, POLLIN, 0}};
    if (poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      return;
    }
    // The wake-up event is tested before the listening socket, so stopping wins over a connection
    // that is waiting.
    if (fds[0].revents != 0) return;
    if (fds[1].revents == 0) continue;
    int fd = accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) continue;
    const int on = 1;
    (void)setsockopt(fd, SOL_SOCKET, SO_TIMESTAMPNS, &on, sizeof on);
    // Held until the descriptor is registered and its thread started. A thread that ends at once
    // has to wait for the lock, and so finds its descriptor in open_fds_ when it removes it.
    std::lock_guard lock(mutex_);
    if (stopping_) {
      close(fd);
      return;
    }
    open_fds_.push_back(fd);
    // The index is the count before this connection, so the first one gets the counter's starting
    // value.
    workers_.emplace_back([this, fd, index = connections_++] { ServeConnection(fd, index); });
  }
}

bool Recorder::Send(int fd, std::string_view data, std::chrono::milliseconds trickle) {
  if (trickle.count() == 0) return SendAll(fd, data);
  for (char byte : data) {
    std::unique_lock lock(mutex_);
    // Waiting on the condition instead of sleeping lets the destructor cut a slow reply short.
    if (stopped_.wait_for(lock, trickle, [&] { return stopping_; })) return false;
    // send may block, and the destructor needs this mutex to shut the socket down and end it, so
    // it must not be held here.
    lock.unlock();
    if (!SendAll(fd, std::string_view(&byte, 1))) return false;
  }
  return true;
}

bool Recorder::SendReply(int fd, const RecorderReply& reply) {
  if (!Send(fd, Head(reply), reply.trickle)) return false;
  // A plain body goes out whole; the pieces below are for generated and endless ones.
  if (!reply.endless && reply.generated_body_size == 0) return Send(fd, reply.body, reply.trickle);
  const std::string_view pattern = reply.body.empty() ? kFiller : std::string_view(reply.body);
  const std::string repeated = Repeated(pattern);
  std::size_t offset = 0;
  char chunk_size[16];
  // The size line of a chunk is hexadecimal: 65536 gives "10000" and CR LF.
  std::snprintf(chunk_size, sizeof chunk_size, "%zx\r\n", kPiece);
  for (;;) {
    // A generated body of 150000 bytes goes out as 65536, 65536 and 18928 bytes, and the next
    // piece of 0 ends the loop. An endless body ends only when a send fails.
    std::size_t piece = reply.endless ? kPiece : std::min(kPiece, reply.generated_body_size - offset);
    if (piece == 0) return true;
    // With the pattern "abc" the first piece ends in "a"; the second starts at 65536 % 3 = 1,
    // which is "b", so the pattern runs on without a break.
    std::string_view data(repeated.data() + offset % pattern.size(), piece);
    if (reply.endless && !Send(fd, chunk_size, reply.trickle)) return false;
    if (!Send(fd, data, reply.trickle)) return false;
    if (reply.endless && !Send(fd, kCrLf, reply.trickle)) return false;
    offset += piece;
  }
}

// Keeps a hanging request open without an answer, throwing away what else arrives, until the
// client closes or the destructor shuts the socket down.
void Recorder::DrainUntilClosed(int fd) {
  char sink[4096];
  for (;;) {
    ssize_t n = recv(fd, sink, sizeof sink, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
  }
}

void Recorder::ServeConnection(int fd, std::size_t index) {
  std::string buffer;
  bool continue_sent = false;
  char chunk[65536];
  std::int64_t first_byte_ns = 0;  // of the request being read
  for (bool open = true; open;) {
    // A request's first byte alone, so that the kernel's time is that of its arrival.
    const bool starts = buffer.empty();
    ssize_t n = ReceiveStamped(fd, chunk, starts ? 1 : sizeof chunk, starts ? &first_byte_ns : nullptr);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      // An unfinished request is recorded only when the connection ended by itself; one cut off by
      // the destructor's shutdown is not the client's doing.
      if (!buffer.empty() && !Stopping()) {
        ParsedRequest partial = ParseRequest(buffer);
        RecordedRequest& request = partial.request;
        // The parser fills `head` only once it has seen the empty line after the headers. Before
        // that, the raw bytes received are kept instead.
        if (request.head.empty()) request.head = buffer;
        request.connection = index;
        request.first_byte_ns = first_byte_ns;
        request.error = "connection closed before the request was complete";
        Record(std::move(request));
      }
      break;
    }
    buffer.append(chunk, static_cast<std::size_t>(n));
    // One read may complete a request and bring the start of another, so parsing goes on until the
    // buffer holds no whole request.
    while (open) {
      ParsedRequest parsed = ParseRequest(buffer);
      RecordedRequest& request = parsed.request;
      request.connection = index;
      request.first_byte_ns = first_byte_ns;
      if (parsed.state == ParsedRequest::State::kIncomplete) {
        // A client that asked to be told before sending its body waits for this line.
        if (parsed.head_complete && !continue_sent && HasToken(request.Header("Expect").value_or(""), "100-continue")) {
          // Remembered until the request is complete, since the same head is parsed again after
          // each read and the line must go out once.
          continue_sent = true;
          open = SendAll(fd, "HTTP/1.1 100 Continue\r\n\r\n");
        }
        break;
      }
      if (parsed.state == ParsedRequest::State::kBad) {
        Record(std::move(request));
        open = false;
        break;
      }
      buffer.erase(0, parsed.consumed);
      continue_sent = false;
      // The reply and the keep-alive choice both need the request, so they come before Record,
      // which takes it away.
      RecorderReply reply = NextReply(request);
      bool keep_alive = KeepsAlive(request, reply) && !reply.endless;
      // Recorded before the answer is sent, so a client that has its answer can count on finding
      // the request in Requests().
      Record(std::move(request));
      if (reply.hang) {
        DrainUntilClosed(fd);
        open = false;
      } else if (reply.close_without_answer) {
        open = false;
      } else {
        open = SendReply(fd, reply) && keep_alive;
      }
    }
  }
  // Removing and closing happen under one lock. Otherwise the number could be given to a new
  // descriptor while still listed, and the destructor would shut down the wrong one.
  std::lock_guard lock(mutex_);
  open_fds_.erase(std::find(open_fds_.begin(), open_fds_.end(), fd));
  close(fd);
}

}  // namespace vcharvest::testing
