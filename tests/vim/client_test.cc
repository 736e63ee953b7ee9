/*
 * Calls the client against a local recorder that answers with queued replies and keeps the
 * requests it received. A test queues its replies first, makes the calls, then checks two sides:
 * the result or error that came back, and the recorded method, headers and body. The fixture's
 * server and client are shared by the calls of one test, so cookies and the request list carry
 * over between them. Where a dropped connection would disturb the next call, a test builds its own
 * client on the same endpoint. Request bodies are compared as whole texts, so element order and
 * spacing count.
 */
#include "vim/client.h"
#include "vim/objects.h"

#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/recorder.h"
#include "support/soap.h"
#include "vim/internal/soap.h"

namespace vcharvest::vim {
namespace {

using testing::RecordedRequest;
using testing::Recorder;
using testing::RecorderReply;

// At namespace scope, so it is constructed before main starts the tests, and thus before a fixture
// builds its Client, and is destroyed after they end.
const net::CurlGlobal curl_global;

const MoRef kSessionManager{"SessionManager", "SessionManager"};
// Type and value differ in the case of their first letter, so a golden request shows which of the
// two went into the attribute and which into the text.
const MoRef kCollector{"PropertyCollector", "propertyCollector"};

using testing::SoapEnvelope;

// Content-Type is appended after the caller's own headers, so a caller that passed one too would
// send it twice. The other arguments are taken by value and moved into the reply.
RecorderReply Reply(int status, std::string body, std::vector<std::pair<std::string, std::string>> headers = {}) {
  RecorderReply reply;
  reply.status = status;
  reply.body = std::move(body);
  reply.headers = std::move(headers);
  reply.headers.emplace_back("Content-Type", "text/xml; charset=utf-8");
  return reply;
}

// The user name is escaped in the answer, so a test that reads back a&b has seen the reference
// decoded and not just the bytes copied.
const std::string kLoginAnswer = SoapEnvelope(
    "<LoginResponse xmlns=\"urn:vim25\"><returnval><key>52ab</key><userName>a&amp;b</userName></returnval>"
    "</LoginResponse>");

// googletest builds a new fixture for each test, so a test starts with an empty request list and a
// client that holds no cookie.
class ClientTest : public ::testing::Test {
 protected:
  std::string Endpoint() const { return server_.Url() + "/sdk"; }
  // EXPECT is used because googletest's ASSERT macros return without a value and so need a void
  // function. As the code runs on after a failed count, the empty case returns a default request
  // instead of calling front() on an empty vector, which is undefined.
  RecordedRequest OnlyRequest() const {
    std::vector<RecordedRequest> requests = server_.Requests();
    EXPECT_EQ(requests.size(), 1u);
    return requests.empty() ? RecordedRequest{} : requests.front();
  }

  // Must stay declared before client_: members are initialized in declaration order, and client_'s
  // initializer calls Endpoint(), which reads server_. Destruction runs the other way, so the
  // client goes before the server it talks to.
  Recorder server_;
  Client client_{Endpoint(), net::TransportOptions{}};
};

TEST_F(ClientTest, LoginIsOnePostWithTheSoapHeadersAndTheEscapedCredentials) {
  server_.QueueReply(Reply(200, kLoginAnswer));
  // The password holds <, >, a double quote, an apostrophe and &, so the expected body below shows
  // what becomes of each.
  Result<UserSession> session = Login(client_, kSessionManager, "a&b", "p@ss<w>rd\"'&", "en_US");
  ASSERT_TRUE(session.ok()) << session.error().message();
  EXPECT_EQ(session->key, "52ab");
  EXPECT_EQ(session->userName, "a&b");

  // Also checks that the login took a single request, with no probing request before it.
  const RecordedRequest request = OnlyRequest();
  EXPECT_EQ(request.method, "POST");
  EXPECT_EQ(request.target, "/sdk");
  EXPECT_EQ(request.Header("Content-Type"), "text/xml; charset=\"utf-8\"");
  EXPECT_EQ(request.Header("SOAPAction"), "urn:vim25/6.5");
  // The credentials travel in the body; no HTTP authentication header accompanies them.
  EXPECT_EQ(request.HeaderCount("Authorization"), 0u);
  // Of the password's special characters four become references and the apostrophe stays as it is,
  // which XML permits in element text: p@ss<w>rd"'& is sent as p@ss&lt;w&gt;rd&quot;'&amp;.
  EXPECT_EQ(request.body,
            "<?xml version=\"1.0\" encoding=\"UTF-8\"?>"
            "<soapenv:Envelope xmlns:soapenv=\"http://schemas.xmlsoap.org/soap/envelope/\" "
            "xmlns:xsd=\"http://www.w3.org/2001/XMLSchema\" "
            "xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\">"
            "<soapenv:Body xmlns=\"urn:vim25\"><Login><_this type=\"SessionManager\">SessionManager</_this>"
            "<userName>a&amp;b</userName><password>p@ss&lt;w&gt;rd&quot;'&amp;</password>"
            "<locale>en_US</locale></Login></soapenv:Body></soapenv:Envelope>");
}

TEST_F(ClientTest, TheSessionCookieIsSentBack) {
  // Replies are used in the order queued, so this one answers the login. The quotes belong to the
  // cookie's value and must come back with it, while Path and HttpOnly are instructions to the
  // client and must not.
  server_.QueueReply(Reply(200, kLoginAnswer, {{"Set-Cookie", "vmware_soap_session=\"abc\"; Path=/; HttpOnly"}}));
  server_.QueueReply(Reply(200, SoapEnvelope("<LogoutResponse xmlns=\"urn:vim25\"></LogoutResponse>")));
  ASSERT_TRUE(Login(client_, kSessionManager, "u", "p", "en_US").ok());
  Status logout = Logout(client_, kSessionManager);
  ASSERT_TRUE(logout.ok()) << logout.error().message();
  std::vector<RecordedRequest> requests = server_.Requests();
  ASSERT_EQ(requests.size(), 2u);
  // The first request shows that the cookie in the second came from the login's answer and was not
  // there from the start.
  EXPECT_EQ(requests[0].HeaderCount("Cookie"), 0u);
  EXPECT_EQ(requests[1].Header("Cookie"), "vmware_soap_session=\"abc\"");
}

TEST_F(ClientTest, FailuresBecomeTheirTextsAndKeepTheirParts) {
  // The members with defaults are the parts of the error that stay zero or empty unless a case
  // sets them. A case's fault_string also decides which fault code is expected.
  struct Case {
    const char* name;
    RecorderReply reply;
    ErrorKind kind;
    std::string want;
    int curl_code = 0;
    long http_status = 0;
    std::string fault_string;
  };
  RecorderReply silent;
  silent.close_without_answer = true;
  const std::string login_failure = "Cannot complete login due to an incorrect user name or password.";
  // The kind does not follow from the status alone: the 500 with a fault in its body is a SOAP
  // fault that still keeps its status 500, while the 404 and 503 are plain status errors. In the
  // last case the status was 200, so the error is one of decoding and http_status stays 0; its
  // byte 0 is where the unfinished tag begins, not where the input ends.
  const Case cases[] = {
      {"fault",
       Reply(500, SoapEnvelope("<soapenv:Fault><faultcode>ServerFaultCode</faultcode><faultstring>" + login_failure +
                         "</faultstring></soapenv:Fault>")),
       ErrorKind::kSoapFault, "ServerFaultCode: " + login_failure, 0, 500, login_failure},
      {"not found", Reply(404, "404 page not found\n"), ErrorKind::kHttpStatus, "404 Not Found", 0, 404, ""},
      {"service unavailable", Reply(503, ""), ErrorKind::kHttpStatus, "503 Service Unavailable", 0, 503, ""},
      // 52: CURLE_GOT_NOTHING
      {"no answer", silent, ErrorKind::kTransport, "Post \"" + Endpoint() + "\": Empty reply from server", 52, 0, ""},
      {"not XML", Reply(200, "<html"), ErrorKind::kDecode,
       "the answer is not XML: unexpected end of input in the tag <html> at byte 0", 0, 0, ""},
  };
  for (const Case& c : cases) {
    // Queued one at a time, right before the call that takes it, so a failing case leaves its
    // neighbours' replies in step.
    server_.QueueReply(c.reply);
    // A fresh connection each time: curl retries a request once on a reused connection that closed.
    Client client(Endpoint(), net::TransportOptions{});
    Result<UserSession> session = Login(client, kSessionManager, "u", "p", "en_US");
    ASSERT_FALSE(session.ok()) << c.name;
    EXPECT_EQ(session.error().kind(), c.kind) << c.name;
    EXPECT_EQ(session.error().message(), c.want) << c.name;
    const ErrorParts& parts = session.error().parts();
    EXPECT_EQ(parts.curl_code, c.curl_code) << c.name;
    EXPECT_EQ(parts.http_status, c.http_status) << c.name;
    EXPECT_EQ(parts.fault_string, c.fault_string) << c.name;
    // Just the first case has a fault string, so it alone expects a code; for the others this
    // checks that none is made up.
    EXPECT_EQ(parts.fault_code, c.fault_string.empty() ? "" : "ServerFaultCode") << c.name;
  }
}

// Call reads into the caller's buffer, keeping its capacity, and tells the bytes of the call.
TEST_F(ClientTest, CallKeepsTheBufferAndTellsItsBytes) {
  // The long answer comes first so that the buffer has to grow; the short one then has to fit into
  // the room already there.
  const std::string long_answer = SoapEnvelope("<QueryPerfResponse xmlns=\"urn:vim25\">" + std::string(100000, ' ') +
                                         "</QueryPerfResponse>");
  const std::string short_answer = SoapEnvelope("<QueryPerfResponse xmlns=\"urn:vim25\"></QueryPerfResponse>");
  server_.QueueReply(Reply(200, long_answer));
  server_.QueueReply(Reply(200, short_answer));
  std::string answer;
  CallBytes bytes;
  ASSERT_TRUE(client_.Call("<QueryPerf/>", answer, nullptr, &bytes).ok());
  EXPECT_EQ(answer, long_answer);
  // The request's count covers the whole envelope that Call puts around the given element, not
  // just the caller's text.
  EXPECT_EQ(bytes.request, Envelope("<QueryPerf/>").size());
  EXPECT_EQ(bytes.answer, long_answer.size());
  // Taken between the two calls. Had Call built a new string and moved it into the buffer, the
  // capacity after the short answer would be different.
  const std::size_t capacity = answer.capacity();
  ASSERT_TRUE(client_.Call("<QueryPerf/>", answer, nullptr, &bytes).ok());
  EXPECT_EQ(answer, short_answer);
  EXPECT_EQ(bytes.answer, short_answer.size());
  EXPECT_EQ(answer.capacity(), capacity);
  EXPECT_EQ(server_.Requests().back().body, Envelope("<QueryPerf/>"));
}

// A chunked answer announces no size: around the sizes where its buffer takes more room, and past that
// room, every byte arrives in order, also in a buffer that held a larger answer before.
TEST_F(ClientTest, CallReadsAnswersThatAnnounceNoSize) {
  // Writes HTTP chunked framing by hand: a size in hexadecimal, a line end, the bytes, a line end.
  // A body of 16000 bytes becomes chunks of 1b59, 1b59 and 7ce, that is 7001, 7001 and 1998 bytes.
  // As 7001 does not divide 128 KiB, chunk ends do not fall on that size.
  const auto chunked = [](const std::string& body) {
    std::string framed;
    constexpr std::size_t kChunk = 7001;
    for (std::size_t at = 0; at < body.size(); at += kChunk) {
      // substr stops at the end of the body, so the last chunk may be shorter and needs no case of
      // its own.
      const std::string chunk = body.substr(at, kChunk);
      char size[32];
      // 32 bytes are enough: a 64-bit size takes at most 16 hexadecimal digits, then the line end
      // and the terminating null.
      std::snprintf(size, sizeof size, "%zx\r\n", chunk.size());
      framed += size + chunk + "\r\n";
    }
    // The chunk of size zero ends the body. Without it the client could not tell a finished answer
    // from a cut one.
    return framed + "0\r\n\r\n";
  };
  // The filler counts upward, "0 1 2 3 4 " for 10 bytes, so a piece lost, doubled or moved changes
  // the text. A filler of one repeated character would hide a change of order. The resize may cut
  // the last number short, which does no harm.
  const auto answer_of = [](std::size_t bytes) {
    std::string filler;
    for (std::size_t i = 0; filler.size() < bytes; ++i) filler += std::to_string(i) + ' ';
    filler.resize(bytes);
    return SoapEnvelope("<QueryPerfResponse xmlns=\"urn:vim25\">" + filler + "</QueryPerfResponse>");
  };
  std::string answer;
  // The order matters: 200 comes after 17 MiB, so a small answer is read into a buffer that just
  // held a huge one, and leftovers of that would show. The sizes are those of the filler; the
  // envelope comes on top.
  for (const std::size_t bytes : {std::size_t{10}, std::size_t{128} << 10, (std::size_t{128} << 10) + 1,
                                  std::size_t{3} << 20, std::size_t{17} << 20, std::size_t{200}}) {
    const std::string body = answer_of(bytes);
    server_.QueueReply(Reply(200, chunked(body), {{"Transfer-Encoding", "chunked"}}));
    CallBytes call_bytes;
    ASSERT_TRUE(client_.Call("<QueryPerf/>", answer, nullptr, &call_bytes).ok()) << bytes;
    EXPECT_EQ(answer.size(), body.size()) << bytes;
    // Compared inside EXPECT_TRUE because EXPECT_EQ would print both texts on a mismatch, up to 17
    // MiB each.
    EXPECT_TRUE(answer == body) << bytes;
    // The count is of the decoded body, without the chunk sizes and line ends.
    EXPECT_EQ(call_bytes.answer, body.size()) << bytes;
  }
}

// A reader of its own gets the body of a 200 answer as it arrives, and nothing of another status's answer,
// whose fault is the error.
TEST_F(ClientTest, AReaderGetsOnlySuccessfulAnswers) {
  // Records both callbacks, so the test can tell a reader that got an empty body from one that was
  // not called. Each piece is copied by the append, and true is returned whatever the piece is.
  class Collecting final : public net::BodySink {
   public:
    bool Consume(std::string_view piece) override {
      body.append(piece);
      return true;
    }
    void Begins(long status) override { statuses.push_back(status); }
    std::string body;
    std::vector<long> statuses;
  };
  const std::string ok = SoapEnvelope("<QueryPerfResponse xmlns=\"urn:vim25\">" + std::string(50000, ' ') +
                                      "</QueryPerfResponse>");
  const std::string fault = SoapEnvelope(
      "<soapenv:Fault><faultcode>ServerFaultCode</faultcode><faultstring>no</faultstring></soapenv:Fault>");
  server_.QueueReply(Reply(200, ok));
  server_.QueueReply(Reply(500, fault));
  Collecting first;
  Collecting second;
  CallBytes bytes;
  ASSERT_TRUE(client_.Call("<QueryPerf/>", first, nullptr, &bytes).ok());
  EXPECT_EQ(first.body, ok);
  // Begins came once, with the status, however many pieces the body arrived in.
  EXPECT_EQ(first.statuses, std::vector<long>{200});
  EXPECT_EQ(bytes.answer, ok.size());
  const Status failed = client_.Call("<QueryPerf/>", second, nullptr, &bytes);
  ASSERT_FALSE(failed.ok());
  EXPECT_EQ(failed.error().message(), "ServerFaultCode: no");
  EXPECT_EQ(second.body, "");
  EXPECT_TRUE(second.statuses.empty());
  // The fault's bytes are counted although the reader saw none of them.
  EXPECT_EQ(bytes.answer, fault.size());
}

// A failed call leaves what arrived of its answer in the buffer.
TEST_F(ClientTest, CallFailuresKeepWhatArrived) {
  // One buffer serves the three cases in turn. The first leaves a fault's text in it, so the empty
  // answer after it also shows that a call clears what an earlier one left.
  std::string answer;
  const std::string refused = "XML document element count exceeds configured maximum 500000";
  RecorderReply silent;
  silent.close_without_answer = true;
  struct Case {
    RecorderReply reply;
    std::string want;
    std::string fault_string;
  };
  const Case cases[] = {
      {Reply(500, SoapEnvelope("<soapenv:Fault><faultcode>ServerFaultCode</faultcode><faultstring>" + refused +
                         "</faultstring></soapenv:Fault>")),
       "ServerFaultCode: " + refused, refused},
      {Reply(503, ""), "503 Service Unavailable", ""},
      {silent, "Post \"" + Endpoint() + "\": Empty reply from server", ""},
  };
  for (const Case& c : cases) {
    server_.QueueReply(c.reply);
    Client client(Endpoint(), net::TransportOptions{});
    Status status = client.Call("<QueryPerf/>", answer);
    ASSERT_FALSE(status.ok()) << c.want;
    EXPECT_EQ(status.error().message(), c.want);
    // For the fault this is the whole raw answer, so a caller can still look at it beside the
    // decoded error. For the connection that closed it is the empty body of the silent reply.
    EXPECT_EQ(answer, c.reply.body) << "what arrived stays in the buffer";
    EXPECT_EQ(status.error().parts().fault_string, c.fault_string) << c.want;
  }
}

TEST_F(ClientTest, ARefusedTextSendsNothing) {
  // The length is given because a string made from the literal alone would end at the null
  // character and hold just "p". XML 1.0 has no way to write that character, not even as a
  // reference, so the login has to fail before anything is sent.
  Result<UserSession> session = Login(client_, kSessionManager, "u", std::string("p\0w", 3), "en_US");
  ASSERT_FALSE(session.ok());
  EXPECT_EQ(session.error().message(), "the password holds a character that XML 1.0 cannot carry");
  EXPECT_TRUE(server_.Requests().empty());
}

TEST_F(ClientTest, TransportFailureNamesMethodAndUrl) {
  // A port that just stopped listening: nothing answers there.
  std::string endpoint;
  {
    // The inner block destroys the recorder before the client is used; its address has to be
    // copied out while it still lives.
    Recorder gone;
    endpoint = gone.Url() + "/sdk";
  }
  Client client(endpoint, net::TransportOptions{});
  Result<ServiceContent> content = RetrieveServiceContent(client);
  ASSERT_FALSE(content.ok());
  EXPECT_EQ(content.error().kind(), ErrorKind::kTransport);
  const std::string prefix = "Post \"" + endpoint + "\": ";
  // Just the part before curl's own reason is pinned. The size check after it makes sure that some
  // reason follows.
  EXPECT_EQ(content.error().message().substr(0, prefix.size()), prefix);
  EXPECT_GT(content.error().message().size(), prefix.size());
}

// Drops the value and keeps the outcome, so retrievals with different result types fit the one
// function type that the cases below store.
template <typename T>
Status StatusOf(const Result<T>& result) {
  if (result.ok()) return {};
  return result.error();
}

constexpr std::string_view kLightPaths[] = {"summary.config", "summary.runtime.host"};
constexpr std::string_view kPoolPaths[] = {"name", "vm", "config.cpuAllocation.limit"};
constexpr std::string_view kMeasured[] = {"VirtualMachine", "HostSystem"};

// The retrievals' requests as golden texts: RetrievePropertiesEx with the types and paths, one object spec
// per view, traversing it; no object is named.
TEST_F(ClientTest, RetrievalRequests) {
  // The two values differ in their last digit and are equally long. The one-view case depends on
  // that when it cuts object_sets in half.
  const std::vector<MoRef> views = {{"ContainerView", "session[1]v1"}, {"ContainerView", "session[1]v2"}};
  std::string object_sets;
  for (const MoRef& view : views) {
    // The outer skip leaves the view itself out of the answer, and the traversal follows its path
    // "view" to the objects it holds. The inner skip is false, so those objects are reported.
    object_sets += "<objectSet><obj type=\"ContainerView\">" + view.value +
                   "</obj><skip>true</skip><selectSet xsi:type=\"TraversalSpec\"><type>ContainerView</type>"
                   "<path>view</path><skip>false</skip></selectSet></objectSet>";
  }
  struct Case {
    const char* name;
    // Takes the client as an argument and runs later, inside the loop, after its reply has been
    // queued.
    std::function<Status(Client&)> call;
    std::string want;
  };
  // Each expected text starts just inside <specSet> and closes that element itself, since the
  // options follow it. The loop adds the opening part that the cases share.
  const Case cases[] = {
      {"names of the measured types",
       [&](Client& c) { return StatusOf(RetrieveNames(c, kCollector, views, kMeasured, 500)); },
       "<propSet><type>VirtualMachine</type><pathSet>name</pathSet></propSet>"
       "<propSet><type>HostSystem</type><pathSet>name</pathSet></propSet>" +
           object_sets + "</specSet><options><maxObjects>500</maxObjects></options>"},
      {"nested paths",
       [&](Client& c) {
         // The rules go along with the paths but add nothing to the request: just the two paths
         // listed are asked for, in their order.
         return StatusOf(RetrieveObjects(c, kCollector, views, "VirtualMachine", {kLightPaths, &kVirtualMachineRules}, 100));
       },
       "<propSet><type>VirtualMachine</type><pathSet>summary.config</pathSet><pathSet>summary.runtime.host</pathSet>"
       "</propSet>" +
           object_sets + "</specSet><options><maxObjects>100</maxObjects></options>"},
      {"paths in order, one view",
       [&](Client& c) {
         // A span over the first view, not a copy. The expected text takes the first half of
         // object_sets, which is exactly that view's element because both have the same length.
         return StatusOf(RetrieveObjects(c, kCollector, std::span(views).first(1), "ResourcePool",
                                         {kPoolPaths, &kResourcePoolRules}, 1));
       },
       "<propSet><type>ResourcePool</type><pathSet>name</pathSet><pathSet>vm</pathSet>"
       "<pathSet>config.cpuAllocation.limit</pathSet></propSet>" +
           object_sets.substr(0, object_sets.size() / 2) + "</specSet><options><maxObjects>1</maxObjects></options>"},
  };
  for (const Case& c : cases) {
    // An answer without a returnval holds no objects and nothing to continue from, so a retrieval
    // is complete after this one reply.
    server_.QueueReply(Reply(
        200, SoapEnvelope("<RetrievePropertiesExResponse xmlns=\"urn:vim25\"></RetrievePropertiesExResponse>")));
    // The recorder keeps the requests of the earlier cases, so the count is compared with what was
    // there before this call.
    const std::size_t before = server_.Requests().size();
    Status status = c.call(client_);
    ASSERT_TRUE(status.ok()) << c.name << ": " << status.error().message();
    std::vector<RecordedRequest> requests = server_.Requests();
    ASSERT_EQ(requests.size(), before + 1) << c.name;
    EXPECT_EQ(requests.back().body,
              Envelope("<RetrievePropertiesEx><_this type=\"PropertyCollector\">propertyCollector</_this><specSet>" +
                       c.want + "</RetrievePropertiesEx>"))
        << c.name;
  }

  server_.QueueReply(
      Reply(200, SoapEnvelope("<RetrievePropertiesResponse xmlns=\"urn:vim25\"></RetrievePropertiesResponse>")));
  // Here the object is named directly: its skip is false, there is no traversal, and <all> stands
  // in place of a list of paths. The older method RetrieveProperties carries it, without options.
  ASSERT_TRUE(RetrieveAllProperties(client_, kCollector, {"ViewManager", "ViewManager"}).ok());
  EXPECT_EQ(server_.Requests().back().body,
            Envelope("<RetrieveProperties><_this type=\"PropertyCollector\">propertyCollector</_this><specSet>"
                     "<propSet><type>ViewManager</type><all>true</all></propSet>"
                     "<objectSet><obj type=\"ViewManager\">ViewManager</obj><skip>false</skip></objectSet>"
                     "</specSet></RetrieveProperties>"));
}

TEST_F(ClientTest, PerformanceManagerRetrieval) {
  // The counter has three elements called key: its own, 6, and those inside nameInfo and
  // groupInfo. A decoder that took a nested one for the counter's would fail on "usage" or "cpu".
  server_.QueueReply(Reply(
      200, SoapEnvelope("<RetrievePropertiesResponse xmlns=\"urn:vim25\"><returnval><obj type=\"PerformanceManager\">PerfMgr"
                  "</obj><propSet><name>perfCounter</name><val xsi:type=\"ArrayOfPerfCounterInfo\"><PerfCounterInfo>"
                  "<key>6</key><nameInfo><key>usage</key></nameInfo><groupInfo><key>cpu</key></groupInfo>"
                  "<rollupType>average</rollupType></PerfCounterInfo></val></propSet></returnval>"
                  "</RetrievePropertiesResponse>")));
  Result<std::vector<PerfCounterInfo>> counters =
      RetrievePerfCounters(client_, kCollector, {"PerformanceManager", "PerfMgr"});
  ASSERT_TRUE(counters.ok()) << counters.error().message();
  ASSERT_EQ(counters->size(), 1u);
  EXPECT_EQ((*counters)[0].key, 6);
  EXPECT_EQ(OnlyRequest().body,
            Envelope("<RetrieveProperties><_this type=\"PropertyCollector\">propertyCollector</_this><specSet>"
                     "<propSet><type>PerformanceManager</type><pathSet>perfCounter</pathSet></propSet>"
                     "<objectSet><obj type=\"PerformanceManager\">PerfMgr</obj><skip>false</skip></objectSet>"
                     "</specSet></RetrieveProperties>"));
}

}  // namespace
}  // namespace vcharvest::vim
