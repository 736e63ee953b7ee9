// The vCenter's Automation API (the JSON calls under /api on the same address as /sdk): a session and the
// tagging calls that tell which vSphere tags objects carry. One Client is one session's transport; its
// session is deleted by DeleteSession or, at the latest, by the destructor.
//
// Every call returns its decoded result or an error, the call named first ("POST
// https://vc.example.com/api/session: "):
//   no answer:               kTransport, the network layer's cause (parts: curl's code);
//   an unexpected status:    kHttpStatus, the status line and, when the answer says so, the API's error type
//                            ("404 Not Found", "401 Unauthorized (UNAUTHENTICATED)"; parts: the status);
//   an answer not as due:    kDecode, what was wrong (parts: the place in the answer, "[2].tag_ids[0]").
// Texts read from the answer are escaped for one-line messages; the password and the session id never
// appear in a message.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/moref.h"
#include "net/http.h"

namespace vcharvest::automation {

// The largest answer accepted: the records of these calls are small, so a flood is ended long before it
// could weigh on the pass's memory.
inline constexpr std::uint64_t kMaxAnswerBytes = std::uint64_t{64} << 20;

// The tags attached to one object (the API's object id is the object's reference).
struct AttachedTags {
  MoRef object;
  std::vector<std::string> tag_ids;
};

struct Tag {
  std::string id;
  std::string category_id;
  std::string name;
};

struct Category {
  std::string id;
  std::string name;
};

class Client {
 public:
  // `origin` is where /api lives, "https://host[:port]", without credentials. The options' limits hold
  // for each call; max_body_bytes is lowered to kMaxAnswerBytes when it is larger or none.
  Client(std::string origin, net::TransportOptions options);
  ~Client();
  Client(const Client&) = delete;
  Client& operator=(const Client&) = delete;

  // POST /api/session with Basic credentials; 201 and the session id (a JSON string).
  Status CreateSession(std::string_view user, std::string_view password);
  // DELETE /api/session (204); without a session nothing is sent. The session is forgotten whatever the
  // outcome.
  Status DeleteSession();
  bool has_session() const { return session_.has_value(); }

  // The tags attached to `objects`, in one call; objects without tags may be absent from the answer.
  Result<std::vector<AttachedTags>> ListAttachedTags(std::span<const MoRef> objects);
  // One tag's or one category's record; an unknown id answers kHttpStatus 404.
  Result<Tag> GetTag(std::string_view id);
  Result<Category> GetCategory(std::string_view id);

 private:
  // Sends one call and returns the body of an answer of `expected_status`.
  Result<std::string> Send(std::string_view method, std::string_view path, std::string_view body,
                           long expected_status, std::optional<net::BasicCredentials> credentials = std::nullopt);

  std::string origin_;
  net::HttpClient http_;
  std::optional<std::string> session_;
};

}  // namespace vcharvest::automation
