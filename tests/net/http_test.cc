#include "net/http.h"

#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "support/loopback.h"
#include "support/process.h"
#include "support/recorder.h"
#include "support/scripted_server.h"
#include "support/tls_server.h"

namespace vcharvest::net {
namespace {

using ::testing::MatchesRegex;
using testing::RefusingPort;
using testing::ScriptedServer;
using testing::TlsServer;

std::string Answer(const std::string& status_line, const std::string& body, const std::string& extra = "") {
  return "HTTP/1.1 " + status_line + "\r\nContent-Length: " + std::to_string(body.size()) + "\r\n" + extra +
         "\r\n" + body;
}

TransportOptions Options(std::string user_agent, bool use_environment_proxy = false) {
  TransportOptions options;
  options.user_agent = std::move(user_agent);
  options.use_environment_proxy = use_environment_proxy;
  return options;
}

TransportOptions VsphereLimits() {
  TransportOptions options;
  options.connect_timeout_ms = 30000;
  options.tls_handshake_timeout_ms = 10000;
  return options;
}

HttpRequest Get(std::string url) {
  HttpRequest request;
  request.method = "GET";
  request.url = std::move(url);
  return request;
}

TEST(HttpClient, PostSendsExactlyTheGivenHeadersAndBody) {
  ScriptedServer server(ScriptedServer::Always(Answer("204 No Content", "")));
  HttpClient client(Options("InfluxDBClient"));
  HttpRequest request;
  request.url = server.Url("/write?consistency=&db=vc&precision=s&rp=");
  request.headers = {{"Content-Type", ""}, {"Authorization", "Basic dTpw"}};
  request.body = "cpu,host=a usage=1i 1700000000\n";
  auto response = client.Send(request);
  ASSERT_TRUE(response.ok()) << response.error().message();
  ASSERT_EQ(server.requests().size(), 1u);
  EXPECT_EQ(server.requests()[0].bytes,
            "POST /write?consistency=&db=vc&precision=s&rp= HTTP/1.1\r\n"
            "Host: 127.0.0.1:" + std::to_string(server.port()) + "\r\n"
            "User-Agent: InfluxDBClient\r\n"
            "Accept: */*\r\n"
            "Content-Type:\r\n"
            "Authorization: Basic dTpw\r\n"
            "Content-Length: 31\r\n"
            "\r\n"
            "cpu,host=a usage=1i 1700000000\n");
}

TEST(HttpClient, PostWithoutContentTypeOrBodyAddsNeitherUserAgentNorFormType) {
  ScriptedServer server(ScriptedServer::Always(Answer("204 No Content", "")));
  HttpClient client(TransportOptions{});
  HttpRequest request;
  request.url = server.Url("/write");
  auto response = client.Send(request);
  ASSERT_TRUE(response.ok()) << response.error().message();
  ASSERT_EQ(server.requests().size(), 1u);
  EXPECT_EQ(server.requests()[0].bytes, "POST /write HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(server.port()) +
                                            "\r\nAccept: */*\r\nContent-Length: 0\r\n\r\n");
}

TEST(HttpClient, LargeBodyGoesWholeWithoutExpectOrChunks) {
  ScriptedServer server(ScriptedServer::Always(Answer("200 OK", "")));
  HttpClient client(TransportOptions{});
  std::string body(3 << 20, 'x');
  HttpRequest request;
  request.url = server.Url("/sdk");
  request.headers = {{"Content-Type", "text/xml; charset=\"utf-8\""}, {"SOAPAction", "urn:vim25/6.5"}};
  request.body = body;
  auto response = client.Send(request);
  ASSERT_TRUE(response.ok()) << response.error().message();
  ASSERT_EQ(server.requests().size(), 1u);
  std::string bytes = server.requests()[0].bytes;
  std::string head = bytes.substr(0, bytes.find("\r\n\r\n") + 4);
  EXPECT_EQ(head, "POST /sdk HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(server.port()) +
                      "\r\nAccept: */*\r\nContent-Type: text/xml; charset=\"utf-8\"\r\nSOAPAction: urn:vim25/6.5\r\n"
                      "Content-Length: 3145728\r\n\r\n");
  EXPECT_EQ(bytes.substr(head.size()), body);
}

// A caller starts its next request once the body of the one before is on its way (body_sent): set while
// the answer is still awaited, and never for a request that could not be sent.
TEST(HttpClient, BodySentIsSetOnceTheWholeBodyIsOnItsWay) {
  testing::Recorder silent;
  testing::RecorderReply hang;
  hang.hang = true;
  silent.SetReply(hang);
  HttpClient client(TransportOptions{});
  const std::string body(3 << 20, 'x');
  std::atomic<bool> sent{false};
  AbortSignal give_up;
  HttpRequest request;
  request.url = silent.Url() + "/write";
  request.body = body;
  request.body_sent = &sent;
  request.abort = &give_up;
  std::atomic<bool> answered{false};
  std::thread sending([&] {
    (void)client.Send(request);
    answered = true;
  });
  // Generous: only a hang fails this.
  for (int waited = 0; !sent && waited < 30000; waited += 10) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_TRUE(sent);
  EXPECT_FALSE(answered);
  ASSERT_TRUE(silent.WaitForRequests(1, std::chrono::seconds(30)));
  EXPECT_EQ(silent.Requests()[0].body.size(), body.size());
  give_up.Abort();
  sending.join();

  RefusingPort refusing;
  std::atomic<bool> never{false};
  HttpRequest refused;
  refused.url = "http://127.0.0.1:" + std::to_string(refusing.port()) + "/write";
  refused.body = body;
  refused.body_sent = &never;
  EXPECT_FALSE(client.Send(refused).ok());
  EXPECT_FALSE(never);
}

TEST(HttpClient, ReadsStatusLineAndBody) {
  struct Case {
    std::string answer;
    long status;
    std::string status_line;
    std::string body;
  };
  const Case cases[] = {
      {Answer("302 Found", "moved", "Location: /elsewhere\r\n"), 302, "302 Found", "moved"},
      {Answer("200 OK", "<ok/>"), 200, "200 OK", "<ok/>"},
      {Answer("204 No Content", ""), 204, "204 No Content", ""},
      {Answer("404 Not Found", "no such page"), 404, "404 Not Found", "no such page"},
      {Answer("500 Internal Server Error", "<fault/>"), 500, "500 Internal Server Error", "<fault/>"},
      {"HTTP/1.1 100 Continue\r\n\r\n" + Answer("201 Created", "made"), 201, "201 Created", "made"},
  };
  for (const Case& row : cases) {
    ScriptedServer server(ScriptedServer::Always(row.answer));
    HttpClient client(TransportOptions{});
    auto response = client.Send(Get(server.Url("/")));
    ASSERT_TRUE(response.ok()) << row.status_line << ": " << response.error().message();
    EXPECT_EQ(response->status, row.status) << row.status_line;
    EXPECT_EQ(response->status_line, row.status_line);
    EXPECT_EQ(response->body, row.body) << row.status_line;
    EXPECT_EQ(server.requests().size(), 1u) << row.status_line << ": a redirect was followed";
  }
}

// The cookie a request to /login sets; the server answers every request and records it.
class CookieTest : public ::testing::Test {
 protected:
  static void Respond(ScriptedServer::Exchange& exchange) {
    bool login = exchange.request().starts_with("GET /login ");
    exchange.Send(Answer("200 OK", "", login ? "Set-Cookie: session=abc123; Path=/; HttpOnly\r\n" : ""));
  }

  // Whether the request with this index carried the cookie.
  bool CarriedCookie(std::size_t index) const {
    return server_.requests().at(index).bytes.find("\r\nCookie: session=abc123\r\n") != std::string::npos;
  }
  int ConnectionOf(std::size_t index) const { return server_.requests().at(index).connection; }

  void Send(HttpClient& client, const std::string& path) {
    auto response = client.Send(Get(server_.Url(path)));
    ASSERT_TRUE(response.ok()) << response.error().message();
  }

  ScriptedServer server_{&Respond};
};

TEST_F(CookieTest, SentBackByTheSameClientOnlyAndKeptAcrossClosingIdleConnections) {
  HttpClient first(TransportOptions{});
  HttpClient second(TransportOptions{});
  Send(first, "/login");
  Send(first, "/work");
  Send(second, "/work");
  first.CloseIdleConnections();
  Send(first, "/work");

  EXPECT_FALSE(CarriedCookie(0));
  EXPECT_TRUE(CarriedCookie(1));
  EXPECT_FALSE(CarriedCookie(2)) << "a cookie leaked to another client";
  EXPECT_TRUE(CarriedCookie(3)) << "the cookie was lost with the connections";
  EXPECT_EQ(ConnectionOf(1), ConnectionOf(0)) << "the idle connection was not reused";
  EXPECT_NE(ConnectionOf(2), ConnectionOf(0));
  EXPECT_NE(ConnectionOf(3), ConnectionOf(0)) << "the idle connection was not closed";
  EXPECT_NE(ConnectionOf(3), ConnectionOf(2));
}

TEST_F(CookieTest, ExportedCookieCarriesTheSessionToAnotherClient) {
  HttpClient first(TransportOptions{});
  Send(first, "/login");
  Result<std::vector<Cookie>> cookies = first.Cookies();
  ASSERT_TRUE(cookies.ok()) << cookies.error().message();
  ASSERT_EQ(cookies->size(), 1u);
  const Cookie& cookie = cookies->front();
  EXPECT_EQ(cookie.domain, "127.0.0.1");
  EXPECT_EQ(cookie.path, "/");
  EXPECT_EQ(cookie.name, "session");
  EXPECT_EQ(cookie.value, "abc123");
  EXPECT_TRUE(cookie.http_only);
  EXPECT_FALSE(cookie.secure);

  HttpClient second(TransportOptions{});
  Result<std::vector<Cookie>> none = second.Cookies();
  ASSERT_TRUE(none.ok());
  EXPECT_TRUE(none->empty());
  ASSERT_TRUE(second.SetCookie(cookie).ok());
  Send(second, "/work");
  EXPECT_TRUE(CarriedCookie(1));
  // Set again with another value: replaced, not added.
  Cookie other = cookie;
  other.value = "def456";
  ASSERT_TRUE(second.SetCookie(other).ok());
  Result<std::vector<Cookie>> replaced = second.Cookies();
  ASSERT_TRUE(replaced.ok());
  EXPECT_EQ(*replaced, std::vector<Cookie>{other});
  // A cookie for another host is not sent.
  HttpClient third(TransportOptions{});
  Cookie elsewhere = cookie;
  elsewhere.domain = "vc.example.org";
  ASSERT_TRUE(third.SetCookie(elsewhere).ok());
  Send(third, "/work");
  EXPECT_FALSE(CarriedCookie(2));
}

TEST(HttpClient, RefusesCookieFieldsThatCannotBeStored) {
  struct Case {
    const char* what;
    Cookie cookie;
    const char* want;
  } cases[] = {
      {"tab in the value", {"h", "/", false, false, "n", "a\tb"}, "the cookie's value cannot be stored"},
      {"line break in the value", {"h", "/", false, false, "n", "a\nSet-Cookie: x=y"}, "the cookie's value cannot be stored"},
      {"empty name", {"h", "/", false, false, "", "v"}, "the cookie's name cannot be stored"},
      {"empty domain", {"", "/", false, false, "n", "v"}, "the cookie's domain cannot be stored"},
      {"a domain that reads as a comment", {"#h", "/", false, false, "n", "v"}, "the cookie's domain cannot be stored"},
      {"relative path", {"h", "x", false, false, "n", "v"}, "the cookie's path cannot be stored"},
  };
  for (const Case& c : cases) {
    HttpClient client(TransportOptions{});
    Status status = client.SetCookie(c.cookie);
    ASSERT_FALSE(status.ok()) << c.what;
    EXPECT_EQ(status.error().kind(), ErrorKind::kInvalid) << c.what;
    EXPECT_EQ(status.error().message(), c.want) << c.what;
    Result<std::vector<Cookie>> cookies = client.Cookies();
    ASSERT_TRUE(cookies.ok());
    EXPECT_TRUE(cookies->empty()) << c.what;
  }
}

TEST(HttpClient, RefusedConnectionIsATransportErrorWithTheNetworkCause) {
  RefusingPort refusing;
  const int port = refusing.port();
  HttpClient client(VsphereLimits());
  auto response = client.Send(Get("http://127.0.0.1:" + std::to_string(port) + "/sdk"));
  ASSERT_FALSE(response.ok());
  EXPECT_EQ(response.error().kind(), ErrorKind::kTransport);
  EXPECT_THAT(response.error().message(),
              MatchesRegex("Failed to connect to 127\\.0\\.0\\.1 port " + std::to_string(port) +
                           " after [0-9]+ ms: Couldn't connect to server"));
}

TEST(HttpClient, RefusesCredentialsInTheUrlAndBadMethodsOrHeaders) {
  ScriptedServer server(ScriptedServer::Always(Answer("200 OK", "")));
  HttpClient client(TransportOptions{});
  auto with_user = client.Send(Get("http://user:secret@127.0.0.1:" + std::to_string(server.port()) + "/"));
  ASSERT_FALSE(with_user.ok());
  EXPECT_EQ(with_user.error().kind(), ErrorKind::kTransport);
  EXPECT_EQ(with_user.error().message(), "Login denied");

  const HttpHeader bad_headers[] = {{"X-Injected", "a\r\nHost: elsewhere"}, {"", "v"}, {"Bad Name", "v"},
                                    {"Name:", "v"}};
  for (const HttpHeader& header : bad_headers) {
    HttpRequest request = Get(server.Url("/"));
    request.headers = {header};
    auto response = client.Send(request);
    ASSERT_FALSE(response.ok()) << header.name;
    EXPECT_EQ(response.error().kind(), ErrorKind::kInvalid) << header.name;
    EXPECT_EQ(response.error().message(), "invalid HTTP header name or value") << header.name;
  }
  for (const char* method : {"", "GET / HTTP/1.0\r\nX:", "post"}) {
    HttpRequest request = Get(server.Url("/"));
    request.method = method;
    auto response = client.Send(request);
    ASSERT_FALSE(response.ok()) << method;
    EXPECT_EQ(response.error().kind(), ErrorKind::kInvalid) << method;
    EXPECT_EQ(response.error().message(), "invalid HTTP method") << method;
  }
  EXPECT_TRUE(server.requests().empty());
}

TEST(HttpClient, RefusesAUrlWithoutAHostBeforeLookingAnythingUp) {
  HttpClient client(TransportOptions{});
  for (const char* url : {"https:///sdk", "http://:8086/write", "http:///write?db=x"}) {
    auto response = client.Send(Get(url));
    ASSERT_FALSE(response.ok()) << url;
    EXPECT_EQ(response.error().kind(), ErrorKind::kTransport) << url;
    EXPECT_EQ(response.error().message(), "no host in the URL") << url;
  }
}

class CollectingSink : public BodySink {
 public:
  enum Mode { kAccept, kRefuse, kThrow };
  explicit CollectingSink(Mode mode) : mode_(mode) {}
  bool Consume(std::string_view piece) override {
    received += piece;
    ++pieces;
    if (mode_ == kThrow) throw std::runtime_error("disk full");
    return mode_ == kAccept;
  }
  std::string received;
  int pieces = 0;

 private:
  Mode mode_;
};

TEST(HttpClient, SinkReceivesTheBodyInPieces) {
  std::string body;
  for (int i = 0; body.size() < (1 << 20); ++i) body += std::to_string(i) + ",";
  ScriptedServer server(ScriptedServer::Always(Answer("200 OK", body)));
  HttpClient client(TransportOptions{});
  CollectingSink sink(CollectingSink::kAccept);
  auto response = client.Send(Get(server.Url("/")), sink);
  ASSERT_TRUE(response.ok()) << response.error().message();
  EXPECT_EQ(response->status, 200);
  EXPECT_EQ(response->body, "");
  EXPECT_EQ(sink.received, body);
  EXPECT_GT(sink.pieces, 1);
}

TEST(HttpClient, SinkRefusingOrFailingOnAPieceAbortsTheTransfer) {
  ScriptedServer server(ScriptedServer::Always(Answer("200 OK", std::string(100000, 'y'))));
  HttpClient client(TransportOptions{});
  struct Case {
    CollectingSink::Mode mode;
    const char* error;
  };
  const Case cases[] = {
      {CollectingSink::kRefuse, "the response body was refused by its reader"},
      {CollectingSink::kThrow, "reading the response body failed: disk full"},
  };
  for (const Case& row : cases) {
    CollectingSink sink(row.mode);
    auto response = client.Send(Get(server.Url("/")), sink);
    ASSERT_FALSE(response.ok()) << row.error;
    EXPECT_EQ(response.error().kind(), ErrorKind::kTransport);
    EXPECT_EQ(response.error().message(), row.error);
    EXPECT_EQ(sink.pieces, 1) << row.error;
  }
  // The aborted transfers leave the client usable.
  auto after = client.Send(Get(server.Url("/")));
  ASSERT_TRUE(after.ok()) << after.error().message();
  EXPECT_EQ(after->body.size(), 100000u);
}

// Requests sent from a child process whose environment names a dead proxy for every scheme, so that this
// process's environment stays as it is. The child is a fresh run of the test up to the request (gtest's
// threadsafe death-test style), with a server and a dead port of its own: a mere fork of this process could
// inherit a lock that one of its server threads held at that moment, and hang.
class ProxyTest : public ::testing::Test {
 protected:
  void SetUp() override { GTEST_FLAG_SET(death_test_style, "threadsafe"); }

  // Expects the body of the answer, or "error: " and the error's text, to match `wanted` (a regular
  // expression in which "<dead>" stands for the dead proxy's port). The child prints what it got.
  void ExpectThroughTheEnvironment(const std::string& url, bool use_environment_proxy,
                                   const std::string& wanted) const {
    EXPECT_EXIT(
        {
          const std::string port = std::to_string(dead_.port());
          unsetenv("no_proxy");
          unsetenv("NO_PROXY");
          for (const char* name : {"http_proxy", "HTTPS_PROXY", "https_proxy", "ALL_PROXY", "all_proxy"}) {
            setenv(name, ("http://127.0.0.1:" + port).c_str(), 1);
          }
          HttpClient client(Options("", use_environment_proxy));
          auto response = client.Send(Get(url));
          const std::string got = response.ok() ? response->body : "error: " + response.error().message();
          std::string pattern = wanted;
          if (const std::size_t at = pattern.find("<dead>"); at != std::string::npos) pattern.replace(at, 6, port);
          std::fprintf(stderr, "got: %s\n", got.c_str());
          std::_Exit(::testing::Matches(MatchesRegex(pattern))(got) ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
  }

  RefusingPort dead_;
  ScriptedServer server_{ScriptedServer::Always(Answer("200 OK", "direct"))};
};

TEST_F(ProxyTest, EnvironmentProxyIsIgnoredWhenNotWanted) {
  ExpectThroughTheEnvironment(server_.Url("/"), false, "direct");
}

TEST_F(ProxyTest, LoopbackIsReachedDirectlyEvenWithTheEnvironmentProxy) {
  ExpectThroughTheEnvironment(server_.Url("/"), true, "direct");
}

TEST_F(ProxyTest, EnvironmentProxyIsUsedWhenWanted) {
  // The name is never resolved: the request goes to the (dead) proxy on 127.0.0.1.
  ExpectThroughTheEnvironment("http://vc.invalid/sdk", true,
                              "error: Failed to connect to 127\\.0\\.0\\.1 port <dead> after [0-9]+ ms: "
                              "Couldn't connect to server");
}

// A transfer that finds no descriptor left says so in the system's words, whichever of its steps went without
// one: the multi handle's wake-up pipe, the socket, or the trusted authorities' file read for the handshake
// (which libcurl calls "error setting certificate file"). Run in a fresh run of the test, as ProxyTest's are,
// whose limit on open files is lowered and then used up.
TEST(DescriptorLimit, ATransferWithoutDescriptorsSaysSo) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  ScriptedServer server(ScriptedServer::Always(Answer("200 OK", "unused")));
  const testing::TempDir dir;
  const std::string authorities = dir.Write("ca.pem", "never read").string();
  for (const int left : {0, 1, 2, 3}) {
    SCOPED_TRACE(std::to_string(left) + " descriptors left");
    EXPECT_EXIT(
        {
          TransportOptions options;
          options.authorities.file = authorities;
          HttpClient client(options);
          rlimit limit{};
          getrlimit(RLIMIT_NOFILE, &limit);
          limit.rlim_cur = std::min<rlim_t>(limit.rlim_max, 256);
          setrlimit(RLIMIT_NOFILE, &limit);
          std::vector<int> taken;
          for (int fd = open("/dev/null", O_RDONLY); fd >= 0; fd = open("/dev/null", O_RDONLY)) taken.push_back(fd);
          for (int i = 0; i < left && !taken.empty(); ++i) {
            close(taken.back());
            taken.pop_back();
          }
          auto response = client.Send(Get("https://127.0.0.1:" + std::to_string(server.port()) + "/"));
          const std::string got = response.ok() ? "an answer" : response.error().message();
          std::fprintf(stderr, "got: %s\n", got.c_str());
          std::_Exit(got == "Too many open files" ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
  }
}

// A throwaway authority with two server certificates: one for 127.0.0.1, one for another host name.
class TlsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Openssl({"req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", Path("ca.key"), "-out", Path("ca.pem"),
             "-days", "2", "-subj", "/CN=vcharvest test authority"});
    Issue("local", "subjectAltName=IP:127.0.0.1");
    Issue("other", "subjectAltName=DNS:other.invalid");
  }

  std::string Path(const std::string& name) const { return (dir_.path() / name).string(); }

  void Openssl(const std::vector<std::string>& args) {
    auto result = vcharvest::testing::RunProcess("/usr/bin/openssl", args);
    ASSERT_EQ(result.exit_status, 0) << result.err;
  }

  void Issue(const std::string& name, const std::string& alt_name) {
    dir_.Write(name + ".ext", alt_name + "\n");
    Openssl({"req", "-newkey", "rsa:2048", "-nodes", "-keyout", Path(name + ".key"), "-out", Path(name + ".csr"),
             "-subj", "/CN=" + name});
    Openssl({"x509", "-req", "-in", Path(name + ".csr"), "-CA", Path("ca.pem"), "-CAkey", Path("ca.key"),
             "-CAcreateserial", "-out", Path(name + ".pem"), "-days", "2", "-extfile", Path(name + ".ext")});
  }

  // A request to a server with the certificate `name`, trusting `authorities`.
  Result<HttpResponse> Fetch(const std::string& name, TrustedAuthorities authorities = {}) {
    TlsServer server(Path(name + ".pem"), Path(name + ".key"));
    TransportOptions options = VsphereLimits();
    options.authorities = std::move(authorities);
    HttpClient client(std::move(options));
    return client.Send(Get(server.Url()));
  }

  vcharvest::testing::TempDir dir_;
};

TEST_F(TlsTest, TrustsTheAuthorityOfABundle) {
  auto response = Fetch("local", {.file = Path("ca.pem")});
  ASSERT_TRUE(response.ok()) << response.error().message();
  EXPECT_EQ(response->status, 200);
  EXPECT_EQ(response->status_line, "200 ok");
}

TEST_F(TlsTest, TrustsTheAuthoritiesInAFolder) {
  std::filesystem::create_directory(Path("authorities"));
  std::filesystem::copy_file(Path("ca.pem"), Path("authorities/ca.pem"));
  Openssl({"rehash", Path("authorities")});
  auto response = Fetch("local", {.folder = Path("authorities")});
  ASSERT_TRUE(response.ok()) << response.error().message();
  EXPECT_EQ(response->status, 200);
}

TEST_F(TlsTest, RefusesAnUnknownAuthority) {
  auto response = Fetch("local");
  ASSERT_FALSE(response.ok());
  EXPECT_EQ(response.error().kind(), ErrorKind::kTransport);
  EXPECT_EQ(response.error().message(), "SSL certificate problem: unable to get local issuer certificate");
}

TEST_F(TlsTest, RefusesACertificateForAnotherHost) {
  auto response = Fetch("other", {.file = Path("ca.pem")});
  ASSERT_FALSE(response.ok());
  EXPECT_EQ(response.error().kind(), ErrorKind::kTransport);
  EXPECT_EQ(response.error().message(), "SSL: no alternative certificate subject name matches target host name '127.0.0.1'");
}

}  // namespace
}  // namespace vcharvest::net
