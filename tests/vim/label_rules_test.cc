// The rules behind the tag sources: objects' parent and customValue, folders, datacenters, and the custom
// attributes' definitions.
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "support/soap.h"
#include "vim/custom_fields.h"
#include "vim/internal/object_rules.h"

namespace vcharvest::vim {
namespace {

using testing::RetrievePropertiesAnswer;

std::string Content(const std::string& type, const std::string& value, const std::string& props) {
  return "<returnval><obj type=\"" + type + "\">" + value + "</obj>" + props + "</returnval>";
}

std::string Prop(const std::string& name, const std::string& type, const std::string& inner,
                 const std::string& attrs = "") {
  return "<propSet><name>" + name + "</name><val xsi:type=\"" + type + "\"" + attrs + ">" + inner + "</val></propSet>";
}

std::string Ref(const std::string& name, const std::string& type, const std::string& value) {
  return Prop(name, "ManagedObjectReference", value, " type=\"" + type + "\"");
}

TEST(LabelRulesTest, FoldersAndDatacenters) {
  Result<std::vector<ObjectRecord>> folders = internal::DecodeObjects(
      RetrievePropertiesAnswer(
          Content("Folder", "group-v3", Prop("name", "xsd:string", "vm") + Ref("parent", "Datacenter", "datacenter-2")) +
          Content("Folder", "group-v10", Ref("parent", "Folder", "group-v3") +
                                             Prop("name", "xsd:string", "web &amp; db, eu")) +
          Content("Folder", "group-d1", Prop("name", "xsd:string", "Datacenters"))),
      kFolderRules);
  ASSERT_TRUE(folders.ok()) << folders.error().message();
  ASSERT_EQ(folders->size(), 3u);
  EXPECT_EQ((*folders)[0].parent, (MoRef{"Datacenter", "datacenter-2"}));
  EXPECT_EQ((*folders)[1].name, "web & db, eu");
  EXPECT_EQ((*folders)[1].parent, (MoRef{"Folder", "group-v3"}));
  EXPECT_EQ((*folders)[2].parent, MoRef{}) << "the root folder has no parent";

  Result<std::vector<ObjectRecord>> datacenters = internal::DecodeObjects(
      RetrievePropertiesAnswer(Content("Datacenter", "datacenter-2",
                                       Prop("name", "xsd:string", "DC 1") + Ref("vmFolder", "Folder", "group-v3"))),
      kDatacenterRules);
  ASSERT_TRUE(datacenters.ok()) << datacenters.error().message();
  EXPECT_EQ((*datacenters)[0].name, "DC 1");
  EXPECT_EQ((*datacenters)[0].vmFolder, (MoRef{"Folder", "group-v3"}));
}

TEST(LabelRulesTest, ParentsAndStringValuesOfMachinesAndHosts) {
  const std::string values =
      "<CustomFieldValue xsi:type=\"CustomFieldStringValue\"><key>101</key><value>alice, ops=1 \xC3\xA9</value>"
      "</CustomFieldValue>"
      "<CustomFieldValue xsi:type=\"SomeOtherValue\"><key>103</key><blob>x</blob></CustomFieldValue>"
      "<CustomFieldValue xsi:type=\"CustomFieldStringValue\"><key>102</key><value></value></CustomFieldValue>";
  Result<std::vector<ObjectRecord>> vms = internal::DecodeObjects(
      RetrievePropertiesAnswer(Content("VirtualMachine", "vm-42",
                                       Ref("parent", "Folder", "group-v10") +
                                           Prop("customValue", "ArrayOfCustomFieldValue", values))),
      kVirtualMachineRules);
  ASSERT_TRUE(vms.ok()) << vms.error().message();
  const ObjectRecord& vm = (*vms)[0];
  EXPECT_EQ(vm.parent, (MoRef{"Folder", "group-v10"}));
  ASSERT_EQ(vm.customValue.size(), 2u) << "the value of another kind is passed over";
  EXPECT_EQ(vm.customValue[0].key, 101);
  EXPECT_EQ(vm.customValue[0].value, "alice, ops=1 \xC3\xA9");
  EXPECT_EQ(vm.customValue[1].key, 102);

  Result<std::vector<ObjectRecord>> hosts = internal::DecodeObjects(
      RetrievePropertiesAnswer(
          Content("HostSystem", "host-7", Ref("parent", "ClusterComputeResource", "domain-c5")) +
          Content("HostSystem", "host-9",
                  Ref("parent", "ComputeResource", "domain-s8") + Prop("customValue", "ArrayOfCustomFieldValue", ""))),
      kHostSystemRules);
  ASSERT_TRUE(hosts.ok()) << hosts.error().message();
  EXPECT_EQ((*hosts)[0].parent, (MoRef{"ClusterComputeResource", "domain-c5"}));
  EXPECT_EQ((*hosts)[1].parent.type, "ComputeResource");
  EXPECT_TRUE((*hosts)[1].customValue.empty());
}

TEST(LabelRulesTest, MalformedValuesNameWhere) {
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
       "RetrievePropertiesResponse/returnval[1]/propSet[parent]/val: type \"{http://www.w3.org/2001/XMLSchema}string\" "
       "where \"ManagedObjectReference\" was expected"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Result<std::vector<ObjectRecord>> objects = internal::DecodeObjects(
        RetrievePropertiesAnswer(Content("VirtualMachine", "vm-1", c.props)), kVirtualMachineRules);
    ASSERT_FALSE(objects.ok());
    EXPECT_EQ(objects.error().kind(), ErrorKind::kDecode);
    EXPECT_EQ(objects.error().message(), c.error);
  }
}

TEST(LabelRulesTest, CustomFieldDefinitions) {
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
  Result<std::vector<CustomFieldDef>> none = internal::DecodeCustomFieldDefs(
      RetrievePropertiesAnswer(Content("CustomFieldsManager", "CustomFieldsManager", "")));
  ASSERT_TRUE(none.ok());
  EXPECT_TRUE(none->empty());
  Result<std::vector<CustomFieldDef>> nameless = internal::DecodeCustomFieldDefs(RetrievePropertiesAnswer(
      Content("CustomFieldsManager", "CustomFieldsManager",
              Prop("field", "ArrayOfCustomFieldDef", "<CustomFieldDef><key>1</key></CustomFieldDef>"))));
  ASSERT_FALSE(nameless.ok());
  EXPECT_THAT(nameless.error().message(), ::testing::HasSubstr("CustomFieldDef[1]/name missing"));
}

}  // namespace
}  // namespace vcharvest::vim
