#include "vcenter/object_tags.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace vcharvest::vcenter {
namespace {

using Pairs = std::vector<std::pair<std::string, std::string>>;

Pairs Walk(const ObjectTags& tags) {
  Pairs pairs;
  for (const auto& [key, value] : tags) pairs.emplace_back(key, value);
  return pairs;
}

// The walk is in byte order whatever order the tags were set in, every key once with its last value,
// with lengths of one and of several length bytes.
TEST(ObjectTags, KeyOrderLastValueAndLookups) {
  const std::string long_value(300, 'v');  // two length bytes
  const std::string long_key(20000, 'k');  // three
  const std::string non_ascii = "\xC3\xA9quipe";
  const struct {
    const char* name;
    std::vector<ObjectTags::Tag> set;
    Pairs walk;
  } cases[] = {
      {"none", {}, {}},
      {"one empty value kept", {{"esx", ""}}, {{"esx", ""}}},
      {"byte order, bytes above ASCII last",
       {{non_ascii, "x"}, {"respool", "Gold"}, {"Zone", "z"}, {"cluster", "C1"}, {"datastore", "ds 1"}},
       {{"Zone", "z"}, {"cluster", "C1"}, {"datastore", "ds 1"}, {"respool", "Gold"}, {non_ascii, "x"}}},
      {"a later value replaces an earlier one",
       {{"cluster", "from the HA list"}, {"esx", "e1"}, {"cluster", "C7"}},
       {{"cluster", "C7"}, {"esx", "e1"}}},
      {"long keys and values",
       {{"team", long_value}, {long_key, "x"}, {"a", ""}},
       {{"a", ""}, {long_key, "x"}, {"team", long_value}}},
      {"prefix keys", {{"ab", "2"}, {"a", "1"}, {"abc", "3"}}, {{"a", "1"}, {"ab", "2"}, {"abc", "3"}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TagDraft draft;
    for (const auto& [key, value] : c.set) draft.Set(key, value);
    const ObjectTags tags = draft.Make();
    EXPECT_EQ(Walk(tags), c.walk);
    EXPECT_EQ(tags.empty(), c.walk.empty());
    for (const auto& [key, value] : c.walk) EXPECT_EQ(tags.Find(key), value) << key.substr(0, 20);
    EXPECT_EQ(tags.Find("absent"), std::nullopt);
    EXPECT_EQ(tags.Find("clust"), std::nullopt) << "no key matches by prefix";
    EXPECT_TRUE(draft.empty()) << "Make leaves the draft empty for the next object";
  }
}

TEST(ObjectTags, ListFormMatchesTheDraft) {
  EXPECT_EQ((ObjectTags{{"esx", "e1"}, {"datastore", "ds"}, {"esx", "e2"}}),
            (ObjectTags{{"datastore", "ds"}, {"esx", "e2"}}));
  EXPECT_NE((ObjectTags{{"esx", "e1"}}), (ObjectTags{{"esx", "e2"}}));
  EXPECT_NE((ObjectTags{{"esx", ""}}), ObjectTags()) << "an empty value is a tag";
}

// A tag of one source taken away or replaced by another's; an object's tags extended later (the vSphere
// tags), keeping those it has.
TEST(TagDraft, ReplacingAndExtendingTags) {
  TagDraft draft;
  draft.Set("datastore", "ds");
  draft.Set("cluster", "HA");
  draft.Erase("cluster");
  EXPECT_FALSE(draft.Contains("cluster"));
  draft.Erase("never set");
  draft.Set("esx", "e1");
  ObjectTags tags = draft.Make();
  EXPECT_EQ(tags, (ObjectTags{{"datastore", "ds"}, {"esx", "e1"}}));

  TagDraft more(tags);
  EXPECT_TRUE(more.Contains("esx"));
  more.Set("env", "prod");
  more.Set("datastore", "ds2");
  tags = more.Make();
  EXPECT_EQ(Walk(tags), (Pairs{{"datastore", "ds2"}, {"env", "prod"}, {"esx", "e1"}}));
}

}  // namespace
}  // namespace vcharvest::vcenter
