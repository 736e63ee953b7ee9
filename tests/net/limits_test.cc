// The limits of a client against peers that stall, trickle or send too much, and the abort signal.
#include <curl/curl.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "net/http.h"
#include "support/scripted_server.h"

namespace vcharvest::net {
namespace {

using namespace std::chrono_literals;
using testing::ScriptedServer;
using Clock = std::chrono::steady_clock;

// Long enough that only a client that gave up ends the exchange, short enough that a test of a client that
// did not give up fails instead of hanging.
constexpr auto kStall = 30s;
// Bounds that only catch a hang: the limits under test are a second or less.
constexpr auto kHang = 20s;

HttpRequest Get(std::string url) {
  HttpRequest request;
  request.method = "GET";
  request.url = std::move(url);
  return request;
}

std::string Head(const std::string& framing) { return "HTTP/1.1 200 OK\r\n" + framing + "\r\n\r\n"; }

std::string Chunk(const std::string& data) {
  char size[32];
  std::snprintf(size, sizeof size, "%zx\r\n", data.size());
  return size + data + "\r\n";
}

std::string Repeated(const std::string& text, int times) {
  std::string out;
  for (int i = 0; i < times; ++i) out += text;
  return out;
}

// Takes the request, then sends nothing until the client gives up.
void NeverAnswers(ScriptedServer::Exchange& exchange) {
  exchange.Pause(kStall);
  exchange.HangUp();
}

// `body` in pieces of `piece` bytes, `gap` apart; then the client's giving up is waited for.
ScriptedServer::Script Trickles(std::string head, std::string body, std::size_t piece,
                                std::chrono::milliseconds gap) {
  return [=](ScriptedServer::Exchange& exchange) {
    exchange.Send(head);
    for (std::size_t at = 0; at < body.size(); at += piece) {
      if (!exchange.Pause(gap) || !exchange.Send(body.substr(at, piece))) return;
    }
    NeverAnswers(exchange);
  };
}

ScriptedServer::Script AnswersAfter(std::chrono::milliseconds pause) {
  return [=](ScriptedServer::Exchange& exchange) {
    if (exchange.Pause(pause)) exchange.Send(Head("Content-Length: 2") + "ok");
  };
}

TEST(TimeLimit, EndsAPeerThatStallsOrTricklesWithTheLimitsText) {
  struct Case {
    const char* name;
    ScriptedServer::Script script;
  };
  const Case cases[] = {
      {"never answers", &NeverAnswers},
      {"trickles the body", Trickles(Head("Content-Length: 100"), std::string(100, 'x'), 1, 100ms)},
      {"trickles the header", Trickles("HTTP/1.1 200 OK\r\n", std::string(1000, 'X') + ": y\r\n", 1, 50ms)},
      {"announces more than it sends", Trickles(Head("Content-Length: 100") + "0123456789", "", 1, 0ms)},
      {"trickles chunks", Trickles(Head("Transfer-Encoding: chunked"), Repeated(Chunk("x"), 100), 1, 100ms)},
  };
  for (const Case& row : cases) {
    ScriptedServer server(row.script);
    TransportOptions options;
    options.timeout_ms = 1000;
    HttpClient client(options);
    const auto start = Clock::now();
    auto response = client.Send(Get(server.Url("/")));
    EXPECT_LT(Clock::now() - start, kHang) << row.name;
    ASSERT_FALSE(response.ok()) << row.name;
    EXPECT_EQ(response.error().kind(), ErrorKind::kTransport) << row.name;
    EXPECT_EQ(response.error().message(), "the answer took longer than the 1 s limit") << row.name;
    EXPECT_EQ(response.error().parts().curl_code, CURLE_OPERATION_TIMEDOUT) << row.name;
  }
}

TEST(TimeLimit, LeavesAnAnswerWithinItAndAnswersWithoutOne) {
  struct Case {
    long timeout_ms;
    std::chrono::milliseconds pause;
  };
  // A quiet peer is no failure while the limit runs, however long it thinks before the first byte.
  const Case cases[] = {{10000, 1500ms}, {0, 1500ms}};
  for (const Case& row : cases) {
    ScriptedServer server(AnswersAfter(row.pause));
    TransportOptions options;
    options.timeout_ms = row.timeout_ms;
    HttpClient client(options);
    auto response = client.Send(Get(server.Url("/")));
    ASSERT_TRUE(response.ok()) << row.timeout_ms << ": " << response.error().message();
    EXPECT_EQ(response->body, "ok");
  }
}

TEST(TimeLimit, NamesALimitOfNoWholeSecondsInMilliseconds) {
  ScriptedServer server(&NeverAnswers);
  TransportOptions options;
  options.timeout_ms = 250;
  HttpClient client(options);
  auto response = client.Send(Get(server.Url("/")));
  ASSERT_FALSE(response.ok());
  EXPECT_EQ(response.error().message(), "the answer took longer than the 250 ms limit");
}

constexpr std::uint64_t kMiB = 1 << 20;

// Sends `head`, then `body` if given, else 64 KiB pieces (chunks when `chunked`) until the client stops
// reading or far more than any limit under test has gone out.
ScriptedServer::Script Floods(std::string head, bool chunked) {
  return [=](ScriptedServer::Exchange& exchange) {
    if (!exchange.Send(head)) return;
    const std::string piece(64 << 10, 'z');
    for (std::uint64_t sent = 0; sent < 512 * kMiB; sent += piece.size()) {
      if (!exchange.Send(chunked ? Chunk(piece) : piece)) return;
    }
    exchange.HangUp();
  };
}

ScriptedServer::Script Sends(std::string answer) {
  return [=](ScriptedServer::Exchange& exchange) { exchange.Send(answer); };
}

class CountingSink : public BodySink {
 public:
  bool Consume(std::string_view piece) override {
    received += piece.size();
    return true;
  }
  std::uint64_t received = 0;
};

TEST(SizeLimit, RefusesAnAnnouncedOrStreamedOversizedAnswerWithoutReadingIt) {
  struct Case {
    const char* name;
    ScriptedServer::Script script;
    bool through_sink;
  };
  const Case cases[] = {
      {"announced", Floods(Head("Content-Length: 2147483648"), false), false},
      {"announced, to a sink", Floods(Head("Content-Length: 2147483648"), false), true},
      {"chunked without end", Floods(Head("Transfer-Encoding: chunked"), true), false},
      {"chunked without end, to a sink", Floods(Head("Transfer-Encoding: chunked"), true), true},
      {"until the connection closes", Floods(Head("Connection: close"), false), false},
      {"one byte over", Sends(Head("Transfer-Encoding: chunked") + Chunk(std::string(kMiB + 1, 'z')) + "0\r\n\r\n"),
       false},
  };
  for (const Case& row : cases) {
    ScriptedServer server(row.script);
    TransportOptions options;
    options.max_body_bytes = kMiB;
    HttpClient client(options);
    CountingSink sink;
    auto response = row.through_sink ? client.Send(Get(server.Url("/")), sink) : client.Send(Get(server.Url("/")));
    ASSERT_FALSE(response.ok()) << row.name;
    EXPECT_EQ(response.error().kind(), ErrorKind::kTransport) << row.name;
    EXPECT_EQ(response.error().message(), "the answer is larger than the 1 MiB limit") << row.name;
    EXPECT_EQ(response.error().parts().curl_code, CURLE_FILESIZE_EXCEEDED) << row.name;
    EXPECT_LE(sink.received, kMiB) << row.name;
    // What the kernel buffers on loopback aside, nothing more was sent once the client stopped reading.
    EXPECT_LT(server.bytes_sent(), 64 * kMiB) << row.name;
  }
}

TEST(SizeLimit, TakesAnAnswerOfExactlyTheLimit) {
  const std::string body(kMiB, 'z');
  const std::string answers[] = {
      Head("Content-Length: " + std::to_string(kMiB)) + body,
      Head("Transfer-Encoding: chunked") + Chunk(body.substr(0, 1000)) + Chunk(body.substr(1000)) + "0\r\n\r\n",
  };
  for (const std::string& answer : answers) {
    ScriptedServer server(Sends(answer));
    TransportOptions options;
    options.max_body_bytes = kMiB;
    HttpClient client(options);
    auto response = client.Send(Get(server.Url("/")));
    ASSERT_TRUE(response.ok()) << answer.substr(0, 60) << ": " << response.error().message();
    EXPECT_EQ(response->body.size(), kMiB);
    EXPECT_EQ(response->body_length, kMiB);
  }
}

TEST(KeepFirstBytes, KeepsExactlyThemAndTellsTheWholeLength) {
  std::string body;
  for (int i = 0; body.size() < 100000; ++i) body += std::to_string(i) + ",";
  body.resize(100000);
  struct Case {
    const char* name;
    std::string answer;
    std::string kept;
    std::uint64_t length;
  };
  const Case cases[] = {
      {"announced", Head("Content-Length: 100000") + body, body.substr(0, 4096), 100000},
      {"chunked",
       Head("Transfer-Encoding: chunked") + Chunk(body.substr(0, 4095)) + Chunk(body.substr(4095)) + "0\r\n\r\n",
       body.substr(0, 4096), 100000},
      {"exactly as long", Head("Content-Length: 4096") + body.substr(0, 4096), body.substr(0, 4096), 4096},
      {"shorter", Head("Content-Length: 10") + body.substr(0, 10), body.substr(0, 10), 10},
      {"empty", Head("Content-Length: 0"), "", 0},
  };
  for (const Case& row : cases) {
    ScriptedServer server(Sends(row.answer));
    TransportOptions options;
    options.keep_body_bytes = 4096;
    HttpClient client(options);
    auto response = client.Send(Get(server.Url("/")));
    ASSERT_TRUE(response.ok()) << row.name << ": " << response.error().message();
    EXPECT_EQ(response->status, 200) << row.name;
    EXPECT_EQ(response->body, row.kept) << row.name;
    EXPECT_EQ(response->body_length, row.length) << row.name;
    // The rest was read, not left on the connection: the next request goes over the same one.
    ASSERT_TRUE(client.Send(Get(server.Url("/"))).ok()) << row.name;
    auto requests = server.requests();
    ASSERT_EQ(requests.size(), 2u) << row.name;
    EXPECT_EQ(requests[1].connection, requests[0].connection) << row.name;
  }
}

// A client on a never-answering peer, its abort signal, and the requests sent from threads.
class AbortTest : public ::testing::Test {
 protected:
  // /stall never answers; anything else is answered at once, /login with the session cookie.
  static void Serve(ScriptedServer::Exchange& exchange) {
    if (exchange.request().starts_with("GET /stall ")) return NeverAnswers(exchange);
    const bool login = exchange.request().starts_with("GET /login ");
    exchange.Send(Head(std::string(login ? "Set-Cookie: session=s1\r\n" : "") + "Content-Length: 2") + "ok");
  }

  HttpClient Client() {
    TransportOptions options;
    options.abort_signal = signal_;
    return HttpClient(options);
  }

  std::shared_ptr<AbortSignal> signal_ = std::make_shared<AbortSignal>();
  ScriptedServer server_{&Serve};
};

TEST_F(AbortTest, EndsEveryTransferInFlightAndRefusesNewRequests) {
  HttpClient client = Client();
  constexpr std::size_t kInFlight = 3;
  std::vector<Result<HttpResponse>> results(kInFlight, Result<HttpResponse>(Error::Transport("not sent")));
  std::vector<std::thread> threads;
  for (std::size_t i = 0; i < kInFlight; ++i) {
    threads.emplace_back([&, i] { results[i] = client.Send(Get(server_.Url("/stall"))); });
  }
  ASSERT_TRUE(server_.WaitForRequests(kInFlight, kHang));
  const auto start = Clock::now();
  signal_->Abort();
  for (std::thread& thread : threads) thread.join();
  EXPECT_LT(Clock::now() - start, kHang);
  for (const auto& result : results) {
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error().kind(), ErrorKind::kTransport);
    EXPECT_EQ(result.error().message(), "the request was aborted");
    EXPECT_EQ(result.error().parts().curl_code, CURLE_ABORTED_BY_CALLBACK);
  }

  HttpClient other = Client();
  for (HttpClient* refused : {&client, &other}) {
    auto response = refused->Send(Get(server_.Url("/work")));
    ASSERT_FALSE(response.ok());
    EXPECT_EQ(response.error().message(), "the request was aborted");
  }
  EXPECT_EQ(server_.requests().size(), kInFlight) << "a request went out after the abort";
}

TEST_F(AbortTest, AnExemptClientStillSendsWithTheSessionCookieWithinItsOwnLimit) {
  HttpClient client = Client();
  ASSERT_TRUE(client.Send(Get(server_.Url("/login"))).ok());
  signal_->Abort();
  client.ExemptFromAbort(2000);

  auto logout = client.Send(Get(server_.Url("/logout")));
  ASSERT_TRUE(logout.ok()) << logout.error().message();
  EXPECT_EQ(logout->body, "ok");
  EXPECT_NE(server_.requests().back().bytes.find("\r\nCookie: session=s1\r\n"), std::string::npos);

  auto stalled = client.Send(Get(server_.Url("/stall")));
  ASSERT_FALSE(stalled.ok());
  EXPECT_EQ(stalled.error().message(), "the answer took longer than the 2 s limit");
}

// A request's own signal ends that request and those that share it, not the client's other requests, and
// the client goes on.
TEST_F(AbortTest, ARequestsOwnSignalEndsOnlyTheRequestsThatHoldIt) {
  HttpClient client = Client();
  AbortSignal mine;
  HttpRequest stalled = Get(server_.Url("/stall"));
  stalled.abort = &mine;
  std::vector<Result<HttpResponse>> results(2, Result<HttpResponse>(Error::Transport("not sent")));
  std::vector<std::thread> threads;
  for (std::size_t i = 0; i < results.size(); ++i) {
    threads.emplace_back([&, i] { results[i] = client.Send(stalled); });
  }
  ASSERT_TRUE(server_.WaitForRequests(2, kHang));
  const auto start = Clock::now();
  mine.Abort();
  for (std::thread& thread : threads) thread.join();
  EXPECT_LT(Clock::now() - start, kHang);
  for (const auto& result : results) {
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error().message(), "the request was aborted");
    EXPECT_EQ(result.error().parts().curl_code, CURLE_ABORTED_BY_CALLBACK);
  }
  HttpRequest later = Get(server_.Url("/work"));
  EXPECT_TRUE(client.Send(later).ok()) << "the client's other requests go on";
  later.abort = &mine;
  EXPECT_FALSE(client.Send(later).ok()) << "a request holding an aborted signal is not sent";
  client.ExemptFromAbort(1000);
  EXPECT_FALSE(client.Send(later).ok()) << "the client's exemption is not the request's";
  EXPECT_EQ(server_.requests().size(), 3u);
}

}  // namespace
}  // namespace vcharvest::net
