#include "vim/internal/xml_reader.h"

#include <string>

#include <gtest/gtest.h>

#include "vim/inventory_decode.h"

namespace vcharvest::vim {
namespace {

using internal::XmlElement;
using internal::XmlReader;
using internal::XmlSpace;

// Reads the whole document, every element passed over; the error text, or "" when it reads.
std::string ReadError(std::string_view doc) {
  XmlReader reader(doc, "doc");
  XmlElement root;
  if (reader.Root(root) && reader.Skip(root) && reader.End()) return "";
  return reader.error().message();
}

TEST(XmlReaderTest, RefusesWhatIsNotWellFormed) {
  struct Case {
    const char* doc;
    const char* want;
  };
  const Case cases[] = {
      {"<a xmlns:=\"urn:vim25\"/>", "doc: namespace declaration xmlns: without a prefix in <a> at byte 3"},
      {"<a xmlns:p=\"urn:x\" xmlns:p=\"urn:y\"/>", "doc: repeated attribute xmlns:p in <a> at byte 19"},
      {"<a><b x=\"1\" x=\"2\"/></a>", "doc: repeated attribute x in <b> at byte 12"},
      {"<a><b@c/></a>", "doc: malformed name <b@c> at byte 3"},
      {"<a><1b/></a>", "doc: malformed name <1b> at byte 3"},
      {"<a><b x@=\"1\"/></a>", "doc: malformed attribute in <b> at byte 6"},
      {"<a><b/></a><c/>", "doc: unexpected content after the root element at byte 11"},
      {"<?|ml version=\"1.0\"?><a/>", "doc: malformed processing instruction at byte 0"},
      {"<a><?x|y?></a>", "doc: malformed processing instruction at byte 3"},
      {"<!--><a/>", "doc: unterminated comment at byte 0"},
  };
  for (const Case& c : cases) EXPECT_EQ(ReadError(c.doc), c.want) << c.doc;
  EXPECT_EQ(ReadError("<a><b x=\"1\" y=\"2\"><c/>t&amp;</b></a>"), "");
  EXPECT_EQ(ReadError("<?xml version=\"1.0\"?><a><?pi data?><?pi?></a>"), "");
}

TEST(XmlReaderTest, ResolvesNamesAndTypesThroughDeclarations) {
  const std::string doc =
      "<s:E xmlns:s=\"http://schemas.xmlsoap.org/soap/envelope/\" xmlns=\"urn:vim25\" "
      "xmlns:i=\"http://www.w3.org/2001/XMLSchema-instance\"><skipped><deep xmlns=\"urn:other\"/></skipped>"
      "<v i:type=\"HostListSummary\">  &lt;x&gt;  </v><w xmlns:t=\"urn:vim25\" i:type=\"t:Other\"> </w></s:E>";
  XmlReader reader(doc, "doc");
  XmlElement root;
  ASSERT_TRUE(reader.Root(root));
  EXPECT_TRUE(internal::Is(root, XmlSpace::kSoap, "E"));
  XmlElement child;
  ASSERT_TRUE(reader.NextChild(root, child));
  EXPECT_TRUE(internal::Is(child, XmlSpace::kVim, "skipped"));
  ASSERT_TRUE(reader.Skip(child));

  ASSERT_TRUE(reader.NextChild(root, child));
  EXPECT_TRUE(internal::Is(child, XmlSpace::kVim, "v"));
  std::optional<internal::XmlName> type = reader.TypeAttribute();
  ASSERT_TRUE(type.has_value());
  EXPECT_EQ(type->space, XmlSpace::kVim);
  EXPECT_EQ(type->local, "HostListSummary");
  EXPECT_FALSE(type->prefixed);
  std::string_view text;
  bool blank = true;
  ASSERT_TRUE(reader.RunText(child, text, blank));
  EXPECT_EQ(text, "  <x>  ");
  EXPECT_FALSE(blank);

  ASSERT_TRUE(reader.NextChild(root, child));
  type = reader.TypeAttribute();
  ASSERT_TRUE(type.has_value());
  EXPECT_EQ(type->space, XmlSpace::kVim);
  EXPECT_EQ(type->local, "Other");
  EXPECT_TRUE(type->prefixed);
  ASSERT_TRUE(reader.RunText(child, text, blank));
  EXPECT_TRUE(blank);
  EXPECT_FALSE(reader.NextChild(root, child));
  EXPECT_TRUE(reader.End());
}

TEST(XmlReaderTest, RunTextRefusesMarkupInAValue) {
  const std::string doc = "<a>x<!--c-->y</a>";
  XmlReader reader(doc, "doc");
  XmlElement root;
  ASSERT_TRUE(reader.Root(root));
  std::string_view text;
  bool blank = false;
  EXPECT_FALSE(reader.RunText(root, text, blank));
  EXPECT_EQ(reader.error().message(), "doc: markup inside the value <a> at byte 4");
}

// Answers the one-pass reading gives up on (markup in a value, a value before its name, a blank name)
// read as the tree reads them.
TEST(XmlReaderTest, SummariesInEveryFormReadAlike) {
  const std::string head =
      "<soapenv:Envelope xmlns:soapenv=\"http://schemas.xmlsoap.org/soap/envelope/\" "
      "xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\"><soapenv:Header><h/></soapenv:Header>"
      "<soapenv:Body><RetrievePropertiesResponse xmlns=\"urn:vim25\"><returnval><obj type=\"HostSystem\">host-1</obj>";
  const std::string tail = "</returnval></RetrievePropertiesResponse></soapenv:Body></soapenv:Envelope>";
  struct Case {
    const char* name;
    std::string props;
    std::string want_name;
    int want_cores;
  };
  const Case cases[] = {
      {"plain",
       "<propSet><name>summary</name><val xsi:type=\"HostListSummary\"><config><name>esx</name></config>"
       "<hardware><numCpuCores> 4 </numCpuCores><numCpuCores>9</numCpuCores></hardware></val></propSet>",
       "esx", 4},
      {"comment in a value",
       "<propSet><name>summary</name><val><config><name>e<!--c-->sx</name></config>"
       "<hardware><numCpuCores>4</numCpuCores></hardware></val></propSet>",
       "esx", 4},
      {"value before name",
       "<propSet><val><config><name>esx</name></config><hardware><numCpuCores>4</numCpuCores></hardware></val>"
       "<name>summary</name></propSet>",
       "esx", 4},
      {"blank name, second summary keeps the first's hardware",
       "<propSet><name>summary</name><val><hardware><numCpuCores>4</numCpuCores></hardware></val></propSet>"
       "<propSet><name>summary</name><val><config><name>  </name></config></val></propSet>",
       "", 4},
  };
  for (const Case& c : cases) {
    Result<std::vector<ObjectSummary<HostListSummary>>> hosts =
        internal::DecodeHostSummaries(head + c.props + tail);
    ASSERT_TRUE(hosts.ok()) << c.name << ": " << hosts.error().message();
    ASSERT_EQ(hosts->size(), 1u) << c.name;
    EXPECT_EQ((*hosts)[0].obj, (MoRef{"HostSystem", "host-1"})) << c.name;
    EXPECT_EQ((*hosts)[0].summary.configName, c.want_name) << c.name;
    EXPECT_EQ((*hosts)[0].summary.numCpuCores, c.want_cores) << c.name;
  }
}

}  // namespace
}  // namespace vcharvest::vim
