// Several requests of one client in flight at once, from several threads.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "net/http.h"
#include "support/scripted_server.h"

namespace vcharvest::net {
namespace {

using namespace std::chrono_literals;
using testing::ScriptedServer;

constexpr int kConcurrent = 4;

// The body that the server gives the request for `path`: large enough to arrive in many pieces, and
// different for every path, so that answers mixed between transfers would show.
std::string BodyFor(const std::string& path) {
  std::string body;
  while (body.size() < 300000) body += path + ";";
  return body;
}

std::string PathOf(const std::string& request) {
  std::size_t start = request.find(' ') + 1;
  return request.substr(start, request.find(' ', start) - start);
}

bool CarriesTheCookie(const std::string& request) {
  return request.find("\r\nCookie: vmware_soap_session=s1\r\n") != std::string::npos;
}

// /login sets the session cookie. The first round of /work/<n> is answered only once the login and
// kConcurrent work requests have all arrived, which they can only do when they are in flight together:
// 200 when they did, 504 when the server gave up waiting. Later requests are answered at once.
void Serve(ScriptedServer::Exchange& exchange) {
  const std::string path = PathOf(exchange.request());
  if (path == "/login") {
    exchange.Send(
        "HTTP/1.1 200 OK\r\nSet-Cookie: vmware_soap_session=s1; Path=/; HttpOnly\r\nContent-Length: 0\r\n\r\n");
    return;
  }
  const bool overlapped = exchange.WaitForRequests(1 + kConcurrent, 20s);
  const std::string body = BodyFor(path);
  exchange.Send("HTTP/1.1 " + std::string(overlapped ? "200 OK" : "504 Gateway Timeout") +
                "\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body);
}

class CollectingSink : public BodySink {
 public:
  bool Consume(std::string_view piece) override {
    received += piece;
    return true;
  }
  std::string received;
};

HttpRequest Get(std::string url) {
  HttpRequest request;
  request.method = "GET";
  request.url = std::move(url);
  return request;
}

class ConcurrencyTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(client_.Send(Get(server_.Url("/login"))).ok()); }

  // Sends /work/0 .. /work/<kConcurrent - 1> at once, each from a thread of its own, the odd ones through a
  // sink; the results in request order.
  std::vector<Result<HttpResponse>> SendTogether() {
    std::vector<Result<HttpResponse>> results(kConcurrent, Result<HttpResponse>(Error::Transport("not sent")));
    std::vector<std::thread> threads;
    for (int i = 0; i < kConcurrent; ++i) {
      threads.emplace_back([&, i] {
        HttpRequest request = Get(server_.Url("/work/" + std::to_string(i)));
        if (i % 2 == 0) {
          results[i] = client_.Send(request);
          return;
        }
        CollectingSink sink;
        results[i] = client_.Send(request, sink);
        if (results[i].ok()) results[i]->body = std::move(sink.received);
      });
    }
    for (std::thread& thread : threads) thread.join();
    return results;
  }

  int ConnectionOf(const std::string& path) const {
    for (const auto& request : server_.requests()) {
      if (PathOf(request.bytes) == path) return request.connection;
    }
    return 0;
  }

  int HighestConnection() const {
    int highest = 0;
    for (const auto& request : server_.requests()) highest = std::max(highest, request.connection);
    return highest;
  }

  ScriptedServer server_{&Serve};
  HttpClient client_{TransportOptions{}};
};

TEST_F(ConcurrencyTest, RequestsOverlapEachOnItsOwnConnectionWithItsOwnAnswerAndTheSessionCookie) {
  std::vector<Result<HttpResponse>> results = SendTogether();

  std::set<int> connections;
  for (int i = 0; i < kConcurrent; ++i) {
    const std::string path = "/work/" + std::to_string(i);
    ASSERT_TRUE(results[i].ok()) << path << ": " << results[i].error().message();
    EXPECT_EQ(results[i]->status, 200) << path << ": the requests were not in flight together";
    EXPECT_TRUE(results[i]->body == BodyFor(path)) << path << ": the answer is not its own";
    connections.insert(ConnectionOf(path));
  }
  auto requests = server_.requests();
  ASSERT_EQ(requests.size(), 1u + kConcurrent);
  for (const auto& request : requests) {
    if (PathOf(request.bytes) == "/login") continue;
    EXPECT_TRUE(CarriesTheCookie(request.bytes)) << PathOf(request.bytes) << " went without the session cookie";
  }
  EXPECT_EQ(connections.size(), std::size_t{kConcurrent});
  EXPECT_TRUE(connections.contains(ConnectionOf("/login"))) << "the idle connection was not reused";
}

TEST_F(ConcurrencyTest, LaterRequestsReuseThePoolsConnections) {
  SendTogether();
  const int highest = HighestConnection();
  std::vector<Result<HttpResponse>> again = SendTogether();
  for (int i = 0; i < kConcurrent; ++i) ASSERT_TRUE(again[i].ok()) << i << ": " << again[i].error().message();
  EXPECT_EQ(HighestConnection(), highest) << "a pooled connection was not reused";
}

TEST_F(ConcurrencyTest, ClosingIdleConnectionsAfterConcurrentRequestsKeepsTheCookie) {
  SendTogether();
  const int highest = HighestConnection();
  client_.CloseIdleConnections();

  ASSERT_TRUE(client_.Send(Get(server_.Url("/after"))).ok());
  const auto after = server_.requests().back();
  EXPECT_GT(after.connection, highest) << "an idle connection of the pool stayed open";
  EXPECT_TRUE(CarriesTheCookie(after.bytes)) << "the cookie was lost with the connections";
}

}  // namespace
}  // namespace vcharvest::net
