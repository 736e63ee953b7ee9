/*
 * Reads tags, categories and tag attachments from a REST API that answers in JSON. Calls go
 * through `Send`, which adds the session header once `CreateSession` has stored an id, and makes
 * an error of any status but the expected one. The helpers then check the answer member by member,
 * so a missing or mistyped value becomes a decode error that names its place. `CreateSession`
 * comes first, as calls before it carry no session id; `DeleteSession`, also run by the
 * destructor, ends the session.
 */
#include "automation/client.h"

#include <algorithm>
#include <array>
#include <nlohmann/json.hpp>
#include <utility>

#include "base/percent.h"
#include "base/text.h"

namespace vcharvest::automation {
namespace {

using Json = nlohmann::json;

// The paths start with "/" and are appended to the origin as they stand, so the origin must not
// end in one.
constexpr char kSessionPath[] = "/api/session";
constexpr char kListAttachedPath[] = "/api/cis/tagging/tag-association?action=list-attached-tags-on-objects";
constexpr char kTagPath[] = "/api/cis/tagging/tag/";
constexpr char kCategoryPath[] = "/api/cis/tagging/category/";
constexpr char kSessionHeader[] = "vmware-api-session-id";
// An error type longer than this is no error type of the API's: it is cut in the message.
constexpr std::size_t kMaxErrorTypeBytes = 64;

// Lowers the caller's body limit to `kMaxAnswerBytes` where it is 0 or larger; a smaller limit is
// kept.
net::TransportOptions Capped(net::TransportOptions options) {
  if (options.max_body_bytes == 0 || options.max_body_bytes > kMaxAnswerBytes) options.max_body_bytes = kMaxAnswerBytes;
  options.keep_body_bytes = 0;
  return options;
}

// " (UNAUTHENTICATED)" from the API's error answer, empty when the body says nothing of the kind.
std::string ErrorTypeOf(std::string_view body) {
  // With exceptions off, a body that is not JSON gives a discarded value, which is no object and
  // so ends in the empty text.
  const Json answer = Json::parse(body, nullptr, /*allow_exceptions=*/false);
  if (!answer.is_object()) return "";
  auto type = answer.find("error_type");
  if (type == answer.end() || !type->is_string()) return "";
  const std::string& text = type->get_ref<const std::string&>();
  // The cut is made before the escaping, so the limit counts bytes of the answer and not of the
  // message.
  return " (" + EscapeForMessage(std::string_view(text).substr(0, kMaxErrorTypeBytes)) + ")";
}

// The answer as JSON; a body that is not JSON is a decode error.
Result<Json> ParseAnswer(std::string_view body) {
  // Parsing reports bad input through a discarded value instead of throwing, so it can be returned
  // as an ordinary error.
  Json answer = Json::parse(body, nullptr, /*allow_exceptions=*/false);
  if (answer.is_discarded()) return Error::Decode("the answer is not JSON");
  return answer;
}

// The member `name` of `object` as a text; a missing or other member is a decode error at `path`.
Result<std::string> TextMember(const Json& object, const char* name, const std::string& path) {
  // The full place goes into the error: "type" at "[2].object_id" becomes "[2].object_id.type",
  // and with an empty path the name stands alone.
  const std::string at = path.empty() ? name : path + "." + name;
  auto member = object.find(name);
  if (member == object.end()) return Error::Decode("the answer has no " + at, at);
  if (!member->is_string()) return Error::Decode("the answer's " + at + " is not a text", at);
  return member->get<std::string>();
}

// Both texts of `object_id` are required; the first one that is missing or no text decides the
// error.
Result<MoRef> ObjectIdOf(const Json& record, const std::string& path) {
  const std::string at = path + ".object_id";
  auto id = record.find("object_id");
  if (id == record.end() || !id->is_object()) return Error::Decode("the answer's " + at + " is not an object", at);
  Result<std::string> type = TextMember(*id, "type", at);
  if (!type.ok()) return type.error();
  Result<std::string> value = TextMember(*id, "id", at);
  if (!value.ok()) return value.error();
  return MoRef{std::move(*type), std::move(*value)};
}

// An empty list is a valid answer and gives an empty vector, but a missing `tag_ids` is an error.
Result<std::vector<std::string>> TagIdsOf(const Json& record, const std::string& path) {
  const std::string at = path + ".tag_ids";
  auto ids = record.find("tag_ids");
  if (ids == record.end() || !ids->is_array()) return Error::Decode("the answer's " + at + " is not a list", at);
  std::vector<std::string> out;
  out.reserve(ids->size());
  for (std::size_t i = 0; i < ids->size(); ++i) {
    const Json& id = (*ids)[i];
    // Gives places such as "[0].tag_ids[3]", counted from 0 as in the answer.
    const std::string item = at + "[" + std::to_string(i) + "]";
    if (!id.is_string()) return Error::Decode("the answer's " + item + " is not a text", item);
    out.push_back(id.get<std::string>());
  }
  return out;
}

// Keeps the order of the answer. One bad record fails the whole call, so a caller never gets a
// partial list that looks complete.
Result<std::vector<AttachedTags>> DecodeAttachedTags(std::string_view body) {
  Result<Json> answer = ParseAnswer(body);
  if (!answer.ok()) return answer.error();
  if (!answer->is_array()) return Error::Decode("the answer is not a list");
  std::vector<AttachedTags> out;
  out.reserve(answer->size());
  for (std::size_t i = 0; i < answer->size(); ++i) {
    const Json& record = (*answer)[i];
    const std::string path = "[" + std::to_string(i) + "]";
    if (!record.is_object()) return Error::Decode("the answer's " + path + " is not an object", path);
    Result<MoRef> object = ObjectIdOf(record, path);
    if (!object.ok()) return object.error();
    Result<std::vector<std::string>> tag_ids = TagIdsOf(record, path);
    if (!tag_ids.ok()) return tag_ids.error();
    out.push_back(AttachedTags{std::move(*object), std::move(*tag_ids)});
  }
  return out;
}

// The text members `names` of the answer's object, in that order.
template <std::size_t N>
Result<std::array<std::string, N>> RecordOf(std::string_view body, const std::array<const char*, N>& names) {
  Result<Json> answer = ParseAnswer(body);
  if (!answer.ok()) return answer.error();
  if (!answer->is_object()) return Error::Decode("the answer is not an object");
  // Filled by position, so callers pick the values by the order in which they listed the names.
  // Members of the answer that are not listed are ignored.
  std::array<std::string, N> out;
  for (std::size_t i = 0; i < N; ++i) {
    Result<std::string> text = TextMember(*answer, names[i], "");
    if (!text.ok()) return text.error();
    out[i] = std::move(*text);
  }
  return out;
}

// One object gives a body like {"object_ids":[{"id":"vm-7","type":"VirtualMachine"}]}; no objects
// give an empty list, and the request is still sent.
std::string ObjectIdsBody(std::span<const MoRef> objects) {
  Json ids = Json::array();
  for (const MoRef& object : objects) ids.push_back({{"type", object.type}, {"id", object.value}});
  // With `replace`, bytes that are not valid UTF-8 become the replacement character; the default
  // handler would throw here.
  return Json{{"object_ids", std::move(ids)}}.dump(-1, ' ', /*ensure_ascii=*/false, Json::error_handler_t::replace);
}

}  // namespace

Client::Client(std::string origin, net::TransportOptions options)
    : origin_(std::move(origin)), http_(Capped(std::move(options))) {}

// Ends a session that is still open. A destructor has no way to report a failure, so the result is
// dropped.
Client::~Client() { (void)DeleteSession(); }

Result<std::string> Client::Send(std::string_view method, std::string_view path, std::string_view body,
                                 long expected_status, std::optional<net::BasicCredentials> credentials) {
  net::HttpRequest request;
  request.method = std::string(method);
  request.url = origin_ + std::string(path);
  request.headers = {{"Accept", "application/json"}};
  // Only a call with a body names its type; the GET and DELETE calls and the creation of the
  // session send none.
  if (!body.empty()) request.headers.push_back({"Content-Type", "application/json"});
  // Read at the time of the call, so the id must still be set while the DELETE is being sent.
  if (session_) request.headers.push_back({kSessionHeader, *session_});
  request.basic_auth = std::move(credentials);
  request.body = body;
  // Leads the error texts with the method and the full URL; the credentials and the session id are
  // not part of it.
  const std::string call = std::string(method) + " " + request.url + ": ";
  Result<net::HttpResponse> response = http_.Send(request);
  if (!response.ok()) return response.error().WithContext(call);
  // Exactly one status counts as success for each call, so even another 2xx is an error. The text
  // adds the status line and, when the body has one, the API's error type.
  if (response->status != expected_status) {
    return Error::HttpStatus(response->status, call + response->status_line + ErrorTypeOf(response->body));
  }
  return std::move(response->body);
}

Status Client::CreateSession(std::string_view user, std::string_view password) {
  // The only call that sends the user name and password; the later ones rely on the session id.
  // Success is 201 here, not 200.
  Result<std::string> body =
      Send("POST", kSessionPath, "", 201, net::BasicCredentials{std::string(user), std::string(password)});
  if (!body.ok()) return body.error();
  // Errors from `Send` already carry this prefix, so it is added only to those found while reading
  // the answer.
  const std::string call = std::string("POST ") + origin_ + kSessionPath + ": ";
  Result<Json> answer = ParseAnswer(*body);
  if (!answer.ok()) return answer.error().WithContext(call);
  // The id goes into a header of every later call.
  if (!answer->is_string() || answer->get_ref<const std::string&>().empty() ||
      std::ranges::any_of(answer->get_ref<const std::string&>(),
                          [](char c) { return static_cast<unsigned char>(c) < 0x20 || c == 0x7f; })) {
    // Reached by an answer that is no text, an empty one, or one with a control character: a line
    // break in the id would end the header line early.
    return Error::Decode(call + "the answer is not a session id");
  }
  // Stored only after all checks, so a failed call leaves `session_` as it was.
  session_ = answer->get<std::string>();
  return Status();
}

Status Client::DeleteSession() {
  // Without a session there is nothing to send, which makes a second call, or the destructor after
  // an explicit one, harmless.
  if (!session_) return Status();
  Result<std::string> body = Send("DELETE", kSessionPath, "", 204);
  // Forgotten even when the DELETE failed, so that the destructor does not try again. It must
  // follow `Send`, which takes the id from here.
  session_.reset();
  http_.CloseIdleConnections();
  return body.ok() ? Status() : Status(body.error());
}

Result<std::vector<AttachedTags>> Client::ListAttachedTags(std::span<const MoRef> objects) {
  const std::string request = ObjectIdsBody(objects);
  Result<std::string> body = Send("POST", kListAttachedPath, request, 200);
  if (!body.ok()) return body.error();
  Result<std::vector<AttachedTags>> attached = DecodeAttachedTags(*body);
  // Adds the call to a decode error, so that a place such as "[0].object_id" can be traced to its
  // request.
  if (!attached.ok()) return attached.error().WithContext(std::string("POST ") + origin_ + kListAttachedPath + ": ");
  return attached;
}

Result<Tag> Client::GetTag(std::string_view id) {
  // Encoded so that a "/" or "?" in the id stays part of the id and does not change the path.
  const std::string path = kTagPath + PercentEncode(id);
  Result<std::string> body = Send("GET", path, "", 200);
  if (!body.ok()) return body.error();
  auto record = RecordOf(*body, std::array<const char*, 3>{"id", "category_id", "name"});
  if (!record.ok()) return record.error().WithContext("GET " + origin_ + path + ": ");
  // The indexes follow the order of the names above: id, category id, name. Changing one list
  // means changing the other.
  return Tag{std::move((*record)[0]), std::move((*record)[1]), std::move((*record)[2])};
}

Result<Category> Client::GetCategory(std::string_view id) {
  const std::string path = kCategoryPath + PercentEncode(id);
  Result<std::string> body = Send("GET", path, "", 200);
  if (!body.ok()) return body.error();
  // Two names here, so the array has two entries; the template takes its size from this list.
  auto record = RecordOf(*body, std::array<const char*, 2>{"id", "name"});
  if (!record.ok()) return record.error().WithContext("GET " + origin_ + path + ": ");
  return Category{std::move((*record)[0]), std::move((*record)[1])};
}

}  // namespace vcharvest::automation
