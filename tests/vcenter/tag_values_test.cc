/*
 * Tests the helpers that shape tag text: cutting a value to the byte limit, leaving out what
 * cannot be stored, joining several values into one, and naming a folder by its path.
 */
#include "vcenter/tag_values.h"

#include <gtest/gtest.h>

#include "vcenter/folders.h"

namespace vcharvest::vcenter {
namespace {

// The limit is 1024 bytes, not characters. A sequence that would cross it is dropped whole: 1023
// letters and a two-byte character make 1025 bytes, and 1023 are kept.
TEST(CutTagValue, CutsAtTheLastWholeCharacterWithinTheLimit) {
  const std::string ascii(1030, 'a');
  const std::string two_byte = std::string(1023, 'a') + "\xC3\xA9";  // é across the limit
  const std::string four_byte = std::string(1021, 'a') + "\xF0\x9F\x98\x80" + "b";  // 😀 ending at 1025
  const std::string fits = std::string(1020, 'a') + "\xF0\x9F\x98\x80";              // ends exactly at 1024
  const std::string invalid = std::string(1023, 'a') + "\xFF\xFE";  // stray bytes count one each
  struct {
    const char* name;
    const std::string& value;
    std::size_t kept;
  } cases[] = {
      {"ascii", ascii, 1024},        {"two-byte across", two_byte, 1023}, {"four-byte across", four_byte, 1021},
      {"four-byte at the end", fits, 1024}, {"bytes that are not UTF-8", invalid, 1024},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string_view cut = CutTagValue(c.value);
    EXPECT_EQ(cut.size(), c.kept);
    EXPECT_EQ(cut, std::string_view(c.value).substr(0, c.kept));
  }
  EXPECT_EQ(CutTagValue("short, with = and spaces"), "short, with = and spaces");
}

TEST(SetTag, EmptyValuesAreLeftOutAndLongOnesCut) {
  const std::string long_value(2000, 'x');
  TagDraft draft;
  // A value already in the draft: setting an empty one below leaves it, while a second non-empty
  // value, as for env, replaces the first.
  draft.Set("owner", "old");
  SetTag(draft, "owner", "");
  SetTag(draft, "team", long_value);
  SetTag(draft, "env", "prod");
  SetTag(draft, "env", "test");
  SetTag(draft, "path", "C:\\dir\\\\");
  // Nothing is left once the trailing backslashes are gone, so the tag is dropped like an empty
  // one. A key that is empty or ends in a backslash is refused whole, not trimmed.
  SetTag(draft, "slashes", "\\\\");
  SetTag(draft, "odd\\", "x");
  SetTag(draft, "", "x");
  const ObjectTags tags = draft.Make();
  EXPECT_EQ(tags.Find("owner"), "old");
  EXPECT_EQ(tags.Find("team").value_or("").size(), kMaxTagValueBytes);
  EXPECT_EQ(tags.Find("env"), "test");
  EXPECT_EQ(tags.Find("path"), "C:\\dir") << "a trailing backslash would make InfluxDB refuse the point";
  EXPECT_EQ(tags.Find("slashes"), std::nullopt);
  EXPECT_EQ(tags.Find("odd\\"), std::nullopt);
  EXPECT_EQ(tags.Find(""), std::nullopt);
}

// Byte order puts the capital Z before the small letters; the empty value is dropped.
TEST(JoinTagValues, SortedOnceEachJoinedByComma) {
  EXPECT_EQ(JoinTagValues({"web", "db", "Zeta", "web", ""}), "Zeta,db,web");
  EXPECT_EQ(JoinTagValues({"only"}), "only");
  EXPECT_EQ(JoinTagValues({}), "");
}

TEST(FolderPath, PathsBelowTheVmFolder) {
  const MoRef dc{"Datacenter", "datacenter-2"};
  const MoRef vm_folder{"Folder", "group-v3"};
  const MoRef prod{"Folder", "group-v10"}, web{"Folder", "group-v11"}, other_dc_folder{"Folder", "group-v20"};
  // Each of these two is the other's parent, so a climb without a stop would not end; the expected
  // answer is no path.
  const MoRef loop_a{"Folder", "group-v30"}, loop_b{"Folder", "group-v31"};
  const FolderRecords folders = {
      {vm_folder, {"vm", dc}},
      {prod, {"prod", vm_folder}},
      {web, {"web servers, eu", prod}},
      {other_dc_folder, {"vm", MoRef{"Datacenter", "datacenter-9"}}},
      {loop_a, {"a", loop_b}},
      {loop_b, {"b", loop_a}},
  };
  EXPECT_EQ(FolderPath(folders, vm_folder, vm_folder), "/");
  EXPECT_EQ(FolderPath(folders, vm_folder, prod), "/prod");
  EXPECT_EQ(FolderPath(folders, vm_folder, web), "/prod/web servers, eu");
  // This climb ends at another datacenter, and the next one starts at a folder without a record:
  // neither meets vm_folder, so there is no path.
  EXPECT_EQ(FolderPath(folders, vm_folder, other_dc_folder), std::nullopt);
  EXPECT_EQ(FolderPath(folders, vm_folder, MoRef{"Folder", "group-v99"}), std::nullopt);
  EXPECT_EQ(FolderPath(folders, vm_folder, loop_a), std::nullopt);
}

}  // namespace
}  // namespace vcharvest::vcenter
