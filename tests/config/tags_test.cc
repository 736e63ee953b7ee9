/*
 * Pins how the "Tags" list of a configuration is checked while it is decoded, and how its entries
 * are then read as tag sources. The DecodeTags tests run whole JSON documents through Decode and
 * check the single fault reported together with the entries left in config.Tags, because a refused
 * entry does not stop the rest from being decoded. The TagSources tests start from well-formed
 * entries and check the kind and tag key each one yields, then which names IsOwnTag claims.
 */
#include "config/tags.h"

#include <gtest/gtest.h>

#include "config/decode.h"

namespace vcharvest::config {
namespace {

struct TagsCase {
  const char* name;
  std::string tags;  // the JSON value of "Tags"
  // Compared with the whole message, and the expected path is cut from its front, so a fault has
  // to begin with the path and ": ".
  std::string fault;  // "" for none
  // Compared as a vector, so the order of the surviving entries counts too.
  std::vector<std::string> kept;
};

// Positions count the list as written, not the entries kept. In ["x","moid","y","moid"] the fault
// names Tags[0], while "y" and the second "moid" are dropped without a message of their own, which
// leaves one "moid".
TEST(DecodeTags, BadEntriesAreRefusedByPositionAndTheOthersKept) {
  const TagsCase cases[] = {
      {"absent key keeps today's tags", "", "", {}},
      {"every plain source", R"(["datacenter","cluster","moid","folder","guest"])", "",
       {"datacenter", "cluster", "moid", "folder", "guest"}},
      {"named and every attribute and category",
       R"(["attribute:Owner","attribute:*","category:Environment","category:*","attribute:cost center"])", "",
       {"attribute:Owner", "attribute:*", "category:Environment", "category:*", "attribute:cost center"}},
      {"unknown source", R"(["moid","Datacenter","guest"])",
       "Tags[1]: unknown tag source \"Datacenter\"; known: datacenter, cluster, moid, folder, guest, "
       "attribute:<name>, attribute:*, category:<name>, category:*",
       {"moid", "guest"}},
      {"attribute without a name", R"(["attribute:","moid"])",
       "Tags[0]: \"attribute:\" names no attribute: write \"attribute:<name>\" or \"attribute:*\"", {"moid"}},
      {"category without a name", R"(["moid","category:"])",
       "Tags[1]: \"category:\" names no category: write \"category:<name>\" or \"category:*\"", {"moid"}},
      {"a star inside a name", R"(["attribute:own*","folder"])",
       "Tags[0]: \"attribute:own*\": only \"*\" alone selects every attribute, a name cannot hold one",
       {"folder"}},
      {"repeated entry", R"(["moid","folder","moid"])", "Tags[2]: \"moid\" repeats Tags[0]", {"moid", "folder"}},
      {"repeated star", R"(["category:*","category:*"])", "Tags[1]: \"category:*\" repeats Tags[0]",
       {"category:*"}},
      {"attribute and category of one name", R"(["attribute:owner","category:owner"])",
       "Tags[1]: \"category:owner\" sets the tag \"owner\" that Tags[0] sets", {"attribute:owner"}},
      {"attribute named like one of vcharvest's tags", R"(["attribute:esx","attribute:team"])",
       "Tags[0]: \"attribute:esx\": the attribute would replace the tag \"esx\" that vcharvest sets",
       {"attribute:team"}},
      {"category named like a source's tag", R"(["category:folder"])",
       "Tags[0]: \"category:folder\": the category would replace the tag \"folder\" that vcharvest sets", {}},
      {"only the first refusal is reported, every bad entry is dropped", R"(["x","moid","y","moid"])",
       "Tags[0]: unknown tag source \"x\"; known: datacenter, cluster, moid, folder, guest, attribute:<name>, "
       "attribute:*, category:<name>, category:*",
       {"moid"}},
      {"wrong-kind element is reported as such and dropped", R"(["moid",7,"guest"])",
       "Tags[1]: expected a string, got a number", {"moid", "guest"}},
      {"wrong kind for the list", R"("moid")", "Tags: expected an array, got a string", {}},
  };
  for (const TagsCase& c : cases) {
    SCOPED_TRACE(c.name);
    Configuration config;
    // Empty `tags` leaves the key out altogether; writing "Tags" with nothing after it would not
    // be valid JSON.
    const std::string document =
        c.tags.empty() ? std::string(R"({"Interval": 60})") : R"({"Interval": 60, "Tags": )" + c.tags + "}";
    Status status = Decode(std::string_view(document), config);
    EXPECT_EQ(status.ok() ? "" : status.error().message(), c.fault);
    if (!status.ok()) {
      EXPECT_EQ(status.error().kind(), ErrorKind::kConfig);
      // The first ": " ends the path, so later ones in the message do no harm: "Tags[0]:
      // "attribute:own*": only ..." yields Tags[0], and a fault of the list itself yields Tags.
      EXPECT_EQ(status.error().parts().path, c.fault.substr(0, c.fault.find(": "))) << "the entry's path";
    }
    EXPECT_EQ(config.Tags, c.kept);
    // A fault in Tags must not cost the other settings their values.
    EXPECT_EQ(config.Interval, 60);
  }
}

// Tags comes first in this document, yet the fault of Interval is the one reported, so the order
// of the JSON keys does not decide. The bad tag is still dropped although its own fault goes
// unmentioned.
TEST(DecodeTags, AnEarlierWrongKindIsTheFaultReported) {
  Configuration config;
  Status status = Decode(std::string_view(R"({"Tags": ["nope", "moid"], "Interval": "60"})"), config);
  ASSERT_FALSE(status.ok());
  EXPECT_EQ(status.error().message(), "Interval: expected a signed 64-bit integer, got a string");
  EXPECT_EQ(config.Tags, std::vector<std::string>{"moid"});
}

TEST(TagSources, EntriesReadAsSourcesWithTheirTagKeys) {
  const std::vector<std::string> entries = {"datacenter", "cluster",   "moid",         "folder",
                                            "guest",      "attribute:Owner", "attribute:*", "category:Env"};
  const std::vector<TagSource> sources = TagSources(entries);
  // Sources match entries one to one; the loop below indexes all three lists alike, so a different
  // size has to stop the test here.
  ASSERT_EQ(sources.size(), entries.size());
  // The second value is the tag key: "attribute:Owner" loses its prefix but keeps its case, and
  // "attribute:*" has an empty key.
  const std::vector<std::pair<TagSourceKind, std::string>> expected = {
      {TagSourceKind::kDatacenter, "datacenter"}, {TagSourceKind::kCluster, "cluster"},
      {TagSourceKind::kMoid, "moid"},             {TagSourceKind::kFolder, "folder"},
      {TagSourceKind::kGuest, "guest"},           {TagSourceKind::kAttribute, "Owner"},
      {TagSourceKind::kAttribute, ""},            {TagSourceKind::kCategory, "Env"},
  };
  for (std::size_t i = 0; i < sources.size(); ++i) {
    SCOPED_TRACE(entries[i]);
    EXPECT_EQ(sources[i].kind, expected[i].first);
    EXPECT_EQ(TagKeyOf(sources[i]), expected[i].second);
  }
  // Entry 6 is "attribute:*": its key is empty, but the name still holds the star.
  EXPECT_EQ(sources[6].name, "*");
}

TEST(TagSources, OwnTagsAreThoseOnThePoints) {
  for (const char* key : {"host", "name", "datastore", "esx", "cluster", "respool", "instance", "datacenter", "moid",
                          "folder", "guest"}) {
    EXPECT_TRUE(IsOwnTag(key)) << key;
  }
  // The match is exact: "Host" differs from an own tag only in case and "names" by one letter. The
  // empty string, which is also the key of a star entry, is no own tag.
  for (const char* key : {"Host", "owner", "", "names"}) EXPECT_FALSE(IsOwnTag(key)) << key;
}

}  // namespace
}  // namespace vcharvest::config
