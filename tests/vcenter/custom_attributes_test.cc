/*
 * Checks which vCenter custom attributes become tags. CustomAttributes combines the field
 * definitions with a selection of names and a test for tag keys already taken; Tag then adds one
 * object's fitting values to a TagDraft and records clashing names in a set that the caller keeps.
 * The last test covers SelectionOf, which builds such a selection from the configured sources.
 */
#include "vcenter/custom_attributes.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace vcharvest::vcenter {
namespace {

using ::testing::ElementsAre;

// Key, name and object type. An empty type sets no limit, which is why cost center (102) is
// accepted on a HostSystem.
const std::vector<vim::CustomFieldDef> kDefinitions = {
    {101, "owner", "VirtualMachine"},
    {102, "cost center", ""},
    {103, "esx", ""},           // named like a tag of vcharvest's
    {104, "rack", "HostSystem"},
};

bool OwnTag(std::string_view key) { return key == "esx" || key == "host"; }

TEST(CustomAttributes, EveryAttributeOnTheObjectsItAppliesTo) {
  CustomAttributes attributes(kDefinitions, NameSelection{.every = true}, OwnTag);
  EXPECT_TRUE(attributes.any());
  // Handed to both Tag calls, so it gathers the clashing names over several objects, each name
  // once.
  std::set<std::string, std::less<>> colliding;
  // Five values lead to one tag: 102 is empty, 104 belongs to hosts, 999 has no definition and 103
  // is named esx, which OwnTag claims. The comma, equals sign, spaces and two-byte letter in 101
  // have to pass unchanged.
  const std::vector<vim::CustomFieldValue> vm_values = {
      {101, "alice, ops=1 \xC3\xA9"}, {102, ""}, {104, "r7"}, {999, "undefined"}, {103, "shadow"}};
  TagDraft vm;
  attributes.Tag("VirtualMachine", vm_values, vm, colliding);
  EXPECT_EQ(vm.Make(), (ObjectTags{{"owner", "alice, ops=1 \xC3\xA9"}}))
      << "empty, other-type, unknown and colliding left out";
  // The rack value of 1500 bytes is shortened to kMaxTagValueBytes, not dropped.
  const std::vector<vim::CustomFieldValue> host_values = {
      {101, "not a machine"}, {102, "cc-9"}, {104, std::string(1500, 'r')}};
  TagDraft host_draft;
  attributes.Tag("HostSystem", host_values, host_draft, colliding);
  const ObjectTags host = host_draft.Make();
  EXPECT_EQ(host.Find("cost center"), "cc-9");
  EXPECT_EQ(host.Find("rack").value_or("").size(), kMaxTagValueBytes);
  EXPECT_EQ(host.Find("owner"), std::nullopt);
  EXPECT_THAT(colliding, ElementsAre("esx"));
}

TEST(CustomAttributes, OnlyTheNamedAttributes) {
  // A selected name without a definition, such as "missing", is ignored. When no selected name has
  // one, any() is false, as the last check shows.
  CustomAttributes attributes(kDefinitions, NameSelection{.names = {"rack", "missing"}}, OwnTag);
  std::set<std::string, std::less<>> colliding;
  const std::vector<vim::CustomFieldValue> values = {{102, "cc-9"}, {104, "r7"}, {103, "x"}};
  TagDraft host;
  attributes.Tag("HostSystem", values, host, colliding);
  EXPECT_EQ(host.Make(), (ObjectTags{{"rack", "r7"}}));
  EXPECT_TRUE(colliding.empty()) << "a colliding attribute that is not wanted is no collision";
  EXPECT_FALSE(CustomAttributes(kDefinitions, NameSelection{.names = {"missing"}}, OwnTag).any());
}

// A source counts only for its own kind, so "env" is not wanted as an attribute, and "moid" counts
// for neither kind. A star sets `every`, after which Wants accepts names that were not listed.
TEST(NameSelection, FromTheConfiguredSources) {
  const std::vector<config::TagSource> sources = config::TagSources(
      {"attribute:owner", "category:env", "moid", "attribute:rack", "category:*"});
  const NameSelection attributes = SelectionOf(sources, config::TagSourceKind::kAttribute);
  EXPECT_FALSE(attributes.every);
  EXPECT_THAT(attributes.names, ElementsAre("owner", "rack"));
  EXPECT_TRUE(attributes.Wants("rack"));
  EXPECT_FALSE(attributes.Wants("env"));
  const NameSelection categories = SelectionOf(sources, config::TagSourceKind::kCategory);
  EXPECT_TRUE(categories.every);
  EXPECT_TRUE(categories.Wants("anything"));
  EXPECT_TRUE(SelectionOf(config::TagSources({"moid"}), config::TagSourceKind::kCategory).empty());
}

}  // namespace
}  // namespace vcharvest::vcenter
