/*
 * Checks the decoders that turn a property answer into folders, custom field definitions and
 * labelled objects. Small string builders nest into each other: Prop and Parent make propSet
 * elements, Content puts them into a returnval, and RetrievePropertiesAnswer makes the whole body
 * from these. Each test hands such a body to one decoder and compares the resulting vector, or the
 * error text, with what was written in. The tests share nothing but the builders.
 */
#include "vim/labels_decode.h"

#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "support/soap.h"

namespace vcharvest::vim {
namespace {

using testing::RetrievePropertiesAnswer;

// The arguments go into the XML as they are, without escaping, so a caller has to pass text that
// is already escaped, as with "web &amp; db, eu". An empty props gives an object with no
// properties.
std::string Content(const std::string& type, const std::string& value, const std::string& props) {
  return "<returnval><obj type=\"" + type + "\">" + value + "</obj>" + props + "</returnval>";
}

// attrs is placed straight after the closing quote of xsi:type, so a non-empty value must begin
// with a space. The xsi prefix is not declared here and has to be bound by the envelope around it.
std::string Prop(const std::string& name, const std::string& type, const std::string& inner, const std::string& attrs = "") {
  return "<propSet><name>" + name + "</name><val xsi:type=\"" + type + "\"" + attrs + ">" + inner + "</val></propSet>";
}

// Two types meet in one element: xsi:type says that the value is a reference, while the plain type
// attribute says what kind of object it points to.
std::string Parent(const std::string& type, const std::string& value) {
  return Prop("parent", "ManagedObjectReference", value, " type=\"" + type + "\"");
}

// The second folder lists parent before name, the first the other way round, so the result must
// not depend on the order of the properties.
TEST(LabelsDecodeTest, FoldersWithNamesAndParents) {
  const std::string body = RetrievePropertiesAnswer(
      Content("Folder", "group-v3", Prop("name", "xsd:string", "vm") + Parent("Datacenter", "datacenter-2")) +
      Content("Folder", "group-v10", Parent("Folder", "group-v3") + Prop("name", "xsd:string", "web &amp; db, eu")) +
      Content("Folder", "group-d1", Prop("name", "xsd:string", "Datacenters")));
  Result<std::vector<FolderObject>> folders = internal::DecodeFolders(body);
  ASSERT_TRUE(folders.ok()) << folders.error().message();
  ASSERT_EQ(folders->size(), 3u);
  EXPECT_EQ((*folders)[0].parent, (MoRef{"Datacenter", "datacenter-2"}));
  EXPECT_EQ((*folders)[1].obj, (MoRef{"Folder", "group-v10"}));
  EXPECT_EQ((*folders)[1].name, "web & db, eu");
  EXPECT_EQ((*folders)[1].parent, (MoRef{"Folder", "group-v3"}));
  EXPECT_EQ((*folders)[2].parent, MoRef{}) << "the root folder has no parent";
}

// The first definition carries a nested fieldDefPrivileges block that the decoder has to step over
// without losing the fields around it. The second leaves out managedObjectType, which then reads
// as an empty string.
TEST(LabelsDecodeTest, CustomFieldDefinitions) {
  const std::string body = RetrievePropertiesAnswer(Content(
      "CustomFieldsManager", "CustomFieldsManager",
      Prop("field", "ArrayOfCustomFieldDef",
           "<CustomFieldDef><key>101</key><name>owner</name><type>string</type>"
           "<managedObjectType>VirtualMachine</managedObjectType><fieldDefPrivileges><createPrivilege>x"
           "</createPrivilege></fieldDefPrivileges></CustomFieldDef>"
           "<CustomFieldDef><key>102</key><name>cost center</name><type>string</type></CustomFieldDef>")));
  Result<std::vector<CustomFieldDef>> defs = internal::DecodeCustomFieldDefs(body);
  ASSERT_TRUE(defs.ok()) << defs.error().message();
  ASSERT_EQ(defs->size(), 2u);
  EXPECT_EQ((*defs)[0].key, 101);
  EXPECT_EQ((*defs)[0].name, "owner");
  EXPECT_EQ((*defs)[0].managedObjectType, "VirtualMachine");
  EXPECT_EQ((*defs)[1].name, "cost center");
  EXPECT_EQ((*defs)[1].managedObjectType, "");
  // An object without the field property is an empty list of definitions, not an error.
  Result<std::vector<CustomFieldDef>> none = internal::DecodeCustomFieldDefs(
      RetrievePropertiesAnswer(Content("CustomFieldsManager", "CustomFieldsManager", "")));
  ASSERT_TRUE(none.ok());
  EXPECT_TRUE(none->empty());
}

// Covers three shapes of customValue: a list with mixed entries, no property at all, and a
// property whose list is empty.
TEST(LabelsDecodeTest, ParentsAndStringValuesOfObjects) {
  const std::string body = RetrievePropertiesAnswer(
      Content("VirtualMachine", "vm-42",
              Parent("Folder", "group-v10") +
                  Prop("customValue", "ArrayOfCustomFieldValue",
                       "<CustomFieldValue xsi:type=\"CustomFieldStringValue\"><key>101</key><value>alice, ops=1 "
                       "\xC3\xA9</value></CustomFieldValue>"
                       "<CustomFieldValue xsi:type=\"SomeOtherValue\"><key>103</key><blob>x</blob></CustomFieldValue>"
                       "<CustomFieldValue xsi:type=\"CustomFieldStringValue\"><key>102</key><value></value>"
                       "</CustomFieldValue>")) +
      Content("HostSystem", "host-7", Parent("ClusterComputeResource", "domain-c5")) +
      Content("HostSystem", "host-9", Parent("ComputeResource", "domain-s8") +
                                          Prop("customValue", "ArrayOfCustomFieldValue", "")));
  Result<std::vector<LabelledObject>> objects = internal::DecodeLabelledObjects(body);
  ASSERT_TRUE(objects.ok()) << objects.error().message();
  ASSERT_EQ(objects->size(), 3u);
  const LabelledObject& vm = (*objects)[0];
  EXPECT_EQ(vm.parent, (MoRef{"Folder", "group-v10"}));
  // Three entries go in and two come out. Key 103 is dropped because of its xsi:type, so key 102
  // moves up to index 1, where its empty value is still kept as an entry.
  ASSERT_EQ(vm.customValue.size(), 2u) << "the value of another kind is passed over";
  EXPECT_EQ(vm.customValue[0].key, 101);
  EXPECT_EQ(vm.customValue[0].value, "alice, ops=1 \xC3\xA9");
  EXPECT_EQ(vm.customValue[1].key, 102);
  EXPECT_EQ(vm.customValue[1].value, "");
  EXPECT_EQ((*objects)[1].parent, (MoRef{"ClusterComputeResource", "domain-c5"}));
  EXPECT_TRUE((*objects)[1].customValue.empty());
  EXPECT_EQ((*objects)[2].parent.type, "ComputeResource");
}

// Indexes in the path count from 1, and a propSet is named by its property instead of a number.
// The last two cases separate the two types of a reference: one lacks the plain type attribute,
// the other has it but carries the wrong xsi:type.
TEST(LabelsDecodeTest, MalformedValuesNameWhere) {
  struct {
    const char* name;
    std::string props;
    std::string error;
  } cases[] = {
      {"a key that is no number",
       Prop("customValue", "ArrayOfCustomFieldValue",
            "<CustomFieldValue xsi:type=\"CustomFieldStringValue\"><key>owner</key><value>x</value></CustomFieldValue>"),
       "RetrievePropertiesResponse/returnval[1]/propSet[customValue]/val/CustomFieldValue[1]/key: \"owner\" is not a "
       "32-bit integer"},
      {"a value without its key",
       Prop("customValue", "ArrayOfCustomFieldValue",
            "<CustomFieldValue xsi:type=\"CustomFieldStringValue\"><value>x</value></CustomFieldValue>"),
       "RetrievePropertiesResponse/returnval[1]/propSet[customValue]/val/CustomFieldValue[1]/key missing"},
      {"a parent without a type", Prop("parent", "ManagedObjectReference", "group-v1"),
       "RetrievePropertiesResponse/returnval[1]/propSet[parent]/val: the reference has no type"},
      {"a parent of another kind", Prop("parent", "xsd:string", "group-v1", " type=\"Folder\""),
       "RetrievePropertiesResponse/returnval[1]/propSet[parent]/val: type \"{http://www.w3.org/2001/XMLSchema}string\" where "
       "\"ManagedObjectReference\" was expected"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Result<std::vector<LabelledObject>> objects =
        internal::DecodeLabelledObjects(RetrievePropertiesAnswer(Content("VirtualMachine", "vm-1", c.props)));
    ASSERT_FALSE(objects.ok());
    EXPECT_EQ(objects.error().kind(), ErrorKind::kDecode);
    // The whole text is compared, so a change to the wording or to the path format of the decoder
    // shows up here.
    EXPECT_EQ(objects.error().message(), c.error);
  }
}

}  // namespace
}  // namespace vcharvest::vim
