// The write request on the wire and the outcomes of its answers, against the recording endpoint.
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "influx/client.h"
#include "influx/point.h"
#include "support/loopback.h"
#include "support/gunzip.h"
#include "support/recorder.h"

namespace vcharvest::influx {
namespace {

using testing::RecordedRequest;
using testing::Recorder;
using testing::RecorderReply;
using testing::RefusingPort;

// Nanoseconds in a second, for the times given to MakePoint.
constexpr std::int64_t kSecond = 1000000000;

// Uses EXPECT because gtest's ASSERT macros return without a value and so cannot stand in a
// function that returns one.
Point MakePoint(std::string_view measurement, const Tags& tags, const Fields& fields, std::int64_t unix_nanos) {
  Result<Point> point = Point::Create(measurement, tags, fields, unix_nanos);
  EXPECT_TRUE(point.ok()) << point.error().message();
  return std::move(point).value();
}

// GoogleTest builds a new fixture object for each test, so each starts with its own recorder and
// no requests from the test before. Tests that loop over cases create a local recorder per case
// for the same reason.
class WriteTest : public ::testing::Test {
 protected:
  // Writes `batch` through a client for `address` and returns the error text, or "ok".
  std::string Write(const std::string& address, const Batch& batch, const std::string& username = "",
                    const std::string& password = "", const std::string& token = "") {
    Result<Client> client = Client::Create(address, username, password, {.token = token});
    // The prefix keeps a refusal at creation from being mistaken for a failed write in the
    // expected strings.
    if (!client.ok()) return "create: " + client.error().message();
    Status status = client->Write(batch);
    return status.ok() ? "ok" : status.error().message();
  }

  // Returns the request a test is about after checking that there was exactly one. With none
  // recorded it reports the failure and hands back an empty request, since front() on an empty
  // vector is undefined.
  RecordedRequest OnlyRequest() const {
    const auto requests = recorder_.Requests();
    EXPECT_EQ(requests.size(), 1u);
    return requests.empty() ? RecordedRequest() : requests.front();
  }

  Recorder recorder_;
};

// Compares the complete head, so an added, missing or reordered header fails. The path
// "/influx/api" of the address is dropped in favour of "/write". Content-Type is expected to be
// present but empty.
TEST_F(WriteTest, PostsTheBatchToWriteAtTheHostRoot) {
  Batch batch("vc stats", "s");
  // One nanosecond short of the next second: the expected line ends in 1700000000, so the time is
  // cut, not rounded.
  batch.Add(MakePoint("virtualmachine", {{"host", "vc1"}, {"name", "web 01"}}, {{"cpu_usage_average", -1}},
                      1700000000 * kSecond + 999999999));
  batch.Add(MakePoint("cpu", {{"instance", "0"}}, {{"cpu_usage_average", 42}}, 1700000001 * kSecond));
  const std::string body =
      "virtualmachine,host=vc1,name=web\\ 01 cpu_usage_average=-1i 1700000000\n"
      "cpu,instance=0 cpu_usage_average=42i 1700000001\n";

  // The password holds a colon itself. That is fine in Basic credentials, where the user name ends
  // at the first colon.
  ASSERT_EQ(Write(recorder_.Url() + "/influx/api", batch, "admin", "pa:ss"), "ok");

  const RecordedRequest request = OnlyRequest();
  EXPECT_EQ(request.head,
            "POST /write?consistency=&db=vc+stats&precision=s&rp= HTTP/1.1\r\n"
            "Host: 127.0.0.1:" + std::to_string(recorder_.port()) + "\r\n"
            "Authorization: Basic YWRtaW46cGE6c3M=\r\n"
            "User-Agent: InfluxDBClient\r\n"
            "Accept: */*\r\n"
            "Content-Type:\r\n"
            "Content-Length: " + std::to_string(body.size()) + "\r\n"
            "\r\n");
  EXPECT_FALSE(request.chunked);
  EXPECT_EQ(request.body, body);
}

// Renders about 3 MB, enough to bring out what libcurl does differently for large uploads. The
// body must still go out in one piece, with its length and without chunks.
TEST_F(WriteTest, SendsALargeBatchWholeWithItsLength) {
  Batch batch("stats", "s");
  for (int i = 0; i < 50000; ++i) {
    batch.Add(MakePoint("virtualmachine", {{"name", "vm-" + std::to_string(i)}}, {{"cpu_usage_average", i}},
                        1700000000 * kSecond));
  }
  const std::string body = batch.lines();
  ASSERT_EQ(Write(recorder_.Url(), batch), "ok");
  const RecordedRequest request = OnlyRequest();
  EXPECT_FALSE(request.chunked);
  // libcurl adds "Expect: 100-continue" to large HTTP/1.1 posts by itself, so a count of zero
  // shows that the client suppresses it.
  EXPECT_EQ(request.HeaderCount("Expect"), 0u);
  EXPECT_EQ(request.HeaderCount("Content-Encoding"), 0u);
  EXPECT_EQ(request.Header("Content-Length"), std::to_string(body.size()));
  EXPECT_TRUE(request.body == body) << "the body differs from the rendered batch";
}

// A batch without points is not skipped: the request is still sent, with a length of 0.
TEST_F(WriteTest, SendsAnEmptyBatchAsAnEmptyBody) {
  ASSERT_EQ(Write(recorder_.Url(), Batch("stats", "s")), "ok");
  const RecordedRequest request = OnlyRequest();
  EXPECT_EQ(request.request_line, "POST /write?consistency=&db=stats&precision=s&rp= HTTP/1.1");
  EXPECT_EQ(request.Header("Content-Length"), "0");
  EXPECT_EQ(request.body, "");
}

// "db" and "rp" from the address give way to the batch's database and an empty policy, while "u"
// is kept and sorted in.
TEST_F(WriteTest, KeepsTheAddressQueryAndReplacesTheWriteParameters) {
  ASSERT_EQ(Write(recorder_.Url() + "/?u=1&db=other&rp=autogen", Batch("stats", "s")), "ok");
  EXPECT_EQ(OnlyRequest().query, "consistency=&db=stats&precision=s&rp=&u=1");
}

// The two sources are not mixed: a non-empty user name brings its own password, even an empty one,
// and the address's user information is ignored. With an empty user name the address decides, and
// a password given separately is not used.
TEST_F(WriteTest, AuthorizesWithTheUserNameOrElseTheAddressUserInformation) {
  struct Case {
    const char* name;
    std::string userinfo;  // written in front of the host
    std::string username;
    std::string password;
    // std::nullopt means that the header must be absent, which is different from present and
    // empty.
    std::optional<std::string> authorization;
  };
  // User information is percent-decoded before it is encoded for the header: "ad%40min:p%3Ass"
  // stands for the user "ad@min" with the password "p:ss". A bare "@" still counts as user
  // information with both parts empty, so a header is sent.
  const Case cases[] = {
      {"none", "", "", "", std::nullopt},
      {"user name and password", "", "writer", "secret", "Basic d3JpdGVyOnNlY3JldA=="},
      {"user name without password", "", "writer", "", "Basic d3JpdGVyOg=="},
      {"password without user name is not sent", "", "", "secret", std::nullopt},
      {"address user information", "ad%40min:p%3Ass@", "", "", "Basic YWRAbWluOnA6c3M="},
      {"address password without user name", ":pw@", "", "", "Basic OnB3"},
      {"empty address user information", "@", "", "", "Basic Og=="},
      {"user name wins over the address", "other:pw@", "writer", "secret", "Basic d3JpdGVyOnNlY3JldA=="},
  };
  for (const Case& c : cases) {
    Recorder recorder;
    const std::string address = "http://" + c.userinfo + "127.0.0.1:" + std::to_string(recorder.port());
    ASSERT_EQ(Write(address, Batch("stats", "s"), c.username, c.password), "ok") << c.name;
    const auto requests = recorder.Requests();
    ASSERT_EQ(requests.size(), 1u) << c.name;
    EXPECT_EQ(requests[0].Header("Authorization"), c.authorization) << c.name;
    // Header() yields a single value, so the count is what would reveal a second Authorization
    // header.
    EXPECT_EQ(requests[0].HeaderCount("Authorization"), c.authorization ? 1u : 0u) << c.name;
  }
}

// The password "secret" is passed in each case, with and without a user name, and must leave no
// trace. The token's header comes after Content-Type, whereas Basic credentials come right after
// Host, and comparing the whole head fixes that position too.
TEST_F(WriteTest, ATokenIsSentInPlaceOfBasicCredentials) {
  const struct {
    const char* name;
    std::string userinfo;
    std::string username;
  } cases[] = {{"alone", "", ""}, {"beside a user name", "", "writer"}, {"beside address user information", "u:p@", ""}};
  for (const auto& c : cases) {
    Recorder recorder;
    const std::string address = "http://" + c.userinfo + "127.0.0.1:" + std::to_string(recorder.port());
    Result<Client> client = Client::Create(address, c.username, "secret", {.token = "tok+/en=="});
    ASSERT_TRUE(client.ok()) << c.name << ": " << client.error().message();
    ASSERT_TRUE(client->Write(Batch("stats", "s")).ok()) << c.name;
    const auto requests = recorder.Requests();
    ASSERT_EQ(requests.size(), 1u) << c.name;
    EXPECT_EQ(requests[0].head,
              "POST /write?consistency=&db=stats&precision=s&rp= HTTP/1.1\r\n"
              "Host: 127.0.0.1:" + std::to_string(recorder.port()) + "\r\n"
              "User-Agent: InfluxDBClient\r\n"
              "Accept: */*\r\n"
              "Content-Type:\r\n"
              "Authorization: Token tok+/en==\r\n"
              "Content-Length: 0\r\n"
              "\r\n")
        << c.name;
  }
}

// A line break inside a header value would end the header and start another. Such a token is
// therefore refused when the client is created, before a request exists.
TEST_F(WriteTest, RefusesATokenNoHeaderCanCarry) {
  // The length 3 is needed for the token with a zero byte: built from the bare literal, the string
  // would end after "a".
  for (const std::string& token : {std::string("a\nb"), std::string("a\rb"), std::string("a\0b", 3), std::string("\x7f")}) {
    Result<Client> client = Client::Create(recorder_.Url(), "", "", {.token = token});
    ASSERT_FALSE(client.ok());
    EXPECT_EQ(client.error().kind(), ErrorKind::kConfig);
    EXPECT_EQ(client.error().message(), "the token holds a control character, which no header can carry");
  }
}

// Content-Length must count the compressed bytes, not the rendered lines. Compression changes the
// headers and the body but leaves the URL as it is.
TEST_F(WriteTest, GzipSendsTheCompressedBodyWithItsLength) {
  Batch batch("stats", "s");
  for (int i = 0; i < 2000; ++i) {
    batch.Add(MakePoint("virtualmachine", {{"name", "vm-" + std::to_string(i)}}, {{"cpu_usage_average", i}},
                        1700000000 * kSecond));
  }
  Result<Client> client = Client::Create(recorder_.Url(), "", "", {.gzip = true});
  ASSERT_TRUE(client.ok()) << client.error().message();
  ASSERT_TRUE(client->Write(batch).ok());
  const RecordedRequest request = OnlyRequest();
  EXPECT_EQ(request.head,
            "POST /write?consistency=&db=stats&precision=s&rp= HTTP/1.1\r\n"
            "Host: 127.0.0.1:" + std::to_string(recorder_.port()) + "\r\n"
            "User-Agent: InfluxDBClient\r\n"
            "Accept: */*\r\n"
            "Content-Type:\r\n"
            "Content-Encoding: gzip\r\n"
            "Content-Length: " + std::to_string(request.body.size()) + "\r\n"
            "\r\n");
  EXPECT_FALSE(request.chunked);
  // The lines differ in little but their numbers, so a body of a quarter the size or more would
  // mean that hardly any compression took place.
  EXPECT_LT(request.body.size(), batch.lines().size() / 4);
  EXPECT_TRUE(testing::Gunzip(request.body) == batch.lines()) << "the body does not gunzip to the batch";
}

// Success is decided by the status alone: 200 passes even with a body, and 201 fails although it
// is a 2xx answer.
TEST_F(WriteTest, SucceedsFor204And200AndFailsWithTheBodyOtherwise) {
  struct Case {
    int status;
    std::string body;
    std::string result;
  };
  // Line breaks at the end are stripped and inner ones kept. A text of 4096 bytes passes whole; at
  // 4097 it is cut to 4096 and its size added. That size is the body's as received, so 200000
  // letters and a line break give 200001. In the UTF-8 case the cut moves back to 4095, and the
  // size is 4095 + 2 + 10 = 4107.
  const Case cases[] = {
      {204, "", "ok"},
      {200, "ignored", "ok"},
      {201, "created elsewhere", "created elsewhere"},
      {400, "{\"error\":\"unable to parse 'x': missing fields\"}\n",
       "{\"error\":\"unable to parse 'x': missing fields\"}"},
      {400, "two\nlines\r\n\r\n", "two\nlines"},
      {500, std::string(4096, 'e'), std::string(4096, 'e')},
      {500, std::string(4097, 'e'), std::string(4096, 'e') + "... (4097 bytes)"},
      {500, std::string(200000, 'e') + "\n", std::string(4096, 'e') + "... (200001 bytes)"},
      // Not inside a UTF-8 sequence: "\xc3\xa9" would be cut after its first byte.
      {500, std::string(4095, 'e') + "\xc3\xa9" + std::string(10, 'e'), std::string(4095, 'e') + "... (4107 bytes)"},
      {404, "{\"error\":\"database not found: \\\"stats\\\"\"}", "{\"error\":\"database not found: \\\"stats\\\"\"}"},
      {500, "", ""},
  };
  for (const Case& c : cases) {
    Recorder recorder;
    RecorderReply reply;
    reply.status = c.status;
    reply.body = c.body;
    recorder.SetReply(reply);
    Result<Client> client = Client::Create(recorder.Url(), "", "");
    ASSERT_TRUE(client.ok()) << client.error().message();
    Status status = client->Write(Batch("stats", "s"));
    EXPECT_EQ(status.ok() ? "ok" : status.error().message(), c.result) << c.status;
    if (!status.ok()) {
      // An empty body gives an empty message, so there the kind is all that tells what went wrong.
      EXPECT_EQ(status.error().kind(), ErrorKind::kHttpStatus) << c.status;
    }
  }
}

// What gets masked is what was sent, not what was configured. With a token in use the user name
// "writer" stays readable, and a password given without a user name is left alone because it was
// not sent.
TEST_F(WriteTest, MasksTheCredentialsSentWhereTheServersTextQuotesThem) {
  struct Case {
    const char* name;
    std::string address;  // {url} stands for the recorder's "http://127.0.0.1:<port>"
    std::string username;
    std::string password;
    std::string body;
    std::string result;
    // Has a default so that the rows without a token can leave it out.
    std::string token = "";
  };
  // With user "ab" and password "xabx", masking the user name first would turn "xabx" into seven
  // x's and hide the match for the password; the expected five show that the longer one is
  // replaced whole. In the case across the cut, 4090 dots, the 5-byte mask and 1 more dot fill the
  // 4096 bytes, while the size named is that of the body before masking: 4090 + 9 + 10 = 4109.
  const Case cases[] = {
      {"token, and no Basic credentials sent", "{url}", "writer", "pw", "bad T0ken-123 for writer",
       "bad xxxxx for writer", "T0ken-123"},
      {"configured user", "{url}", "writer", "secret", R"({"error":"\"writer\" user is not authorized"})",
       R"({"error":"\"xxxxx\" user is not authorized"})"},
      {"configured password", "{url}", "writer", "Pa55", "bad Pa55 for writer", "bad xxxxx for xxxxx"},
      {"user information of the address", "http://addr-user:addr-pw@{host}", "", "ignored-pw",
       "addr-user, addr-pw, ignored-pw", "xxxxx, xxxxx, ignored-pw"},
      {"a password that holds the user name", "{url}", "ab", "xabx", "xabx then ab", "xxxxx then xxxxx"},
      {"no credentials", "{url}", "", "unused", "unused stays", "unused stays"},
      // Masked before the cut of a long text: what was a credential counts as "xxxxx" against the 4 KiB.
      {"a token across the cut", "{url}", "", "", std::string(4090, '.') + "T0ken-123" + std::string(10, '.'),
       std::string(4090, '.') + "xxxxx" + std::string(1, '.') + "... (4109 bytes)", "T0ken-123"},
      {"a password after the cut", "{url}", "writer", "Pa55-word", std::string(4100, '.') + "Pa55-word",
       std::string(4096, '.') + "... (4109 bytes)"},
  };
  for (const Case& c : cases) {
    Recorder recorder;
    RecorderReply reply;
    reply.status = 403;
    reply.body = c.body;
    recorder.SetReply(reply);
    std::string address = c.address;
    // Each recorder has its own port, known once it is constructed, so the placeholders are filled
    // in here and not in the table. The 6 below is the length of "{host}".
    if (address == "{url}") address = recorder.Url();
    if (std::size_t at = address.find("{host}"); at != std::string::npos) {
      address.replace(at, 6, "127.0.0.1:" + std::to_string(recorder.port()));
    }
    EXPECT_EQ(Write(address, Batch("stats", "s"), c.username, c.password, c.token), c.result) << c.name;
  }
}

// InfluxDB also takes credentials as the query parameters "u" and "p": a message that names the URL
// masks their values as it masks user information.
TEST_F(WriteTest, MasksTheQuerysCredentialsInTheUrlItNames) {
  // Closing the connection unanswered makes the write fail in transport, the kind of error whose
  // message names the URL.
  RecorderReply silence;
  silence.close_without_answer = true;
  recorder_.SetReply(silence);
  const std::string host = "127.0.0.1:" + std::to_string(recorder_.port());
  // "up" begins with "u" and ends with "p" but is neither, so its value must stay readable: whole
  // names are matched.
  Result<Client> client = Client::Create("http://" + host + "/?u=writer&p=s3cret%21&up=kept", "", "");
  ASSERT_TRUE(client.ok()) << client.error().message();
  Status status = client->Write(Batch("stats", "s"));
  ASSERT_FALSE(status.ok());
  EXPECT_EQ(status.error().message(), "Post http://" + host +
                                          "/write?consistency=&db=stats&p=xxxxx&precision=s&rp=&u=xxxxx&up=kept: "
                                          "Empty reply from server");
  const RecordedRequest request = OnlyRequest();
  // Masking applies to the message alone; the request itself still carries the real values, with
  // "%21" still escaped.
  EXPECT_EQ(request.query, "consistency=&db=stats&p=s3cret%21&precision=s&rp=&u=writer&up=kept");
}

// The URL in the message is the one posted to, "/write" in place of "/api", with "writer:secret@"
// removed. The kind is kTransport, which separates this from an answer with an error status.
TEST_F(WriteTest, ReportsNoAnswerAsPostWithTheUrlWithoutCredentials) {
  RecorderReply silence;
  silence.close_without_answer = true;
  recorder_.SetReply(silence);
  const std::string host = "127.0.0.1:" + std::to_string(recorder_.port());
  Result<Client> client = Client::Create("http://writer:secret@" + host + "/api", "", "");
  ASSERT_TRUE(client.ok()) << client.error().message();
  Status status = client->Write(Batch("stats", "s"));
  ASSERT_FALSE(status.ok());
  EXPECT_EQ(status.error().kind(), ErrorKind::kTransport);
  EXPECT_EQ(status.error().message(),
            "Post http://" + host + "/write?consistency=&db=stats&precision=s&rp=: Empty reply from server");
}

// Creating a client does not contact the server, so a server that is down at that moment is no
// obstacle; the failure shows with the write.
TEST(WriteUnreachableTest, ReportsAConnectionFailureAtTheWriteNotAtCreation) {
  RefusingPort refusing;
  const int port = refusing.port();
  const std::string host = "127.0.0.1:" + std::to_string(port);
  Result<Client> client = Client::Create("http://" + host, "", "");
  ASSERT_TRUE(client.ok()) << client.error().message();
  Status status = client->Write(Batch("stats", "s"));
  ASSERT_FALSE(status.ok());
  EXPECT_EQ(status.error().kind(), ErrorKind::kTransport);
  const std::string prefix = "Post http://" + host + "/write?consistency=&db=stats&precision=s&rp=: ";
  // libcurl's cause names the time it took, which varies.
  const std::string& message = status.error().message();
  // Together with the check of the ending, this leaves just the number of milliseconds open.
  EXPECT_TRUE(message.starts_with(prefix + "Failed to connect to 127.0.0.1 port " + std::to_string(port) + " after "))
      << message;
  EXPECT_TRUE(message.ends_with(" ms: Couldn't connect to server")) << message;
}

// An address without a host also passes creation and is refused by the write, with the same "Post
// <url>: <cause>" form as a transport failure.
TEST(WriteUnreachableTest, RefusesAnAddressWithoutHost) {
  struct Case {
    std::string address;
    std::string url;
  };
  // The second case shows that the port is kept although nothing stands before it, while the path
  // "/api" is replaced as usual.
  const Case cases[] = {{"http://", "http:///write"}, {"https://:8086/api", "https://:8086/write"}};
  for (const Case& c : cases) {
    Result<Client> client = Client::Create(c.address, "", "");
    ASSERT_TRUE(client.ok()) << client.error().message();
    Status status = client->Write(Batch("stats", "s"));
    EXPECT_EQ(status.ok() ? "ok" : status.error().message(),
              "Post " + c.url + "?consistency=&db=stats&precision=s&rp=: no host in the address")
        << c.address;
  }
}

// A batch accepts an unknown precision such as "sec" without an error; Write is where it is
// refused. The empty list of requests proves that the check comes before anything is sent, so the
// message is the client's own.
TEST(WriteParametersTest, RefusesAnUnknownPrecisionBeforeSending) {
  Recorder recorder;
  Result<Client> client = Client::Create(recorder.Url(), "", "");
  ASSERT_TRUE(client.ok()) << client.error().message();
  Status status = client->Write(Batch("stats", "sec"));
  ASSERT_FALSE(status.ok());
  EXPECT_EQ(status.error().message(), "unknown precision \"sec\"");
  EXPECT_TRUE(recorder.Requests().empty());
}

}  // namespace
}  // namespace vcharvest::influx
