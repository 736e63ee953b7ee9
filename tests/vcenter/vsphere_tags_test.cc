// vSphere tags read through the simulated vCenter's Automation API.
#include "vcenter/vsphere_tags.h"

#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "support/vcenter_sim.h"
#include "vcenter/tag_values.h"

namespace vcharvest::vcenter {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using testing::VcenterSim;
using Json = nlohmann::json;

const net::CurlGlobal curl_global;

constexpr char kScenario[] = R"({"datacenters": [{"name": "DC0",
    "clusters": [{"name": "C0", "hosts": [{"name": "esx1"}], "vms": ["web 1", "web 2", "db", "bare"]}],
    "hosts": [{"name": "solo", "vms": ["lone"]}]}],
  "api": {"categories": [
    {"name": "env", "tags": [{"name": "prod", "objects": ["web 1", "web 2", "solo"]}, {"name": "test", "objects": ["db"]}]},
    {"name": "team", "cardinality": "MULTIPLE", "tags": [
      {"name": "web", "objects": ["web 1"]}, {"name": "ops, eu = \u00e9", "objects": ["web 1", "db"]}, {"name": "Alpha", "objects": ["web 1"]}]},
    {"name": "esx", "tags": [{"name": "shadow", "objects": ["web 2"]}]},
    {"name": "unused", "tags": [{"name": "x", "objects": ["lone"]}]}]}})";

// One simulator serves the whole suite, as sim_ is static; just its request log is reset between
// tests. A test must therefore leave its inventory as it found it.
class VsphereTagsTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { sim_ = new VcenterSim(kScenario); }
  static void TearDownTestSuite() {
    delete sim_;
    sim_ = nullptr;
  }
  void SetUp() override {
    // The tests count calls and look at the first and last one, so requests of an earlier test
    // must not be in the log.
    sim_->ClearRequests();
    control_.authorities.file = sim_->ca_file().string();
    control_.timeout_ms = 10000;
  }

  static config::VCenter Record(const std::string& password = "pass") {
    config::VCenter vcenter;
    vcenter.Hostname = sim_->hostport();
    vcenter.Username = "user";
    vcenter.Password = password;
    return vcenter;
  }
  static std::vector<MoRef> Objects(const std::vector<std::string>& names) {
    std::vector<MoRef> refs;
    for (const std::string& name : names) {
      testing::SimRef r = sim_->Ref(name);
      refs.push_back(MoRef{r.type, r.value});
    }
    return refs;
  }
  static MoRef Object(const std::string& name) { return Objects({name}).front(); }
  // Keeps the order of the log, on which the checks of the first and last call rest, and drops
  // requests of other operations.
  static std::vector<Json> ApiCalls() {
    std::vector<Json> calls;
    for (Json& r : sim_->Requests()) {
      if (r["operation"] == "api") calls.push_back(std::move(r));
    }
    return calls;
  }
  static std::size_t Count(const std::vector<Json>& calls, const std::string& call) {
    return std::count_if(calls.begin(), calls.end(), [&](const Json& c) { return c["call"] == call; });
  }

  static inline VcenterSim* sim_ = nullptr;
  SessionControl control_;
};

// Stands for the keys that objects already have as tags of their own. A category with such a name
// is left out and reported in colliding_categories.
bool OwnTag(std::string_view key) { return key == "esx" || key == "name"; }

TEST_F(VsphereTagsTest, EachObjectGetsItsCategoriesTagsJoinedAndEachRecordIsReadOnce) {
  const std::vector<MoRef> objects = Objects({"web 1", "web 2", "db", "bare", "esx1", "solo", "lone"});
  // This test calls ReadVsphereTags itself to choose a batch size, so it has to open and delete
  // the session, which CollectVsphereTags does in the other tests.
  automation::Client client("https://" + sim_->hostport(), SessionTransport(control_));
  ASSERT_TRUE(client.CreateSession("user", "pass").ok());
  Result<VsphereTags> tags =
      ReadVsphereTags(client, objects, NameSelection{.names = {"env", "team", "esx"}}, OwnTag, /*batch_objects=*/3);
  ASSERT_TRUE(tags.ok()) << tags.error().message();
  ASSERT_TRUE(client.DeleteSession().ok());

  // A category is one tag key, so its three tags are joined into one value, sorted with the
  // capital A first. The comma inside the "ops, eu" tag's name is kept as it is, so the value
  // cannot be split back with certainty.
  EXPECT_EQ(tags->by_object.at(Object("web 1")),
            (ObjectTags{{"env", "prod"}, {"team", "Alpha,ops, eu = \u00e9,web"}}));
  EXPECT_EQ(tags->by_object.at(Object("web 2")), (ObjectTags{{"env", "prod"}})) << "the colliding category is left out";
  EXPECT_EQ(tags->by_object.at(Object("db")), (ObjectTags{{"env", "test"}, {"team", "ops, eu = \u00e9"}}));
  EXPECT_EQ(tags->by_object.at(Object("solo")), (ObjectTags{{"env", "prod"}}));
  EXPECT_FALSE(tags->by_object.contains(Object("bare")));
  EXPECT_FALSE(tags->by_object.contains(Object("lone"))) << "its only category is not selected";
  EXPECT_THAT(tags->colliding_categories, ElementsAre("esx"));

  const std::vector<Json> calls = ApiCalls();
  EXPECT_EQ(Count(calls, "associations"), 3u) << "7 objects in calls of 3";
  // prod is on three objects but is read once. shadow and x are read as well, although their
  // categories end up outside the result.
  EXPECT_EQ(Count(calls, "tag"), 7u) << "every attached tag once: prod, test, web, ops, Alpha, shadow, x";
  EXPECT_EQ(Count(calls, "category"), 4u) << "every category once";
  std::size_t asked = 0;
  for (const Json& c : calls) {
    if (c["call"] == "associations") asked += c["objectIds"].size();
  }
  EXPECT_EQ(asked, objects.size());
}

TEST_F(VsphereTagsTest, EveryCategoryAndTheSessionDeletedAtTheEnd) {
  Result<VsphereTags> tags =
      CollectVsphereTags(Record(), control_, Objects({"lone", "web 2"}), NameSelection{.every = true}, OwnTag);
  ASSERT_TRUE(tags.ok()) << tags.error().message();
  // Deleting the session has a status of its own inside a successful result, apart from the
  // outcome of the read.
  EXPECT_TRUE(tags->session_deleted.ok());
  EXPECT_EQ(tags->by_object.at(Object("lone")), (ObjectTags{{"unused", "x"}}));
  const std::vector<Json> calls = ApiCalls();
  ASSERT_FALSE(calls.empty());
  EXPECT_EQ(calls.front()["call"], "session");
  EXPECT_EQ(calls.front()["basicUser"], "user");
  EXPECT_EQ(calls.back()["call"], "logout");
  EXPECT_EQ(calls.back()["status"], 204);
  EXPECT_EQ(calls.back()["session"], calls.front()["newSession"]);
}

TEST_F(VsphereTagsTest, ARefusedSessionIsTheFailure) {
  Result<VsphereTags> tags =
      CollectVsphereTags(Record("wrong"), control_, Objects({"lone"}), NameSelection{.every = true}, OwnTag);
  ASSERT_FALSE(tags.ok());
  EXPECT_EQ(tags.error().kind(), ErrorKind::kHttpStatus);
  EXPECT_EQ(tags.error().parts().http_status, 401);
  EXPECT_THAT(tags.error().message(), HasSubstr("/api/session: 401 Unauthorized (UNAUTHENTICATED)"));
  // The password used here is "wrong", and it must not appear in the error text.
  EXPECT_THAT(tags.error().message(), ::testing::Not(HasSubstr("wrong")));
}

TEST(VsphereTagsFailures, AFailedCallEndsTheReadAndTheSessionIsStillDeleted) {
  for (const char* call : {"associations", "tag", "category"}) {
    SCOPED_TRACE(call);
    // In nlohmann initializer lists, a list made up of pairs that start with a string becomes an
    // object and other lists become arrays, hence the extra braces around single entries. The
    // fault is part of the scenario, so each round needs its own simulator.
    VcenterSim sim(Json{{"datacenters", {{{"clusters", {{{"name", "C0"}, {"hosts", 1}, {"vms", {"a"}}}}}}}},
                        {"api", {{"categories", {{{"name", "env"}, {"tags", {{{"name", "p"}, {"objects", {"a"}}}}}}}},
                                 {"faults", {{{"call", call}, {"status", 503}}}}}}}
                       .dump());
    SessionControl control;
    control.authorities.file = sim.ca_file().string();
    config::VCenter vcenter;
    vcenter.Hostname = sim.hostport();
    vcenter.Username = "user";
    vcenter.Password = "pass";
    const testing::SimRef a = sim.Ref("a");
    const std::vector<MoRef> objects = {MoRef{a.type, a.value}};
    Result<VsphereTags> tags =
        CollectVsphereTags(vcenter, control, objects, NameSelection{.every = true}, OwnTag);
    ASSERT_FALSE(tags.ok());
    // The caller sees the 503 of the failed call; the logout that follows succeeds with 204 and
    // does not hide it.
    EXPECT_EQ(tags.error().parts().http_status, 503);
    EXPECT_EQ(sim.Requests().back()["call"], "logout");
    EXPECT_EQ(sim.Requests().back()["status"], 204);
  }
}

}  // namespace
}  // namespace vcharvest::vcenter
