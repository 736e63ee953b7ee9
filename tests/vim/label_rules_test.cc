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

// The values' keys and texts are read in place when written plainly; every other way of writing them must
// read the same, and a plain key that does not parse must fail as any value does.
TEST(LabelRulesTest, CustomValuesReadAlikeHoweverWritten) {
  const auto decoded = [](const std::string& entries) {
    Result<std::vector<ObjectRecord>> vms = internal::DecodeObjects(
        RetrievePropertiesAnswer(
            Content("VirtualMachine", "vm-1", Prop("customValue", "ArrayOfCustomFieldValue", entries))),
        kVirtualMachineRules);
    if (!vms.ok()) return "error: " + vms.error().message();
    std::string out;
    for (const CustomFieldValue& value : (*vms)[0].customValue) {
      out += std::to_string(value.key) + "=\"" + value.value + "\"\n";
    }
    return out;
  };
  const auto entry = [](const std::string& fields) {
    return "<CustomFieldValue xsi:type=\"CustomFieldStringValue\">" + fields + "</CustomFieldValue>";
  };
  struct Case {
    std::string name;
    std::string entries;
    std::string decoded;
  };
  const Case cases[] = {
      {"plain", entry("<key>101</key><value>team 1, eu</value>") + entry("<key>-2147483648</key><value>x</value>"),
       "101=\"team 1, eu\"\n-2147483648=\"x\"\n"},
      {"the value before the key, and no value", entry("<value>a</value><key>7</key>") + entry("<key>8</key>"),
       "7=\"a\"\n8=\"\"\n"},
      {"the first of a repeated key or value counts", entry("<key>1</key><value>a</value><key>2</key><value>b</value>"),
       "1=\"a\"\n"},
      {"references, CDATA, comments and carriage returns",
       entry("<key>&#49;2</key><value>a&amp;b<![CDATA[<c>]]><!-- x -->\r\nd</value>"), "12=\"a&b<c>\nd\"\n"},
      {"spaced, empty and self-closing forms", entry("<key> 3 </key ><value ></value>") + entry("<key>4</key><value/>"),
       "3=\"\"\n4=\"\"\n"},
      {"prefixed, or in another default namespace",
       entry(R"(<v:key xmlns:v="urn:vim25">5</v:key><value xmlns="urn:other">no</value><v:value xmlns:v="urn:vim25">y</v:value>)"),
       "5=\"y\"\n"},
      {"forms the general path reads", entry("<key>+006</key><value>\xC3\xA9 \t</value>"), "6=\"\xC3\xA9 \t\"\n"},
      {"a key out of range", entry("<key>2147483648</key>"),
       "error: RetrievePropertiesResponse/returnval[1]/propSet[customValue]/val/CustomFieldValue[1]/key: "
       "\"2147483648\" is not a 32-bit integer"},
      {"a key that is no number, after a good entry", entry("<key>1</key>") + entry("<key>1x</key>"),
       "error: RetrievePropertiesResponse/returnval[1]/propSet[customValue]/val/CustomFieldValue[2]/key: \"1x\" is "
       "not a 32-bit integer"},
      {"an element inside the value", entry("<key>1</key><value>a<b/></value>"),
       "error: RetrievePropertiesResponse/returnval[1]/propSet[customValue]/val/CustomFieldValue[1]/value: "
       "unexpected element <b> inside <value> at byte 525"},
  };
  for (const Case& c : cases) EXPECT_EQ(decoded(c.entries), c.decoded) << c.name;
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
