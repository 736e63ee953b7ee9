// The rules behind the tag sources: objects' parent and customValue, folders, datacenters, and the custom
// attributes' definitions.
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "support/soap.h"
#include "vim/custom_fields.h"
#include "vim/internal/object_rules.h"

namespace vcharvest::vim {
namespace {

using testing::RetrievePropertiesAnswer;

// Builds one returned object. Nothing is escaped, so callers pass text that is already XML, such
// as &amp; for an ampersand; props is any number of finished propSet elements, or empty for an
// object without properties.
std::string Content(const std::string& type, const std::string& value, const std::string& props) {
  return "<returnval><obj type=\"" + type + "\">" + value + "</obj>" + props + "</returnval>";
}

// attrs is put straight after the xsi:type attribute inside the start tag, so it has to begin with
// a space of its own.
std::string Prop(const std::string& name, const std::string& type, const std::string& inner,
                 const std::string& attrs = "") {
  return "<propSet><name>" + name + "</name><val xsi:type=\"" + type + "\"" + attrs + ">" + inner + "</val></propSet>";
}

// A reference carries two types: xsi:type says that the value is a reference, and the plain type
// attribute names the kind of object referred to. Ref("parent", "Folder", "group-v3") should thus
// decode to the pair Folder and group-v3.
std::string Ref(const std::string& name, const std::string& type, const std::string& value) {
  return Prop(name, "ManagedObjectReference", value, " type=\"" + type + "\"");
}

TEST(LabelRulesTest, FoldersAndDatacenters) {
  // The first folder has its name before its parent, the second the other way round, and the third
  // has no parent. The order of properties must not matter, and a missing one must not fail the
  // object.
  Result<std::vector<ObjectRecord>> folders = internal::DecodeObjects(
      RetrievePropertiesAnswer(
          Content("Folder", "group-v3", Prop("name", "xsd:string", "vm") + Ref("parent", "Datacenter", "datacenter-2")) +
          Content("Folder", "group-v10", Ref("parent", "Folder", "group-v3") +
                                             Prop("name", "xsd:string", "web &amp; db, eu")) +
          Content("Folder", "group-d1", Prop("name", "xsd:string", "Datacenters"))),
      kFolderRules);
  ASSERT_TRUE(folders.ok()) << folders.error().message();
  // Stops the test here if the count is wrong, as the lines below index up to the third record.
  ASSERT_EQ(folders->size(), 3u);
  EXPECT_EQ((*folders)[0].parent, (MoRef{"Datacenter", "datacenter-2"}));
  EXPECT_EQ((*folders)[1].name, "web & db, eu");
  EXPECT_EQ((*folders)[1].parent, (MoRef{"Folder", "group-v3"}));
  EXPECT_EQ((*folders)[2].parent, MoRef{}) << "the root folder has no parent";

  // The link in the other direction: the datacenter names group-v3 as its vmFolder, while that
  // folder above names the datacenter as its parent. vmFolder is a reference like parent and has
  // to fill its own field.
  Result<std::vector<ObjectRecord>> datacenters = internal::DecodeObjects(
      RetrievePropertiesAnswer(Content("Datacenter", "datacenter-2",
                                       Prop("name", "xsd:string", "DC 1") + Ref("vmFolder", "Folder", "group-v3"))),
      kDatacenterRules);
  ASSERT_TRUE(datacenters.ok()) << datacenters.error().message();
  EXPECT_EQ((*datacenters)[0].name, "DC 1");
  EXPECT_EQ((*datacenters)[0].vmFolder, (MoRef{"Folder", "group-v3"}));
}

TEST(LabelRulesTest, ParentsAndStringValuesOfMachinesAndHosts) {
  // Three entries: one with a comma, an equals sign and a two-byte UTF-8 letter, one of another
  // type, and one with an empty text. When editing, note that a C++ hexadecimal escape takes in
  // the hex digits that follow it, so a letter from a to f right after \xA9 would become part of
  // the escape.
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
  // Commas, equals signs and the UTF-8 bytes come through unchanged; decoding does no quoting of
  // its own.
  EXPECT_EQ(vm.customValue[0].value, "alice, ops=1 \xC3\xA9");
  // An empty text still makes an entry, so the value with key 102 is kept, and it moves up to
  // index 1 because 103 was passed over.
  EXPECT_EQ(vm.customValue[1].key, 102);

  // One host sits under a cluster and one under a plain ComputeResource; both kinds of parent have
  // to come through with their type. The first has no customValue property, the second has one
  // with nothing in it.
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
  // Turns the records or the error into one text, so a case needs a single comparison and can
  // expect either outcome. Index 0 needs no check, since the answer is built with exactly one
  // object.
  const auto decoded = [](const std::string& entries) {
    Result<std::vector<ObjectRecord>> vms = internal::DecodeObjects(
        RetrievePropertiesAnswer(
            Content("VirtualMachine", "vm-1", Prop("customValue", "ArrayOfCustomFieldValue", entries))),
        kVirtualMachineRules);
    if (!vms.ok()) return "error: " + vms.error().message();
    std::string out;
    for (const CustomFieldValue& value : (*vms)[0].customValue) {
      // One line for each value, with the text in quotes so that spaces at its ends and empty
      // texts can be seen: key 8 without a value gives 8="".
      out += std::to_string(value.key) + "=\"" + value.value + "\"\n";
    }
    return out;
  };
  // Gives the entry the type that is read as a string value. The fields are passed as raw XML,
  // because how they are written is what the cases vary.
  const auto entry = [](const std::string& fields) {
    return "<CustomFieldValue xsi:type=\"CustomFieldStringValue\">" + fields + "</CustomFieldValue>";
  };
  struct Case {
    std::string name;
    std::string entries;
    std::string decoded;
  };
  // The numbers sit at the edges of 32 bits: -2147483648 is the lowest that fits, 2147483648 is
  // one too many. In the case with references, &#49; is the digit 1, so &#49;2 reads as 12, and a
  // carriage return with a line feed becomes a line feed alone. A value in another namespace is
  // not the entry's value. The byte in the last error lies far beyond the case's own text, so it
  // moves when the helpers put more or less in front of it.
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
  // EXPECT lets the remaining cases run after one has failed, and the name tells which it was.
  for (const Case& c : cases) EXPECT_EQ(decoded(c.entries), c.decoded) << c.name;
}

// A machine's parent and custom values written plainly are read whole by a faster path. Each case's answer
// also goes through the general path, which a space between <propSet> and <name> makes it take (the space
// stands before <propSet> in the plain form, so that every byte offset stays the same): the records and the
// errors, their paths and bytes, must be the same both ways, and as the case says.
TEST(LabelRulesTest, PlainParentsAndCustomValuesReadAsTheGeneralPathReadsThem) {
  // chosen holds paths that are also to be kept as generic properties of the record; by default
  // there are none. As in the test above, success and failure both end up in one text.
  const auto decoded = [](const std::string& props, std::span<const std::string_view> chosen = {}) {
    Result<std::vector<ObjectRecord>> vms = internal::DecodeObjects(
        RetrievePropertiesAnswer(Content("VirtualMachine", "vm-1", props)), kVirtualMachineRules, chosen);
    if (!vms.ok()) return "error: " + vms.error().message();
    const ObjectRecord& vm = (*vms)[0];
    // Written even when there is no parent, so such a case expects the line "parent :".
    std::string out = "parent " + vm.parent.type + ":" + vm.parent.value + "\n";
    for (const CustomFieldValue& value : vm.customValue) {
      out += std::to_string(value.key) + "=\"" + value.value + "\"\n";
    }
    for (const ObjectProperty& property : vm.properties) {
      // The value is a variant, and get_if gives null when it holds something other than a string.
      // A reference does, so it prints as not a scalar.
      const auto* text = std::get_if<std::string>(&property.value);
      out += "chosen " + property.path + (text != nullptr ? "=" + *text : " not a scalar") + "\n";
    }
    return out;
  };
  // Works on its own copy. Both forms are 16 characters long, so the replacement shifts nothing. A
  // property whose name element has a prefix does not match the pattern and is left alone, so it
  // reads the same in both runs.
  const auto general = [](std::string props) {
    constexpr std::string_view kPlain = " <propSet><name>";
    for (std::size_t at = props.find(kPlain); at != std::string::npos; at = props.find(kPlain, at + 1)) {
      props.replace(at, kPlain.size(), "<propSet> <name>");
    }
    return props;
  };
  // The space in front is what general() searches for. Without it the replacement would find
  // nothing, and the second run would merely repeat the first.
  const auto prop = [](const std::string& name, const std::string& val) {
    return " <propSet><name>" + name + "</name>" + val + "</propSet>";
  };
  // Takes the complete start tag, since its attributes, their order and their spacing are what the
  // cases vary; the end tag is added here.
  const auto parent = [&](const std::string& start_tag, const std::string& text = "group-v22") {
    return prop("parent", start_tag + text + "</val>");
  };
  const auto values = [&](const std::string& entries,
                          const std::string& start_tag = "<val xsi:type=\"ArrayOfCustomFieldValue\">") {
    return prop("customValue", start_tag + entries + "</val>");
  };
  // type is the text of the attribute with its leading space, or empty for an entry that states no
  // type.
  const auto entry = [](const std::string& fields, const std::string& type = " xsi:type=\"CustomFieldStringValue\"") {
    return "<CustomFieldValue" + type + ">" + fields + "</CustomFieldValue>";
  };
  const std::string plain_parent = parent(R"(<val xsi:type="ManagedObjectReference" type="Folder">)");
  const std::string plain_values = values(entry("<key>101</key><value>team 1, eu</value>") + entry("<key>102</key>"));
  // Binds the prefix i to the namespace that xsi usually stands for, so i:type has to count as
  // xsi:type. It begins with a space because it goes right after an element's name.
  const std::string xsi = R"( xmlns:i="http://www.w3.org/2001/XMLSchema-instance")";
  struct Case {
    // More than a label: the loop looks for the word "chosen" in it to decide whether parent is
    // also asked for as a path. Renaming a case can therefore change what it tests.
    std::string name;
    std::string props;
    // Holds for the plain form and for the rewritten one alike, byte offsets included.
    std::string decoded;
  };
  // In the case with references, &#100; is d and the raw tab in the attribute becomes a space,
  // giving "Folder x"; &#50; is 2, and the line end left in the text gives the first of the two
  // line feeds expected. That tab must stay a tab: with a space the case would still pass but no
  // longer test it. An empty type attribute gives an empty reference, while a missing one is an
  // error. Entries are kept just when their type is CustomFieldStringValue, so one with no type,
  // or with a type in a foreign namespace, is passed over.
  const Case cases[] = {
      {"as vCenters write them", plain_parent + plain_values, "parent Folder:group-v22\n101=\"team 1, eu\"\n102=\"\"\n"},
      {"the type after the reference's type, or none",
       parent(R"(<val type="Folder" xsi:type="ManagedObjectReference">)") +
           values(entry("<key>7</key><value>x</value>"), "<val>"),
       "parent Folder:group-v22\n7=\"x\"\n"},
      {"no type but the reference's", parent(R"(<val type="Datacenter">)", "datacenter-2"),
       "parent Datacenter:datacenter-2\n"},
      {"no values", parent(R"(<val xsi:type="ManagedObjectReference" type="">)", "") + values(""), "parent :\n"},
      {"the type through prefixes of their own",
       parent("<val" + xsi + R"( i:type="ManagedObjectReference" type="Folder">)") +
           values(entry("<key>1</key>", xsi + " i:type=\"CustomFieldStringValue\""),
                  R"(<val xmlns:v="urn:vim25" xsi:type="v:ArrayOfCustomFieldValue">)"),
       "parent Folder:group-v22\n1=\"\"\n"},
      {"a type prefix bound elsewhere is no type",
       parent(R"(<val xmlns:o="urn:other" o:type="String" type="Folder">)") +
           values(entry("<key>1</key>", R"( xmlns:o="urn:other" o:type="CustomFieldStringValue")")),
       "parent Folder:group-v22\n"},
      {"prefixed elements",
       R"( <propSet><v:name xmlns:v="urn:vim25">parent</v:name><v:val xmlns:v="urn:vim25" type="Folder">group-v3</v:val></propSet>)" +
           values("<v:CustomFieldValue xmlns:v=\"urn:vim25\" xsi:type=\"CustomFieldStringValue\"><v:key>4</v:key>"
                  "</v:CustomFieldValue>"),
       "parent Folder:group-v3\n4=\"\"\n"},
      {"references, CDATA, comments, carriage returns and tabs",
       parent(R"(<val xsi:type="ManagedObjectReference" type="Fol&#100;er	x">)", "group<!-- x -->-v&#50;2\r\n") +
           values(entry("<key>&#49;2</key><value>a&amp;b<![CDATA[<c>]]>\r\nd</value>")),
       "parent Folder x:group-v22\n\n12=\"a&b<c>\nd\"\n"},
      {"spaces, quotes and self-closing forms",
       parent(R"(<val  type = 'Folder'   xsi:type="ManagedObjectReference" >)", "a b") +
           values(entry("<key> 3 </key ><value ></value>") + entry("<key>4</key><value/>"),
                  "<val xsi:type=\"ArrayOfCustomFieldValue\" >"),
       "parent Folder:a b\n3=\"\"\n4=\"\"\n"},
      {"values written otherwise, and values of other kinds passed over",
       values(entry("<value>a</value><key>7</key>") + entry("<key>8</key>", "") +
              entry("<key>9</key><blob/>", " xsi:type=\"CustomFieldValue\"") + entry("<key>+006</key><value>\xC3\xA9 \t</value>") +
              entry("<key>5</key><value xmlns=\"urn:other\">no</value><extra/>")),
       "parent :\n7=\"a\"\n6=\"\xC3\xA9 \t\"\n5=\"\"\n"},
      {"an empty array, self-closing", prop("customValue", "<val xsi:type=\"ArrayOfCustomFieldValue\"/>"), "parent :\n"},
      {"a reference read as a chosen path too", plain_parent, "parent Folder:group-v22\nchosen parent not a scalar\n"},
      {"a reference of another type", parent(R"(<val xsi:type="ManagedObjectReferences" type="Folder">)"),
       "error: RetrievePropertiesResponse/returnval[1]/propSet[parent]/val: type \"ManagedObjectReferences\" where "
       "\"ManagedObjectReference\" was expected"},
      {"a reference without its type", parent(R"(<val xsi:type="ManagedObjectReference" kind="Folder">)"),
       "error: RetrievePropertiesResponse/returnval[1]/propSet[parent]/val: the reference has no type"},
      {"a repeated attribute", parent(R"(<val type="Folder" xsi:type="ManagedObjectReference" type="Folder">)"),
       "error: RetrievePropertiesResponse/returnval[1]/propSet[parent]: repeated attribute type in <val> at byte 462"},
      {"an undeclared type prefix", parent(R"(<val q:type="ManagedObjectReference" type="Folder">)"),
       "error: RetrievePropertiesResponse/returnval[1]/propSet[parent]/val: undeclared namespace prefix \"q\" at byte "
       "414"},
      {"an element inside the reference", parent(R"(<val type="Folder">)", "a<b/>"),
       "error: RetrievePropertiesResponse/returnval[1]/propSet[parent]/val: unexpected element <b> inside <val> at byte "
       "429"},
      {"an array of another type", values(entry("<key>1</key>"), "<val xsi:type=\"ArrayOfString\">"),
       "error: RetrievePropertiesResponse/returnval[1]/propSet[customValue]/val: type \"ArrayOfString\" where "
       "\"ArrayOfCustomFieldValue\" was expected"},
      {"a key out of range after a plain entry", values(entry("<key>1</key>") + entry("<key>2147483648</key>")),
       "error: RetrievePropertiesResponse/returnval[1]/propSet[customValue]/val/CustomFieldValue[2]/key: "
       "\"2147483648\" is not a 32-bit integer"},
      {"a key that is no number", values(entry("<key>1x</key><value>v</value>")),
       "error: RetrievePropertiesResponse/returnval[1]/propSet[customValue]/val/CustomFieldValue[1]/key: \"1x\" is "
       "not a 32-bit integer"},
      {"a value without its key", plain_parent + values(entry("<value>x</value>")),
       "error: RetrievePropertiesResponse/returnval[1]/propSet[customValue]/val/CustomFieldValue[1]/key missing"},
      {"a value cut short", values(entry("<key>1</key><value>x</value>") + "<CustomFieldValue xsi:type=\"CustomFieldStringValue\"><key>2</key>"),
       "error: RetrievePropertiesResponse/returnval[1]/propSet[customValue]/val/CustomFieldValue[2]: end tag </val> "
       "does not close <CustomFieldValue> at byte 617"},
  };
  // Outlives the loop, which matters because the span handed to the decoder points into this array
  // and does not copy it.
  constexpr std::string_view kChosenParent[] = {"parent"};
  for (const Case& c : cases) {
    // A single case has the word in its name. With the path chosen, the parent has to fill the
    // record's own field and also appear among its properties, so reading it for one must not use
    // it up for the other.
    const std::span<const std::string_view> chosen =
        c.name.find("chosen") == std::string::npos ? std::span<const std::string_view>() : kChosenParent;
    EXPECT_EQ(decoded(c.props, chosen), c.decoded) << c.name;
    // Compared with the same text as the line above, so when both pass, the two paths also agree
    // with each other. If just this one fails, the difference lies in how the general path reads
    // the case.
    EXPECT_EQ(decoded(general(c.props), chosen), c.decoded) << c.name << " (the general path)";
  }
}

TEST(LabelRulesTest, MalformedValuesNameWhere) {
  // The error texts follow one pattern: list items are numbered from 1, a property is named in
  // brackets, and the last step is the element at fault. A missing key is named as if it were
  // there, followed by "missing". In the last case the type is from XML Schema and is shown with
  // its namespace in braces, whereas the expected type appears by its bare name.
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
  // The struct has no name, so the loop variable has to be auto.
  for (const auto& c : cases) {
    // Adds the case's name to failures in this round, which the checks below do not print
    // themselves. ASSERT_FALSE leaves the whole test, so the cases after an unexpected success are
    // not run.
    SCOPED_TRACE(c.name);
    Result<std::vector<ObjectRecord>> objects = internal::DecodeObjects(
        RetrievePropertiesAnswer(Content("VirtualMachine", "vm-1", c.props)), kVirtualMachineRules);
    ASSERT_FALSE(objects.ok());
    // The kind is checked apart from the text, since callers can branch on it without reading the
    // message.
    EXPECT_EQ(objects.error().kind(), ErrorKind::kDecode);
    EXPECT_EQ(objects.error().message(), c.error);
  }
}

TEST(LabelRulesTest, CustomFieldDefinitions) {
  // The first definition has an element the test expects no field for, fieldDefPrivileges with a
  // child of its own, which has to be stepped over without disturbing the next entry. The second
  // leaves out managedObjectType, which in vSphere means that the attribute applies to objects of
  // any type.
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
  // An absent type is no error and reads as an empty text, which the caller has to take as no
  // restriction.
  EXPECT_EQ((*defs)[1].managedObjectType, "");
  // The manager is returned without its field property. That has to read as a success with no
  // definitions, not as a failure.
  Result<std::vector<CustomFieldDef>> none = internal::DecodeCustomFieldDefs(
      RetrievePropertiesAnswer(Content("CustomFieldsManager", "CustomFieldsManager", "")));
  ASSERT_TRUE(none.ok());
  EXPECT_TRUE(none->empty());
  // Unlike the type, the name is required: a definition with nothing but a key fails the whole
  // decoding.
  Result<std::vector<CustomFieldDef>> nameless = internal::DecodeCustomFieldDefs(RetrievePropertiesAnswer(
      Content("CustomFieldsManager", "CustomFieldsManager",
              Prop("field", "ArrayOfCustomFieldDef", "<CustomFieldDef><key>1</key></CustomFieldDef>"))));
  ASSERT_FALSE(nameless.ok());
  // Pins the end of the path and the reason, and leaves the part in front of it open.
  EXPECT_THAT(nameless.error().message(), ::testing::HasSubstr("CustomFieldDef[1]/name missing"));
}

}  // namespace
}  // namespace vcharvest::vim
