// Test support: an HTTP/1.1 server on a free 127.0.0.1 port that records every request whole and answers with
// what the test chose, also as a hostile peer would (never, byte by byte, with a huge or an endless body). One
// background thread accepts; each connection is served on a thread of its own (keep-alive and pipelining
// included). The destructor stops every reply in progress, a hanging or trickling one too, and joins them all.
//
// A request is recorded before it is answered, so once a client has its answer the request is in Requests().
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

namespace vcharvest::testing {

struct RecordedHeader {
  std::string name;   // as received, letter case kept
  std::string value;  // without the white space around it; may be empty
  std::string raw;    // the whole header line as received, without its CR LF
};

struct RecordedRequest {
  std::size_t connection = 0;  // which connection it came on: 0 for the first accepted, and so on
  std::string head;            // the request line and header lines exactly as received, through the empty line
  std::string request_line;    // e.g. "POST /write?db=x HTTP/1.1"
  std::string method;
  std::string target;          // the request target as sent: path and query string
  std::string path;            // the target up to the first "?"
  std::string query;           // the target after the first "?", still encoded; empty when there is none
  std::string version;         // e.g. "HTTP/1.1"
  std::vector<RecordedHeader> headers;  // in the order received
  std::string wire_body;       // the body bytes as sent, chunk framing included
  std::string body;            // the body with any chunked framing removed
  // When its first byte reached this machine's network stack (the kernel's receive time, CLOCK_REALTIME),
  // whenever the serving thread got to read it.
  std::int64_t first_byte_ns = 0;
  bool chunked = false;        // the body came with Transfer-Encoding: chunked
  // Empty for a well-formed request. Otherwise why it is not one ("bad chunk size", "connection closed before
  // the request was complete", ...); the connection is then closed without an answer.
  std::string error;

  // The value of the first header called `name` (letter case ignored), if any.
  std::optional<std::string> Header(std::string_view name) const;
  // How many headers are called `name` (letter case ignored).
  std::size_t HeaderCount(std::string_view name) const;
  // Everything received for this request: head followed by the wire body.
  std::string Wire() const { return head + wire_body; }
};

struct RecorderReply {
  int status = 204;
  std::string reason;  // empty: the usual phrase for the status ("No Content", "Bad Request", ...)
  // Sent in this order after the status line. Content-Length is added from the body unless given here (or a
  // Transfer-Encoding, whose framing `body` then carries) or the status is 1xx, 204 or 304 (with a generated
  // body: always, announcing its size).
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
  // Record the request, then close the connection without sending a byte (a server that gives no response).
  bool close_without_answer = false;

  // Replies of a peer that stalls or floods its client:
  // Record the request, then send nothing and keep the connection open until the client closes it; whatever
  // else arrives on it is read and dropped.
  bool hang = false;
  // Send the whole reply, head included, one byte per this interval.
  std::chrono::milliseconds trickle{0};
  // Above 0: a body of this many bytes, `body` over and over (when empty, "x"), made while it is sent and
  // never held whole (a 1 GB body costs a buffer of about 64 KiB).
  std::size_t generated_body_size = 0;
  // A Transfer-Encoding: chunked body that never ends: `body` (when empty, "x") over and over in chunks of
  // 64 KiB, as fast as the client reads, until it closes the connection.
  bool endless = false;
};

class Recorder {
 public:
  Recorder();  // listens on 127.0.0.1:<free port>; throws std::runtime_error when it cannot
  ~Recorder();
  Recorder(const Recorder&) = delete;
  Recorder& operator=(const Recorder&) = delete;

  int port() const { return port_; }
  std::string Url() const;  // "http://127.0.0.1:<port>"

  // The reply to every request that finds no queued reply; 204 No Content with an empty body until set.
  void SetReply(RecorderReply reply);
  // A reply for one request; queued replies are used first, in the order queued.
  void QueueReply(RecorderReply reply);
  // A reply for the first request whose body begins with `body_start`, used before any other: for requests in
  // flight together, whose order of completion is not the order they were sent.
  void QueueReplyFor(std::string body_start, RecorderReply reply);

  // In the order their first bytes arrived (RecordedRequest::first_byte_ns), which for requests each sent
  // once the one before it was on its way is the order they were sent.
  std::vector<RecordedRequest> Requests() const;
  std::size_t Connections() const;  // connections accepted so far
  // Waits until at least `count` requests were recorded; false when `timeout` passed first.
  bool WaitForRequests(std::size_t count, std::chrono::milliseconds timeout) const;

 private:
  RecorderReply NextReply(const RecordedRequest& request);
  void Record(RecordedRequest request);
  void Accept();
  void ServeConnection(int fd, std::size_t index);
  bool Send(int fd, std::string_view data, std::chrono::milliseconds trickle);  // false: the client is gone
  bool SendReply(int fd, const RecorderReply& reply);
  void DrainUntilClosed(int fd);
  bool Stopping() const;

  int listen_fd_ = -1;
  int wake_fd_ = -1;  // an eventfd that ends Accept()
  int port_ = 0;
  mutable std::mutex mutex_;
  mutable std::condition_variable recorded_;
  std::condition_variable stopped_;  // wakes trickling replies when the recorder stops
  std::vector<RecordedRequest> requests_;
  std::deque<RecorderReply> queued_;
  std::vector<std::pair<std::string, RecorderReply>> queued_for_;
  RecorderReply default_reply_;
  std::size_t connections_ = 0;
  bool stopping_ = false;
  std::vector<int> open_fds_;         // connections being served; shut down by the destructor
  std::vector<std::thread> workers_;  // one per accepted connection, joined by the destructor
  std::thread acceptor_;
};

// Request parsing, exposed for its unit tests. Looks for one complete request at the start of `buffer`.
struct ParsedRequest {
  enum class State { kIncomplete, kComplete, kBad } state = State::kIncomplete;
  bool head_complete = false;     // the head is in; `request` holds its parts even while the body is not
  std::size_t consumed = 0;       // bytes of `buffer` that the complete (or bad) request took
  RecordedRequest request;
};
ParsedRequest ParseRequest(std::string_view buffer);

// The usual reason phrase for an HTTP status, "Unknown" for one not in the table.
std::string ReasonPhrase(int status);

}  // namespace vcharvest::testing
