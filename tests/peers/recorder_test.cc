/*
 * Drives a Recorder, an HTTP server living in the test process, with curl and with a raw TCP
 * client, and checks both what it records and what it sends back. Most tests choose a reply, send
 * a request, read the answer and then look at Requests(), which relies on a request being recorded
 * before its answer goes out. The tests for broken requests and for shutdown have no complete
 * answer to go by and call WaitForRequests instead. The ParseRequest tests at the end need no
 * connection and feed byte strings straight to the parser.
 */
#include "support/recorder.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/process.h"

namespace vcharvest::testing {
namespace {

ProcessResult Curl(std::vector<std::string> args) {
  // `-i` puts the status line and headers into the output ahead of the body, so a test can compare
  // the whole response as one string. The caller's arguments follow these.
  args.insert(args.begin(), {"-sS", "--noproxy", "*", "-i"});
  ProcessOptions options;
  options.timeout = std::chrono::seconds(60);
  return RunProcess("/usr/bin/curl", args, options);
}

// A plain TCP client for exact bytes on the wire.
class RawClient {
 public:
  explicit RawClient(int port) {
    fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    // A failure is only noted, since a constructor cannot use ASSERT; tests ask connected() where
    // a failed connection would be confusing later.
    connected_ = fd_ >= 0 && connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
  }
  ~RawClient() {
    if (fd_ >= 0) close(fd_);
  }
  bool connected() const { return connected_; }
  // Loops because send may take part of the bytes. MSG_NOSIGNAL turns a write to a closed
  // connection into an error instead of a SIGPIPE that would kill the test process. An error ends
  // the sending silently, and the test notices it by what it reads or what was recorded.
  void Send(std::string_view bytes) {
    while (!bytes.empty()) {
      ssize_t sent = send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
      if (sent <= 0) return;
      bytes.remove_prefix(static_cast<std::size_t>(sent));
    }
  }
  // Closes the sending half alone: the recorder sees the end of the input while the client can
  // still read what comes back.
  void CloseWrite() { shutdown(fd_, SHUT_WR); }
  // Reads until `size` bytes came or the server closed; bounded so that a fault cannot hang the test.
  std::string Read(std::size_t size = SIZE_MAX) {
    std::string in;
    char buffer[4096];
    // The size is a minimum, not a cap: the last recv may bring up to 4095 bytes more than asked,
    // so callers that compare a prefix cut the result. The 30 s limit counts for each wait, not
    // for the whole read, and a timeout returns what has come so far.
    while (in.size() < size) {
      pollfd ready{fd_, POLLIN, 0};
      if (poll(&ready, 1, 30000) <= 0) break;
      ssize_t n = recv(fd_, buffer, sizeof buffer, 0);
      if (n <= 0) break;
      in.append(buffer, static_cast<std::size_t>(n));
    }
    return in;
  }

 private:
  int fd_ = -1;
  bool connected_ = false;
};

TEST(Recorder, RecordsCurlRequestByteForByte) {
  Recorder recorder;
  std::string url = recorder.Url() + "/write?consistency=&db=my%20db&precision=s&rp=";
  // `Content-Type;` with a semicolon is curl's way to send a header with an empty value; with a
  // colon and no value curl would drop the header. The odd spaces in X-Trace test that the raw
  // line is kept while the value is trimmed.
  ProcessResult curl = Curl({"-X", "POST", "-H", "User-Agent: InfluxDBClient", "-H", "Content-Type;", "-H", "X-Trace:  a b ",
                             "--data-binary", "vm,name=web\\ 1 usage=5i 1600000000\nvm usage=-1i 1600000000\n", url});
  ASSERT_EQ(curl.exit_status, 0) << curl.err;
  EXPECT_EQ(curl.out, "HTTP/1.1 204 No Content\r\n\r\n");

  std::vector<RecordedRequest> requests = recorder.Requests();
  ASSERT_EQ(requests.size(), 1u);
  const RecordedRequest& request = requests[0];
  std::string host = "127.0.0.1:" + std::to_string(recorder.port());
  EXPECT_EQ(request.head, "POST /write?consistency=&db=my%20db&precision=s&rp= HTTP/1.1\r\nHost: " + host +
                              "\r\nAccept: */*\r\nUser-Agent: InfluxDBClient\r\nContent-Type:\r\n"
                              "X-Trace:  a b \r\nContent-Length: 59\r\n\r\n");
  EXPECT_EQ(request.request_line, "POST /write?consistency=&db=my%20db&precision=s&rp= HTTP/1.1");
  EXPECT_EQ(request.method, "POST");
  // The target is kept as sent: `%20` is not decoded, and the empty parameters stay.
  EXPECT_EQ(request.target, "/write?consistency=&db=my%20db&precision=s&rp=");
  EXPECT_EQ(request.path, "/write");
  EXPECT_EQ(request.query, "consistency=&db=my%20db&precision=s&rp=");
  EXPECT_EQ(request.version, "HTTP/1.1");
  EXPECT_EQ(request.body, "vm,name=web\\ 1 usage=5i 1600000000\nvm usage=-1i 1600000000\n");
  EXPECT_EQ(request.wire_body, request.body);
  EXPECT_FALSE(request.chunked);
  EXPECT_EQ(request.error, "");

  ASSERT_EQ(request.headers.size(), 6u);
  std::vector<std::vector<std::string>> expected{{"Host", host, "Host: " + host},
                                                 {"Accept", "*/*", "Accept: */*"},
                                                 {"User-Agent", "InfluxDBClient", "User-Agent: InfluxDBClient"},
                                                 {"Content-Type", "", "Content-Type:"},
                                                 {"X-Trace", "a b", "X-Trace:  a b "},
                                                 {"Content-Length", "59", "Content-Length: 59"}};
  for (std::size_t i = 0; i < expected.size(); ++i) {
    EXPECT_EQ(request.headers[i].name, expected[i][0]) << "header " << i;
    EXPECT_EQ(request.headers[i].value, expected[i][1]) << "header " << i;
    EXPECT_EQ(request.headers[i].raw, expected[i][2]) << "header " << i;
  }
  // A header that is present but empty gives an empty string, and a missing one gives nullopt.
  // Names are matched without regard to case.
  EXPECT_EQ(request.Header("content-type"), "");
  EXPECT_EQ(request.Header("Authorization"), std::nullopt);
  EXPECT_EQ(request.HeaderCount("HOST"), 1u);
}

TEST(Recorder, AnswersWithTheChosenReply) {
  struct Case {
    const char* name;
    RecorderReply reply;
    std::string response;  // what curl shows: status line, headers, body
  };
  // An empty reason is filled in from the status. The default 204 has no Content-Length, an empty
  // body on a 200 or 500 gets a length of 0, and a Content-Length given among the headers is not
  // added a second time.
  const Case cases[] = {
      {"default", {}, "HTTP/1.1 204 No Content\r\n\r\n"},
      {"200 with a body", {200, "", {}, "ok"}, "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok"},
      {"201", {201, "", {}, "created"}, "HTTP/1.1 201 Created\r\nContent-Length: 7\r\n\r\ncreated"},
      {"400 JSON",
       {400, "", {{"Content-Type", "application/json"}}, "{\"error\":\"unable to parse 'x'\"}\n"},
       "HTTP/1.1 400 Bad Request\r\nContent-Type: application/json\r\nContent-Length: 32\r\n\r\n"
       "{\"error\":\"unable to parse 'x'\"}\n"},
      {"200 empty body", {200, "", {}, ""}, "HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n"},
      {"500 empty body", {500, "", {}, ""}, "HTTP/1.1 500 Internal Server Error\r\nContent-Length: 0\r\n\r\n"},
      {"own reason and length", {413, "Too Big", {{"Content-Length", "0"}}, ""},
       "HTTP/1.1 413 Too Big\r\nContent-Length: 0\r\n\r\n"},
  };
  for (const auto& c : cases) {
    Recorder recorder;
    recorder.SetReply(c.reply);
    ProcessResult curl = Curl({"--data-binary", "m v=1i 1\n", recorder.Url() + "/write"});
    EXPECT_EQ(curl.exit_status, 0) << c.name << ": " << curl.err;
    EXPECT_EQ(curl.out, c.response) << c.name;
    EXPECT_EQ(recorder.Requests().size(), 1u) << c.name;
  }
}

TEST(Recorder, UsesQueuedRepliesFirstInOrder) {
  Recorder recorder;
  recorder.SetReply({200, "", {}, "default"});
  recorder.QueueReply({500, "", {}, "first"});
  recorder.QueueReply({201, "", {}, "second"});
  std::string answers;
  // Each curl run opens a new connection, so the queue has to belong to the recorder and not to a
  // connection. The third request finds the queue empty and gets the SetReply answer, although
  // that was set first.
  for (int i = 0; i < 3; ++i) answers += Curl({"--data-binary", "x", recorder.Url() + "/write"}).out + "|";
  EXPECT_EQ(answers,
            "HTTP/1.1 500 Internal Server Error\r\nContent-Length: 5\r\n\r\nfirst|"
            "HTTP/1.1 201 Created\r\nContent-Length: 6\r\n\r\nsecond|"
            "HTTP/1.1 200 OK\r\nContent-Length: 7\r\n\r\ndefault|");
}

TEST(Recorder, ClosesWithoutAnswerWhenAsked) {
  Recorder recorder;
  RecorderReply silence;
  silence.close_without_answer = true;
  recorder.SetReply(silence);
  ProcessResult curl = Curl({"--data-binary", "m v=1i 1", recorder.Url() + "/write?db=x"});
  // 52 is curl's code for a server that closed without sending a byte. The request must be
  // recorded all the same.
  EXPECT_EQ(curl.exit_status, 52);
  EXPECT_EQ(curl.err, "curl: (52) Empty reply from server\n");
  ASSERT_EQ(recorder.Requests().size(), 1u);
  EXPECT_EQ(recorder.Requests()[0].body, "m v=1i 1");
}

TEST(Recorder, DecodesChunkedBodies) {
  Recorder recorder;
  RawClient client(recorder.port());
  ASSERT_TRUE(client.connected());
  std::string head = "POST /write HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n";
  // Chunk sizes are hexadecimal, so `A` announces ten bytes. The chunks hold `hello`, one space
  // and ten digits, 16 bytes in all; the extension after `5;` and the trailer stay out of the
  // decoded body but remain in wire_body.
  std::string wire_body = "5;ext=1\r\nhello\r\n1\r\n \r\nA\r\n0123456789\r\n0\r\nX-Trailer: t\r\n\r\n";
  client.Send(head + wire_body);
  // The default answer is exactly 27 bytes long, so the read ends without waiting for the
  // connection to close.
  EXPECT_EQ(client.Read(27), "HTTP/1.1 204 No Content\r\n\r\n");
  ASSERT_EQ(recorder.Requests().size(), 1u);
  RecordedRequest request = recorder.Requests()[0];
  EXPECT_TRUE(request.chunked);
  EXPECT_EQ(request.body, "hello 0123456789");
  EXPECT_EQ(request.wire_body, wire_body);
  EXPECT_EQ(request.Wire(), head + wire_body);
}

TEST(Recorder, AnswersCurlThatExpectsContinue) {
  Recorder recorder;
  // With this header curl holds the body back until it sees `100 Continue` or a short wait runs
  // out. Finding the interim answer in the output proves that the recorder sent it and that curl
  // did not merely give up waiting.
  ProcessResult curl = Curl({"-H", "Expect: 100-continue", "-H", "Transfer-Encoding: chunked", "--data-binary", "hello",
                             recorder.Url() + "/x"});
  EXPECT_EQ(curl.out, "HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 204 No Content\r\n\r\n");
  ASSERT_EQ(recorder.Requests().size(), 1u);
  EXPECT_EQ(recorder.Requests()[0].body, "hello");
}

TEST(Recorder, KeepsConnectionsAliveAndServesPipelinedRequests) {
  Recorder recorder;
  recorder.SetReply({200, "", {}, "ok"});
  std::string response = "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok";
  RawClient first(recorder.port());
  RawClient second(recorder.port());
  ASSERT_TRUE(first.connected() && second.connected());
  // Two requests in one send, with `GET /b` directly after the three body bytes. The recorder must
  // cut at the announced length and keep the rest as the next request.
  first.Send("POST /a HTTP/1.1\r\nContent-Length: 3\r\n\r\nabcGET /b HTTP/1.1\r\n\r\n");
  // Reading both answers before the next send fixes the order of the records; without it the
  // requests of the two connections could be recorded in either order.
  EXPECT_EQ(first.Read(2 * response.size()), response + response);
  second.Send("GET /c HTTP/1.1\r\nConnection: close\r\n\r\n");
  EXPECT_EQ(second.Read(), response);  // then closed by the recorder
  first.Send("DELETE /d?x=1 HTTP/1.1\r\n\r\n");
  EXPECT_EQ(first.Read(response.size()), response);

  std::vector<RecordedRequest> requests = recorder.Requests();
  ASSERT_EQ(requests.size(), 4u);
  std::vector<std::string> seen;
  for (const auto& r : requests) seen.push_back(std::to_string(r.connection) + " " + r.method + " " + r.target + " " + r.body);
  // Connections are numbered from 0 in the order they were opened, and the requests of both share
  // one list. The last request shows that the first connection stayed open while the second was
  // served and closed.
  EXPECT_EQ(seen, (std::vector<std::string>{"0 POST /a abc", "0 GET /b ", "1 GET /c ", "0 DELETE /d?x=1 "}));
  EXPECT_EQ(recorder.Connections(), 2u);
}

TEST(Recorder, RecordsBadAndUnfinishedRequestsWithTheReason) {
  struct Case {
    const char* name;
    std::string bytes;
    std::string error;
  };
  const Case cases[] = {
      {"request line", "GARBAGE\r\n\r\n", "bad request line"},
      {"header without colon", "GET / HTTP/1.1\r\nNoColon\r\n\r\n", "header line without a name"},
      {"folded header", "GET / HTTP/1.1\r\nA: 1\r\n  more\r\n\r\n", "folded header line"},
      {"length", "POST / HTTP/1.1\r\nContent-Length: 1x\r\n\r\n", "bad Content-Length: 1x"},
      {"chunk size", "POST / HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\nzz\r\n", "bad chunk size"},
      {"coding", "POST / HTTP/1.1\r\nTransfer-Encoding: gzip\r\n\r\n", "unsupported transfer coding: gzip"},
      {"cut short", "POST / HTTP/1.1\r\nContent-Length: 10\r\n\r\nabc",
       "connection closed before the request was complete"},
  };
  for (const auto& c : cases) {
    Recorder recorder;
    RawClient client(recorder.port());
    ASSERT_TRUE(client.connected()) << c.name;
    client.Send(c.bytes);
    // The cut-short case announces ten bytes and sends three, so the recorder can call it
    // unfinished only once the input has ended.
    client.CloseWrite();
    EXPECT_EQ(client.Read(), "") << c.name;  // closed without an answer
    // The connection closes without an answer, so the client has no sign that the record is there
    // yet, and the test waits for it.
    ASSERT_TRUE(recorder.WaitForRequests(1, std::chrono::seconds(30))) << c.name;
    EXPECT_EQ(recorder.Requests()[0].error, c.error) << c.name;
    // A refused request keeps its bytes too. Comparing 16 of them is enough to show this, and
    // substr copes with the shorter `GARBAGE` case.
    EXPECT_EQ(recorder.Requests()[0].Wire().substr(0, 16), c.bytes.substr(0, 16)) << c.name;
  }
}

// Generated bodies are sent whole, as announced, made from their pattern, without the recorder holding them.
TEST(Recorder, SendsHugeGeneratedBodiesInBoundedMemory) {
  struct Case {
    const char* name;
    int status;
    std::string pattern;
    std::size_t size;
    std::string unit;          // what the body repeats
    std::size_t curl_reads;    // what curl takes of it: nothing after a 204, which has no body in HTTP
  };
  const Case cases[] = {
      {"1 GB on a 200", 200, "", 1'000'000'000, "x", 1'000'000'000},
      {"200 MB error text on a 500", 500, "{\"error\":\"abc", 200'000'000, "{\"error\":\"abc", 200'000'000},
      {"a body on a 204", 204, "0123456789", 5'000'000, "0123456789", 0},
  };
  constexpr std::size_t kChecked = 200'000;  // a few of the pieces it is sent in
  for (const auto& c : cases) {
    rusage before{};
    // RUSAGE_SELF covers the recorder, which runs in this process, and leaves out the curl child.
    getrusage(RUSAGE_SELF, &before);
    Recorder recorder;
    RecorderReply reply{c.status, "", {}, c.pattern};
    reply.generated_body_size = c.size;
    recorder.SetReply(reply);
    // The response goes to /dev/null, so the output holds just the status and the number of body
    // bytes curl took.
    ProcessResult curl = Curl({"-o", "/dev/null", "-w", "%{http_code} %{size_download}", "--data-binary", "m v=1i 1",
                               recorder.Url() + "/write"});
    EXPECT_EQ(curl.exit_status, 0) << c.name << ": " << curl.err;
    EXPECT_EQ(curl.out, std::to_string(c.status) + " " + std::to_string(c.curl_reads)) << c.name;

    RawClient client(recorder.port());
    client.Send("POST /write HTTP/1.1\r\nContent-Length: 0\r\n\r\n");
    // The raw client sees what curl hides: even on a 204 the recorder sends the length and the
    // body.
    std::string expected = "HTTP/1.1 " + std::to_string(c.status) + " " + ReasonPhrase(c.status) +
                           "\r\nContent-Length: " + std::to_string(c.size) + "\r\n\r\n";
    // Adds whole units, so the expected text may run slightly past 200,000: 15,385 units of 13
    // bytes make 200,005.
    for (std::size_t body = 0; body < kChecked; body += c.unit.size()) expected += c.unit;
    EXPECT_EQ(client.Read(expected.size()).substr(0, expected.size()), expected) << c.name;
    rusage after{};
    getrusage(RUSAGE_SELF, &after);
    // Peak RSS in KiB; a body held whole would add its size.
    EXPECT_LT(after.ru_maxrss - before.ru_maxrss, 64 * 1024) << c.name;
  }
}

TEST(Recorder, TricklesTheWholeReplyOneBytePerInterval) {
  Recorder recorder;
  RecorderReply reply{200, "", {}, "ok"};
  reply.trickle = std::chrono::milliseconds(20);
  recorder.SetReply(reply);
  const std::string response = "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok";
  ProcessResult curl = Curl({"-w", "|%{time_starttransfer} %{time_total}", "--data-binary", "x", recorder.Url() + "/write"});
  ASSERT_EQ(curl.exit_status, 0) << curl.err;
  // The last bar separates the response from the two times that `-w` appends.
  std::size_t bar = curl.out.rfind('|');
  EXPECT_EQ(curl.out.substr(0, bar), response);
  double first_byte = 0, total = 0;
  std::sscanf(curl.out.c_str() + bar + 1, "%lf %lf", &first_byte, &total);
  // The response has 40 bytes with 39 gaps between them, so at 20 ms a gap it takes at least 0.78
  // s. There is no upper bound, so a slow machine does not fail the test.
  EXPECT_GE(total, 0.020 * static_cast<double>(response.size() - 1));
  EXPECT_GE(first_byte, 0.020);  // the status line too comes byte by byte
}

TEST(Recorder, EndlessBodyIsChunkedAndGoesOnUntilTheClientLeaves) {
  Recorder recorder;
  RecorderReply reply{200, "", {{"Content-Type", "application/json"}}, "[1,2,3]"};
  reply.endless = true;
  // Queued, not set as the standing reply, so that the request after the client has left gets the
  // default 204.
  recorder.QueueReply(reply);
  {
    RawClient client(recorder.port());
    client.Send("POST /query HTTP/1.1\r\nContent-Length: 0\r\n\r\n");
    const std::string head = "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nTransfer-Encoding: chunked\r\n\r\n";
    std::string repeated;
    while (repeated.size() < 65536 + 7) repeated += "[1,2,3]";
    // `10000` is hexadecimal for 65536, the size of one chunk.
    std::string first_chunk = "10000\r\n" + repeated.substr(0, 65536) + "\r\n";
    // The pattern runs on across the chunk border: 65536 leaves 2 when divided by 7, so the second
    // chunk starts at the third byte of `[1,2,3]`. Taking the text from offset 2 gives the same
    // bytes as from 65536, where too few are left in `repeated`.
    std::string second_start = "10000\r\n" + repeated.substr(65536 % 7, 16);
    // Far more than two chunks, to show that the stream goes on. Leaving the block then closes the
    // socket while the recorder is still sending.
    std::string in = client.Read(3'000'000);
    ASSERT_GE(in.size(), 3'000'000u);
    EXPECT_EQ(in.substr(0, head.size() + first_chunk.size() + second_start.size()), head + first_chunk + second_start);
  }
  // Closed by the client: the recorder serves the next one.
  ProcessResult curl = Curl({"--data-binary", "x", recorder.Url() + "/write"});
  EXPECT_EQ(curl.out, "HTTP/1.1 204 No Content\r\n\r\n");
  EXPECT_EQ(recorder.Requests().size(), 2u);
}

TEST(Recorder, HangRecordsTheRequestAndNeverAnswers) {
  Recorder recorder;
  RecorderReply hang;
  hang.hang = true;
  recorder.SetReply(hang);
  ProcessResult curl = Curl({"--max-time", "1", "--data-binary", "m v=1i 1", recorder.Url() + "/write?db=x"});
  // 28 is curl's code for a timeout, here the one second of `--max-time`. The empty output shows
  // that not even a status line came.
  EXPECT_EQ(curl.exit_status, 28) << curl.err;
  EXPECT_EQ(curl.out, "");
  ASSERT_EQ(recorder.Requests().size(), 1u);
  EXPECT_EQ(recorder.Requests()[0].body, "m v=1i 1");
}

// Replies that would go on for ever end with the recorder: its destructor returns at once.
TEST(Recorder, StopsWhileRepliesHangTrickleOrStream) {
  RecorderReply hang, trickle{200, "", {}, "slow"}, endless;
  hang.hang = true;
  trickle.trickle = std::chrono::seconds(1);
  endless.endless = true;
  auto recorder = std::make_unique<Recorder>();
  std::vector<std::unique_ptr<RawClient>> clients;
  for (const RecorderReply* reply : {&hang, &trickle, &endless}) {
    recorder->QueueReply(*reply);
    clients.push_back(std::make_unique<RawClient>(recorder->port()));
    clients.back()->Send("GET / HTTP/1.1\r\n\r\n");
    // Waiting after each request makes sure that the first client gets the hanging reply, the
    // second the trickling one and the third the endless one.
    ASSERT_TRUE(recorder->WaitForRequests(clients.size(), std::chrono::seconds(30)));
  }
  // The endless reply fills the socket buffers, since this client never reads.
  auto stopping = std::chrono::steady_clock::now();
  // The clients are still connected, so the recorder cannot count on them to end the replies. The
  // trickling reply alone, 42 bytes at one a second, would take far longer than the 5 s allowed.
  recorder.reset();
  EXPECT_LT(std::chrono::steady_clock::now() - stopping, std::chrono::seconds(5));
}

TEST(ParseRequest, WaitsForTheWholeRequest) {
  struct Case {
    const char* name;
    std::string bytes;
    bool head_complete;
  };
  // Each input is a valid start that stops early, so it must be reported as incomplete and not as
  // an error. In the last case the zero-size chunk is there, but the empty line that ends the
  // trailers is missing.
  const Case cases[] = {
      {"no end of head", "GET / HTTP/1.1\r\nHost: x\r\n", false},
      {"body short", "POST / HTTP/1.1\r\nContent-Length: 4\r\n\r\nabc", true},
      {"chunk short", "POST / HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n4\r\nab", true},
      {"no last chunk", "POST / HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n2\r\nab\r\n", true},
      {"no end of trailers", "POST / HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n0\r\n", true},
  };
  for (const auto& c : cases) {
    ParsedRequest parsed = ParseRequest(c.bytes);
    EXPECT_EQ(parsed.state, ParsedRequest::State::kIncomplete) << c.name;
    EXPECT_EQ(parsed.head_complete, c.head_complete) << c.name;
  }
}

TEST(ParseRequest, TakesOnlyTheFirstRequestOfTheBuffer) {
  ParsedRequest parsed = ParseRequest("POST /a HTTP/1.1\r\ncontent-length: 2\r\n\r\nxyGET /b HTTP/1.1\r\n\r\n");
  ASSERT_EQ(parsed.state, ParsedRequest::State::kComplete);
  // 18 bytes of request line, 19 of header, 2 for the empty line and 2 of body make 41, so the
  // next request starts right after `xy`. The lower-case header name must be recognised for the
  // body to be found at all.
  EXPECT_EQ(parsed.consumed, 41u);
  EXPECT_EQ(parsed.request.body, "xy");
  EXPECT_EQ(ReasonPhrase(299), "Unknown");
}

}  // namespace
}  // namespace vcharvest::testing
