/*
 * Drives the automation client against a local recorder that plays back prepared answers and keeps
 * the requests it receives. The usual course is to queue the answers in the order of the calls,
 * create a session, make the tagging calls and then compare both the results and the recorded
 * requests. An open session is deleted by the client's destructor, so tests that look at the
 * requests close the client's block first and queue an answer for that last call. The later tests
 * feed refusals, malformed bodies and oversized or stalled answers, and check the kind and wording
 * of the error.
 */
#include "automation/client.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "base/text.h"
#include "support/recorder.h"

namespace vcharvest::automation {
namespace {

using ::testing::HasSubstr;
using testing::RecordedRequest;
using testing::Recorder;
using testing::RecorderReply;
using Json = nlohmann::json;

// The default of ten seconds leaves room for ordinary answers; the test of stalled answers passes
// a shorter limit.
net::TransportOptions Options(long timeout_ms = 10000) {
  net::TransportOptions options;
  options.timeout_ms = timeout_ms;
  return options;
}

RecorderReply Reply(int status, std::string body, std::string type = "application/json") {
  RecorderReply reply;
  reply.status = status;
  reply.headers = {{"Content-Type", std::move(type)}};
  reply.body = std::move(body);
  return reply;
}

// The id keeps its quotation marks because the body is a JSON text, not the bare id.
RecorderReply SessionCreated(std::string id = "\"5f0c6a1bd04c\"") { return Reply(201, std::move(id)); }

TEST(AutomationClient, SessionTagsAndCategoriesRoundTrip) {
  Recorder peer;
  peer.QueueReply(SessionCreated());
  // The call asks about three objects and the answer covers two, one of them with no tags. The
  // client passes this on as it is: vm-9 gets no entry, while host-7 gets one with an empty list.
  peer.QueueReply(Reply(200, R"([{"object_id": {"type": "VirtualMachine", "id": "vm-42"},
      "tag_ids": ["urn:vmomi:InventoryServiceTag:a1:GLOBAL", "urn:vmomi:InventoryServiceTag:b2:GLOBAL"]},
    {"object_id": {"type": "HostSystem", "id": "host-7"}, "tag_ids": []}])"));
  peer.QueueReply(Reply(200, R"({"id": "urn:vmomi:InventoryServiceTag:a1:GLOBAL", "category_id": "urn:c1",
      "name": "web, \u00e9=1", "description": "", "used_by": []})"));
  peer.QueueReply(Reply(200, R"({"id": "urn:c1", "name": "env", "cardinality": "MULTIPLE", "associable_types": []})"));
  peer.QueueReply(Reply(204, ""));
  {
    Client client(peer.Url(), Options());
    // The password contains a colon and a character outside ASCII. Basic credentials are split at
    // the first colon, so the password may contain one, while the user name may not.
    ASSERT_TRUE(client.CreateSession("admin@vsphere.local", "p:ss w\xC3\xB6rd").ok());
    EXPECT_TRUE(client.has_session());
    const std::vector<MoRef> objects = {{"VirtualMachine", "vm-42"}, {"HostSystem", "host-7"}, {"VirtualMachine", "vm-9"}};
    Result<std::vector<AttachedTags>> attached = client.ListAttachedTags(objects);
    ASSERT_TRUE(attached.ok()) << attached.error().message();
    ASSERT_EQ(attached->size(), 2u);
    EXPECT_EQ((*attached)[0].object, (MoRef{"VirtualMachine", "vm-42"}));
    EXPECT_THAT((*attached)[0].tag_ids, ::testing::ElementsAre("urn:vmomi:InventoryServiceTag:a1:GLOBAL",
                                                               "urn:vmomi:InventoryServiceTag:b2:GLOBAL"));
    EXPECT_TRUE((*attached)[1].tag_ids.empty());
    Result<Tag> tag = client.GetTag("urn:vmomi:InventoryServiceTag:a1:GLOBAL");
    ASSERT_TRUE(tag.ok()) << tag.error().message();
    EXPECT_EQ(tag->category_id, "urn:c1");
    EXPECT_EQ(tag->name, "web, \u00e9=1");
    Result<Category> category = client.GetCategory("urn:c1");
    ASSERT_TRUE(category.ok()) << category.error().message();
    EXPECT_EQ(category->name, "env");
    // Ends the session explicitly, so the destructor at the end of the block has nothing left to
    // delete. The count of five requests, taken after the block, proves it.
    EXPECT_TRUE(client.DeleteSession().ok());
    EXPECT_FALSE(client.has_session());
  }  // the destructor sends nothing more
  const std::vector<RecordedRequest> requests = peer.Requests();
  ASSERT_EQ(requests.size(), 5u);
  EXPECT_EQ(requests[0].request_line, "POST /api/session HTTP/1.1");
  EXPECT_EQ(requests[0].Header("Authorization"), "Basic " + Base64("admin@vsphere.local:p:ss w\xC3\xB6rd"));
  EXPECT_EQ(requests[0].Header("vmware-api-session-id"), std::nullopt);
  EXPECT_EQ(requests[1].target, "/api/cis/tagging/tag-association?action=list-attached-tags-on-objects");
  EXPECT_EQ(requests[1].Header("Content-Type"), "application/json");
  // Compared as parsed JSON, so spacing and the order of keys do not matter, though the order of
  // the objects does.
  EXPECT_EQ(Json::parse(requests[1].body),
            Json::parse(R"({"object_ids": [{"type": "VirtualMachine", "id": "vm-42"},
                {"type": "HostSystem", "id": "host-7"}, {"type": "VirtualMachine", "id": "vm-9"}]})"));
  // The colons of the id are escaped as "%3A", which keeps the whole id one segment of the path.
  EXPECT_EQ(requests[2].request_line, "GET /api/cis/tagging/tag/urn%3Avmomi%3AInventoryServiceTag%3Aa1%3AGLOBAL HTTP/1.1");
  EXPECT_EQ(requests[3].request_line, "GET /api/cis/tagging/category/urn%3Ac1 HTTP/1.1");
  EXPECT_EQ(requests[4].request_line, "DELETE /api/session HTTP/1.1");
  // Starts at 1 because the first request creates the session: it carries the credentials and
  // cannot have a session id yet.
  for (std::size_t i = 1; i < requests.size(); ++i) {
    SCOPED_TRACE(requests[i].request_line);
    EXPECT_EQ(requests[i].Header("vmware-api-session-id"), "5f0c6a1bd04c");
    EXPECT_EQ(requests[i].HeaderCount("Authorization"), 0u) << "the credentials go only with the session's creation";
    EXPECT_EQ(requests[i].Header("Accept"), "application/json");
  }
}

TEST(AutomationClient, TheDestructorDeletesAnOpenSessionAndOnlyThat) {
  Recorder peer;
  peer.QueueReply(SessionCreated());
  peer.QueueReply(Reply(204, ""));
  { Client unused(peer.Url(), Options()); }
  // A client without a session sends nothing, so both queued answers are still there for the
  // second client.
  EXPECT_TRUE(peer.Requests().empty());
  {
    Client client(peer.Url(), Options());
    ASSERT_TRUE(client.CreateSession("u", "p").ok());
  }
  const std::vector<RecordedRequest> requests = peer.Requests();
  // Creation and deletion, the latter sent by the destructor with the session id.
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[1].request_line, "DELETE /api/session HTTP/1.1");
  EXPECT_EQ(requests[1].Header("vmware-api-session-id"), "5f0c6a1bd04c");
}

// One failing call and the error expected from it. Whether list is set decides which call fails:
// without it the creation of the session, with it the list call that follows.
struct FailureCase {
  const char* name;
  RecorderReply session;  // the answer to POST /api/session
  std::optional<RecorderReply> list;  // when set, the session is made and the list call answered with this
  ErrorKind kind;
  std::string text;  // after "<METHOD> <url>: "
  long http_status = 0;
  std::string path = "";
};

TEST(AutomationClient, FailuresNameTheCallAndKeepTheirParts) {
  // Text from the peer is treated with care on its way out. The "\n" inside the error type is a
  // JSON escape and so a real line break, which must appear as a backslash and an "n" to keep the
  // message on one line. A session id with a line break is refused because the id is sent back as
  // a header, where it would start a second one. Paths count from 0, so "[1].tag_ids[0]" is the
  // first tag of the second entry.
  const FailureCase cases[] = {
      {"no API: 404 in plain text", Reply(404, "404 page not found\n", "text/plain"), std::nullopt,
       ErrorKind::kHttpStatus, "404 Not Found", 404},
      {"refused credentials", Reply(401, R"({"error_type": "UNAUTHENTICATED", "messages": []})"), std::nullopt,
       ErrorKind::kHttpStatus, "401 Unauthorized (UNAUTHENTICATED)", 401},
      {"an error type with a line break is escaped",
       Reply(503, R"({"error_type": "BUSY\nforged line"})"), std::nullopt, ErrorKind::kHttpStatus,
       "503 Service Unavailable (BUSY\\nforged line)", 503},
      {"200 where 201 is due", Reply(200, "\"id\""), std::nullopt, ErrorKind::kHttpStatus, "200 OK", 200},
      {"a session id that is no text", SessionCreated("{\"value\": \"x\"}"), std::nullopt, ErrorKind::kDecode,
       "the answer is not a session id"},
      {"an empty session id", SessionCreated("\"\""), std::nullopt, ErrorKind::kDecode,
       "the answer is not a session id"},
      {"a session id with a line break", SessionCreated("\"a\\r\\nX-Forged: 1\""), std::nullopt, ErrorKind::kDecode,
       "the answer is not a session id"},
      {"a session answer that is not JSON", SessionCreated("<html>"), std::nullopt, ErrorKind::kDecode,
       "the answer is not JSON"},
      {"a list that is an object", SessionCreated(), Reply(200, R"({"value": []})"), ErrorKind::kDecode,
       "the answer is not a list"},
      {"a tag id that is a number", SessionCreated(),
       Reply(200, R"([{"object_id": {"type": "VirtualMachine", "id": "vm-1"}, "tag_ids": ["t"]},
                      {"object_id": {"type": "VirtualMachine", "id": "vm-2"}, "tag_ids": [7]}])"),
       ErrorKind::kDecode, "the answer's [1].tag_ids[0] is not a text", 0, "[1].tag_ids[0]"},
      {"an object id without its id", SessionCreated(), Reply(200, R"([{"object_id": {"type": "VirtualMachine"}, "tag_ids": []}])"),
       ErrorKind::kDecode, "the answer has no [0].object_id.id", 0, "[0].object_id.id"},
      {"a list call refused", SessionCreated(), Reply(403, R"({"error_type": "UNAUTHORIZED"})"),
       ErrorKind::kHttpStatus, "403 Forbidden (UNAUTHORIZED)", 403},
  };
  for (const FailureCase& c : cases) {
    SCOPED_TRACE(c.name);
    Recorder peer;
    peer.QueueReply(c.session);
    if (c.list) peer.QueueReply(*c.list);
    // Meant for the DELETE that the destructor sends when the session was made; where creation
    // fails it stays unused.
    peer.QueueReply(Reply(204, ""));
    Client client(peer.Url(), Options());
    Status created = client.CreateSession("u", "secret-password");
    // Both branches store their error here, so the checks on kind, text and parts are written
    // once.
    std::optional<Error> error;
    std::string call = "POST " + peer.Url() + "/api/session: ";
    if (!c.list) {
      ASSERT_FALSE(created.ok());
      EXPECT_FALSE(client.has_session());
      error = created.error();
    } else {
      ASSERT_TRUE(created.ok()) << created.error().message();
      const std::vector<MoRef> objects = {{"VirtualMachine", "vm-1"}};
      Result<std::vector<AttachedTags>> listed = client.ListAttachedTags(objects);
      ASSERT_FALSE(listed.ok());
      error = listed.error();
      // The prefix names the full URL with its query, so that the message tells which call failed.
      call = "POST " + peer.Url() + "/api/cis/tagging/tag-association?action=list-attached-tags-on-objects: ";
    }
    EXPECT_EQ(error->kind(), c.kind);
    EXPECT_EQ(error->message(), call + c.text);
    EXPECT_EQ(error->parts().http_status, c.http_status);
    EXPECT_EQ(error->parts().path, c.path);
    // The error of a failed creation must not repeat the credentials that were sent with it.
    EXPECT_THAT(error->message(), ::testing::Not(HasSubstr("secret-password")));
  }
}

TEST(AutomationClient, UnknownTagAndRecordsOfTheWrongShape) {
  Recorder peer;
  peer.QueueReply(SessionCreated());
  peer.QueueReply(Reply(404, R"({"error_type": "NOT_FOUND"})"));
  peer.QueueReply(Reply(200, R"({"id": "t", "category_id": 5, "name": "x"})"));
  peer.QueueReply(Reply(200, R"(["c"])"));
  // Creating the session and the three lookups use up the four queued answers, which leaves this
  // one for the destructor's DELETE.
  peer.SetReply(Reply(204, ""));
  Client client(peer.Url(), Options());
  ASSERT_TRUE(client.CreateSession("u", "p").ok());
  Result<Tag> missing = client.GetTag("gone");
  ASSERT_FALSE(missing.ok());
  // An unknown tag can be told from other failures by this status, without reading the message.
  EXPECT_EQ(missing.error().parts().http_status, 404);
  EXPECT_EQ(missing.error().message(), "GET " + peer.Url() + "/api/cis/tagging/tag/gone: 404 Not Found (NOT_FOUND)");
  Result<Tag> odd = client.GetTag("t");
  ASSERT_FALSE(odd.ok());
  EXPECT_EQ(odd.error().message(), "GET " + peer.Url() + "/api/cis/tagging/tag/t: the answer's category_id is not a text");
  Result<Category> listed = client.GetCategory("c");
  // The answer is valid JSON but a list where a record is due, so it counts as a decoding failure
  // and not as an HTTP one.
  ASSERT_FALSE(listed.ok());
  EXPECT_EQ(listed.error().kind(), ErrorKind::kDecode);
  EXPECT_THAT(listed.error().message(), HasSubstr("the answer is not an object"));
}

TEST(AutomationClient, StalledAndFloodingAnswersEndWithinTheLimits) {
  RecorderReply stalled;
  stalled.hang = true;
  RecorderReply announced = Reply(201, "[");
  // Gives 2 GiB, far above the 64 MiB limit. The operand is a size_t because 2 shifted by 30 does
  // not fit into a 32-bit int.
  announced.generated_body_size = std::size_t{2} << 30;
  // Repeats without end, so there is no total size to judge beforehand and the limit has to act on
  // what has arrived.
  RecorderReply endless = Reply(201, R"({"object_id": {"type": "VirtualMachine", "id": "vm-1"}},)");
  endless.endless = true;
  struct {
    const char* name;
    RecorderReply reply;
    // The stalled case stops before the duration, so the text does not depend on how the limit is
    // printed.
    std::string cause;
  } cases[] = {
      {"stalled", stalled, "the answer took longer than the"},
      {"2 GiB announced", announced, "the answer is larger than the 64 MiB limit"},
      {"endless", endless, "the answer is larger than the 64 MiB limit"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Recorder peer;
    peer.QueueReply(c.reply);
    // Short enough for the stalled case to finish quickly.
    Client client(peer.Url(), Options(/*timeout_ms=*/1500));
    const auto began = std::chrono::steady_clock::now();
    Status created = client.CreateSession("u", "p");
    const auto took = std::chrono::steady_clock::now() - began;
    ASSERT_FALSE(created.ok());
    // An answer over the size limit counts as a transport failure, just like a timeout, although
    // its status was the expected 201.
    EXPECT_EQ(created.error().kind(), ErrorKind::kTransport);
    EXPECT_THAT(created.error().message(), HasSubstr(c.cause));
    EXPECT_THAT(created.error().message(), ::testing::StartsWith("POST " + peer.Url() + "/api/session: "));
    EXPECT_LT(took, std::chrono::seconds(30)) << "a generous bound that only a hang exceeds";
  }
}

}  // namespace
}  // namespace vcharvest::automation
