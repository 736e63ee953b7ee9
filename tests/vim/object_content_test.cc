/*
 * Tests the decoding of property answers at three levels: counters and reference lists of one
 * named object, records filled through tables of property and field rules, and the integer and
 * boolean parsers beneath them. Bodies are built as strings, wrapped by SoapEnvelope and decoded
 * in one call. Failures are checked by exact message, and for counters and field rules also by the
 * path kept apart in the error. Two small record types with rule tables of their own exercise the
 * generic decoder independently of the real objects.
 */
#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/soap.h"
#include "vim/internal/decoders.h"
#include "vim/internal/decoding.h"
#include "vim/xml/values.h"

namespace vcharvest::vim {
namespace {

// DecodePerfCounters looks for the content of this object, so type and value must stay equal to
// the obj element written by PerfManagerContent. Otherwise decoding ends with "no object content
// for PerformanceManager:PerfMgr".
const MoRef kPerfManager{"PerformanceManager", "PerfMgr"};

using testing::SoapEnvelope;

// Puts an unrelated description property ahead of perfCounter, so that the decoder has to pass
// over one propSet before it reaches the list. val_attributes is placed after a space inside the
// val tag. An empty string leaves "<val >", which is still well-formed XML.
std::string PerfManagerContent(const std::string& val_attributes, const std::string& counters) {
  return SoapEnvelope(
      "<RetrievePropertiesResponse xmlns=\"urn:vim25\"><returnval>"
      "<obj type=\"PerformanceManager\">PerfMgr</obj>"
      "<propSet><name>description</name><val xsi:type=\"PerformanceDescription\"></val></propSet>"
      "<propSet><name>perfCounter</name><val " +
      val_attributes + ">" + counters +
      "</val></propSet>"
      "</returnval></RetrievePropertiesResponse>");
}

// A counter holds three elements called key at different depths: its own, the one in nameInfo and
// the one in groupInfo. Using distinct values for them shows that the decoder does not mix them
// up. The labels and statsType are extra elements that no expectation reads.
std::string Counter(const std::string& key, const std::string& group, const std::string& name,
                    const std::string& rollup) {
  return "<PerfCounterInfo><key>" + key + "</key><nameInfo><label>L</label><key>" + name +
         "</key></nameInfo><groupInfo><label>G</label><key>" + group + "</key></groupInfo><rollupType>" + rollup +
         "</rollupType><statsType>rate</statsType></PerfCounterInfo>";
}

// Both counters are named "usage" and differ in key, group and rollup. The negative key shows that
// keys are read as signed numbers.
const std::string kTwoCounters = Counter("2", "cpu", "usage", "average") + Counter("-7", "mem", "usage", "none");

// The same type written the ways a server may write it: through the envelope's xsi, through a prefix bound
// on the element itself (as the simulator does), with a prefixed type value, and with no type at all.
TEST(PerfCounterDecodeTest, XsiTypeResolvedThroughItsNamespace) {
  struct Case {
    const char* name;
    std::string attributes;
  };
  // The first three spell the same qualified type and the fourth has none, which is accepted too.
  // In the last, xsi is rebound to urn:other, so the attribute is no schema type at all. Were the
  // prefix matched by its letters, xsd:string would be refused as a wrong type.
  const Case cases[] = {
      {"envelope's xsi", "xsi:type=\"ArrayOfPerfCounterInfo\""},
      {"prefix of its own",
       "xmlns:XMLSchema-instance=\"http://www.w3.org/2001/XMLSchema-instance\" "
       "XMLSchema-instance:type=\"ArrayOfPerfCounterInfo\""},
      {"prefixed value", "xmlns:v=\"urn:vim25\" xsi:type=\"v:ArrayOfPerfCounterInfo\""},
      {"no type", ""},
      {"xsi bound elsewhere", "xmlns:xsi=\"urn:other\" xsi:type=\"xsd:string\""},
  };
  // Each spelling must lead to the same two counters, in the order written. The case name is
  // streamed into each check because the loop runs within one test.
  for (const Case& c : cases) {
    Result<std::vector<PerfCounterInfo>> counters =
        internal::DecodePerfCounters(PerfManagerContent(c.attributes, kTwoCounters), kPerfManager);
    ASSERT_TRUE(counters.ok()) << c.name << ": " << counters.error().message();
    ASSERT_EQ(counters->size(), 2u) << c.name;
    EXPECT_EQ((*counters)[0].key, 2) << c.name;
    EXPECT_EQ((*counters)[0].groupInfoKey, "cpu") << c.name;
    EXPECT_EQ((*counters)[0].nameInfoKey, "usage") << c.name;
    EXPECT_EQ((*counters)[0].rollupType, "average") << c.name;
    EXPECT_EQ((*counters)[1].key, -7) << c.name;
    EXPECT_EQ((*counters)[1].groupInfoKey, "mem") << c.name;
    EXPECT_EQ((*counters)[1].rollupType, "none") << c.name;
  }
}

// The first counter has no groupInfo and the second no nameInfo. The missing one must come back as
// an optional without a value, which a caller can tell apart from an empty key.
TEST(PerfCounterDecodeTest, MissingDescriptionsAreAbsent) {
  const std::string counters =
      "<PerfCounterInfo><key>5</key><nameInfo><key>usage</key></nameInfo><rollupType>latest</rollupType>"
      "</PerfCounterInfo>"
      "<PerfCounterInfo><key>6</key><groupInfo><key>disk</key></groupInfo><rollupType>latest</rollupType>"
      "</PerfCounterInfo>";
  Result<std::vector<PerfCounterInfo>> decoded =
      internal::DecodePerfCounters(PerfManagerContent("xsi:type=\"ArrayOfPerfCounterInfo\"", counters), kPerfManager);
  ASSERT_TRUE(decoded.ok()) << decoded.error().message();
  ASSERT_EQ(decoded->size(), 2u);
  EXPECT_FALSE((*decoded)[0].groupInfoKey.has_value());
  EXPECT_EQ((*decoded)[0].nameInfoKey, "usage");
  EXPECT_EQ((*decoded)[1].groupInfoKey, "disk");
  EXPECT_FALSE((*decoded)[1].nameInfoKey.has_value());
}

// The object is there but has no perfCounter property. That is a valid answer with an empty list,
// unlike an answer that lacks the object itself, which Faults expects to be refused.
TEST(PerfCounterDecodeTest, PerformanceManagerWithoutCountersHasAnEmptyList) {
  const std::string body = SoapEnvelope(
      "<RetrievePropertiesResponse xmlns=\"urn:vim25\"><returnval><obj type=\"PerformanceManager\">PerfMgr</obj>"
      "</returnval></RetrievePropertiesResponse>");
  Result<std::vector<PerfCounterInfo>> decoded = internal::DecodePerfCounters(body, kPerfManager);
  ASSERT_TRUE(decoded.ok()) << decoded.error().message();
  EXPECT_TRUE(decoded->empty());
}

TEST(PerfCounterDecodeTest, Faults) {
  // Common start of the paths for errors inside the counter list. Cases that fail before or
  // outside the val element spell out their own path.
  const std::string path = "RetrievePropertiesResponse/returnval[1]/propSet[perfCounter]/val";
  struct Case {
    const char* name;
    std::string body;
    std::string want;
  };
  // The byte offset 513 counts from the start of the whole body, envelope included, so it shifts
  // when SoapEnvelope or the text ahead of the val attribute in PerfManagerContent changes.
  // PerfCounterInfo[3] is the entry after the two valid ones of kTwoCounters. 2147483648 is one
  // more than the largest signed 32-bit value. A propSet appears by number, as propSet[1], until
  // its name has been read, and by name after that.
  const Case cases[] = {
      {"another type", PerfManagerContent("xsi:type=\"ArrayOfPerfInterval\"", kTwoCounters),
       path + ": type \"ArrayOfPerfInterval\" where \"ArrayOfPerfCounterInfo\" was expected"},
      {"schema type", PerfManagerContent("xsi:type=\"xsd:string\"", kTwoCounters),
       path + ": type \"{http://www.w3.org/2001/XMLSchema}string\" where \"ArrayOfPerfCounterInfo\" was expected"},
      {"undeclared prefix", PerfManagerContent("xsi:type=\"q:ArrayOfPerfCounterInfo\"", kTwoCounters),
       path + ": undeclared namespace prefix \"q\" at byte 513"},
      {"element of another type",
       PerfManagerContent("", "<PerfCounterInfo xsi:type=\"PerfInterval\"><key>1</key></PerfCounterInfo>"),
       path + "/PerfCounterInfo[1]: type \"PerfInterval\" where \"PerfCounterInfo\" was expected"},
      {"key not a number", PerfManagerContent("", kTwoCounters + Counter("x1", "cpu", "ready", "summation")),
       path + "/PerfCounterInfo[3]/key: \"x1\" is not a 32-bit integer"},
      {"key too large", PerfManagerContent("", Counter("2147483648", "cpu", "ready", "summation")),
       path + "/PerfCounterInfo[1]/key: \"2147483648\" is not a 32-bit integer"},
      {"key missing", PerfManagerContent("", "<PerfCounterInfo><rollupType>none</rollupType></PerfCounterInfo>"),
       path + "/PerfCounterInfo[1]/key missing"},
      {"rollup missing", PerfManagerContent("", "<PerfCounterInfo><key>1</key></PerfCounterInfo>"),
       path + "/PerfCounterInfo[1]/rollupType missing"},
      {"group without key",
       PerfManagerContent("",
                          "<PerfCounterInfo><key>1</key><groupInfo><label>CPU</label></groupInfo>"
                          "<rollupType>none</rollupType></PerfCounterInfo>"),
       path + "/PerfCounterInfo[1]/groupInfo/key missing"},
      {"other object only",
       SoapEnvelope("<RetrievePropertiesResponse xmlns=\"urn:vim25\"><returnval><obj type=\"Folder\">group-d1</obj>"
              "</returnval></RetrievePropertiesResponse>"),
       "RetrievePropertiesResponse: no object content for PerformanceManager:PerfMgr"},
      {"object without reference",
       SoapEnvelope("<RetrievePropertiesResponse xmlns=\"urn:vim25\"><returnval><missingSet/></returnval>"
              "</RetrievePropertiesResponse>"),
       "RetrievePropertiesResponse/returnval[1]/obj missing"},
      {"property without name",
       SoapEnvelope("<RetrievePropertiesResponse xmlns=\"urn:vim25\"><returnval><obj type=\"PerformanceManager\">PerfMgr"
              "</obj><propSet><other/></propSet></returnval></RetrievePropertiesResponse>"),
       "RetrievePropertiesResponse/returnval[1]/propSet[1]/name missing"},
      {"property value before its name",
       SoapEnvelope("<RetrievePropertiesResponse xmlns=\"urn:vim25\"><returnval><obj type=\"PerformanceManager\">PerfMgr"
              "</obj><propSet><val/><name>perfCounter</name></propSet></returnval></RetrievePropertiesResponse>"),
       "RetrievePropertiesResponse/returnval[1]/propSet[1]: val before name"},
      {"property without value",
       SoapEnvelope("<RetrievePropertiesResponse xmlns=\"urn:vim25\"><returnval><obj type=\"PerformanceManager\">PerfMgr"
              "</obj><propSet><name>perfCounter</name></propSet></returnval></RetrievePropertiesResponse>"),
       "RetrievePropertiesResponse/returnval[1]/propSet[perfCounter]/val missing"},
  };
  for (const Case& c : cases) {
    Result<std::vector<PerfCounterInfo>> decoded = internal::DecodePerfCounters(c.body, kPerfManager);
    ASSERT_FALSE(decoded.ok()) << c.name;
    EXPECT_EQ(decoded.error().kind(), ErrorKind::kDecode) << c.name;
    EXPECT_EQ(decoded.error().message(), c.want) << c.name;
    // The error also keeps its path apart from the message. It must not be empty, and the message
    // must begin with it, so that both point to the same place.
    const std::string& part = decoded.error().parts().path;
    EXPECT_FALSE(part.empty()) << c.name;
    EXPECT_TRUE(c.want.starts_with(part)) << c.name << ": " << part;
  }
}

// Runs from the empty body up to one byte short of the full one. The last step holds just as long
// as the body ends with the final closing tag: after trailing white space, a cut of one byte would
// still be a complete document.
TEST(PerfCounterDecodeTest, EveryCutOfAnAnswerIsAnError) {
  const std::string body = PerfManagerContent("xsi:type=\"ArrayOfPerfCounterInfo\"", kTwoCounters);
  for (std::size_t length = 0; length < body.size(); ++length) {
    Result<std::vector<PerfCounterInfo>> decoded = internal::DecodePerfCounters(body.substr(0, length), kPerfManager);
    ASSERT_FALSE(decoded.ok()) << length;
    EXPECT_EQ(decoded.error().kind(), ErrorKind::kDecode) << length;
  }
}

// One body serves three lookups: a reference list, a property the object does not have, and a
// property of another type. The first reference carries an xsi:type of its own and the second
// none, and both are accepted.
TEST(ObjectContentTest, ReferenceListsOfTheNamedObject) {
  const std::string body = SoapEnvelope(
      "<RetrievePropertiesResponse xmlns=\"urn:vim25\">"
      "<returnval><obj type=\"Folder\">group-d1</obj>"
      "<propSet><name>name</name><val xsi:type=\"xsd:string\">Datacenters</val></propSet>"
      "<propSet><name>childEntity</name><val xsi:type=\"ArrayOfManagedObjectReference\">"
      "<ManagedObjectReference type=\"Datacenter\" xsi:type=\"ManagedObjectReference\">datacenter-2"
      "</ManagedObjectReference><ManagedObjectReference type=\"Folder\">group-v3</ManagedObjectReference>"
      "</val></propSet></returnval></RetrievePropertiesResponse>");
  Result<std::vector<MoRef>> children = internal::DecodeMoRefList(body, {"Folder", "group-d1"}, "childEntity");
  ASSERT_TRUE(children.ok()) << children.error().message();
  EXPECT_EQ(*children, (std::vector<MoRef>{{"Datacenter", "datacenter-2"}, {"Folder", "group-v3"}}));

  // A property missing from the answer gives an empty list, the same result as a list without
  // entries, so a caller cannot tell the two apart.
  Result<std::vector<MoRef>> absent = internal::DecodeMoRefList(body, {"Folder", "group-d1"}, "view");
  ASSERT_TRUE(absent.ok()) << absent.error().message();
  EXPECT_TRUE(absent->empty());

  // "name" does exist on this object but holds a string. It is refused by its declared type and
  // not taken for an empty list.
  Result<std::vector<MoRef>> wrong = internal::DecodeMoRefList(body, {"Folder", "group-d1"}, "name");
  ASSERT_FALSE(wrong.ok());
  EXPECT_EQ(wrong.error().message(),
            "RetrievePropertiesResponse/returnval[1]/propSet[name]/val: type "
            "\"{http://www.w3.org/2001/XMLSchema}string\" where \"ArrayOfManagedObjectReference\" was expected");
}

// The smallest record the generic decoder can fill here: obj takes the reference of the object,
// and the other members are set by the rules below. Members keep their defaults when the answer
// has no matching property.
struct Named {
  MoRef obj;
  std::string name;
  std::int32_t count = 0;
};

// Each rule ties a property name to a function that reads the val element into one member. The
// overload of Value follows from the member's type, so count is parsed as a 32-bit integer. The
// functions return the reader's result, which is how a bad value reaches the caller as an error.
constexpr internal::PropertyRule<Named> kNamedRules[] = {
    {"name", [](internal::Decoding& d, const xml::Element& val, Named& r) { return d.Value(val, r.name); }},
    {"count", [](internal::Decoding& d, const xml::Element& val, Named& r) { return d.Value(val, r.count); }},
};

// Objects are not filtered or sorted by type: vm-2, host-1 and vm-1 come out in just that order. A
// property without a rule ("other") and a missingSet are passed over.
TEST(ObjectContentTest, TableDrivenRecordsInAnswerOrder) {
  const std::string body = SoapEnvelope(
      "<RetrievePropertiesResponse xmlns=\"urn:vim25\">"
      "<returnval><obj type=\"VirtualMachine\">vm-2</obj>"
      "<propSet><name>count</name><val xsi:type=\"xsd:int\"> 3 </val></propSet>"
      "<propSet><name>other</name><val>ignored</val></propSet>"
      "<propSet><name>name</name><val xsi:type=\"xsd:string\">b &amp; c</val></propSet></returnval>"
      "<returnval><obj type=\"HostSystem\">host-1</obj></returnval>"
      "<returnval><obj type=\"VirtualMachine\">vm-1</obj><missingSet><path>name</path></missingSet></returnval>"
      "</RetrievePropertiesResponse>");
  Result<std::vector<Named>> records =
      internal::DecodeObjectContents(body, std::span<const internal::PropertyRule<Named>>(kNamedRules));
  ASSERT_TRUE(records.ok()) << records.error().message();
  ASSERT_EQ(records->size(), 3u);
  EXPECT_EQ((*records)[0].obj, (MoRef{"VirtualMachine", "vm-2"}));
  EXPECT_EQ((*records)[0].name, "b & c");
  // The value was written as " 3 ". White space around a number is dropped before parsing.
  EXPECT_EQ((*records)[0].count, 3);
  EXPECT_EQ((*records)[1].obj, (MoRef{"HostSystem", "host-1"}));
  // host-1 has no properties, yet it still gets a record, with its reference and an empty name.
  EXPECT_EQ((*records)[1].name, "");
  EXPECT_EQ((*records)[2].obj, (MoRef{"VirtualMachine", "vm-1"}));
  EXPECT_EQ((*records)[2].name, "");
}

// The field rules: the first of a name counts, a list counts every one, a required field must be there,
// children of another namespace or without a field are passed over, and the path names each one.
TEST(ObjectContentTest, FieldRules) {
  // values is a list, so that repeated elements can be told from a field where the first one
  // counts.
  struct Record {
    MoRef obj;
    std::string name;
    std::vector<std::int64_t> values;
  };
  // The value field has two ways in: one function reads it from an element, the other takes a
  // number that is already parsed. Both must append to the list, or the result would depend on the
  // way taken. The first one appends a 0 before it reads into it. A failed read leaves that 0
  // behind, which does no harm here because the whole answer is refused. The array has to be
  // constexpr because it is passed to ReadFields as a template argument.
  static constexpr std::array<internal::Field<Record>, 2> kFields{{
      {"name", &internal::ReadMember<&Record::name>, internal::Occurs::kRequired},
      {"value",
       [](internal::Decoding& d, const xml::Element& e, Record& r) { return d.Value(e, r.values.emplace_back()); },
       internal::Occurs::kEach, [](Record& r, std::int64_t v) { r.values.push_back(v); }},
  }};
  // Joins the two kinds of table: the property rule picks "p" by name and hands its val element to
  // ReadFields, which applies the field table to the children.
  static constexpr internal::PropertyRule<Record> kRules[] = {
      {"p", [](internal::Decoding& d, const xml::Element& val, Record& r) {
         return internal::ReadFields<kFields>(d, val, r);
       }}};
  // Turns either outcome into one string, so that a case needs a single expected text. Success
  // gives the name, a colon and the values, as in "a: 1 2 -3". Failure gives the message and,
  // after a bar, the separately kept path.
  const auto decode = [](const std::string& val) -> std::string {
    Result<std::vector<Record>> records = internal::DecodeObjectContents(
        SoapEnvelope("<RetrievePropertiesResponse xmlns=\"urn:vim25\"><returnval><obj type=\"T\">t</obj>"
               "<propSet><name>p</name><val>" +
               val + "</val></propSet></returnval></RetrievePropertiesResponse>"),
        std::span<const internal::PropertyRule<Record>>(kRules));
    if (!records.ok()) return "error: " + records.error().message() + " | " + records.error().parts().path;
    // The body built above holds a single returnval, so a successful decode has its record at
    // index 0.
    std::string out = (*records)[0].name + ":";
    for (std::int64_t v : (*records)[0].values) out += " " + std::to_string(v);
    return out;
  };
  const std::string path = "RetrievePropertiesResponse/returnval[1]/propSet[p]/val";
  struct Case {
    const char* name;
    std::string val;
    std::string want;
  };
  // In the first case " +2 " becomes 2, and the later name "b" is ignored while each value around
  // it is kept. In the second, &#53; is the character 5, and comment and CDATA markup vanish from
  // the text, giving 4 5 6. An empty element is an error and not a 0. In the namespace case the
  // "x" is never parsed as a number, and the 9 does not count because it sits one level deeper,
  // inside an element without a field.
  const Case cases[] = {
      {"first name counts, every value", "<value>1</value><name>a</name><value> +2 </value><name>b</name><value>-3</value>",
       "a: 1 2 -3"},
      {"value forms the fast path leaves",
       "<name>a</name><value><!-- c -->4</value><value>&#53;</value><value><![CDATA[6]]></value>", "a: 4 5 6"},
      {"empty value", "<name>a</name><value>1</value><value/>",
       "error: " + path + "/value[2]: \"\" is not a 64-bit integer | " + path + "/value[2]"},
      {"other namespace and unknown children passed over",
       "<name>a</name><value xmlns=\"urn:other\">x</value><other><value>9</value></other><value>7</value>", "a: 7"},
      {"required field missing", "<value>1</value>", "error: " + path + "/name missing | " + path + "/name"},
      {"error inside a list names its place", "<name>a</name><value>1</value><value>x</value>",
       "error: " + path + "/value[2]: \"x\" is not a 64-bit integer | " + path + "/value[2]"},
  };
  for (const Case& c : cases) EXPECT_EQ(decode(c.val), c.want) << c.name;
}

// Uses a 16-bit target so that both limits can be tested with short literals: 32767 passes, while
// 32768 and -32769 fail instead of wrapping round.
TEST(LeafValueTest, Integers) {
  struct Case {
    const char* text;
    bool ok;
    std::int16_t want;
  };
  // One sign is allowed and it must touch the digits, so "+12" passes while "+-3", "++1" and "- 1"
  // fail. White space is accepted around the number but not within it, as " 7\n" and "1 2" show.
  const Case cases[] = {
      {"0", true, 0},         {"-1", true, -1},    {"+12", true, 12},    {" 7\n", true, 7},
      {"32767", true, 32767}, {"32768", false, 0}, {"-32769", false, 0}, {"", false, 0},
      {"1.5", false, 0},      {"+-3", false, 0},   {"0x10", false, 0},   {"12a", false, 0},
      {"- 1", false, 0},      {"++1", false, 0},   {"1 2", false, 0},
  };
  for (const Case& c : cases) {
    std::int16_t value = 0;
    ASSERT_EQ(xml::ParseInteger(c.text, value), c.ok) << "\"" << c.text << "\"";
    // After a refusal the content of value is not looked at, so no promise about it is tested.
    if (c.ok) {
      EXPECT_EQ(value, c.want) << c.text;
    }
  }
  // The lowest 64-bit value needs a test of its own: its magnitude, 9223372036854775808, does not
  // fit a positive int64_t, so a parser that reads the digits first and negates afterwards would
  // overflow.
  std::int64_t big = 0;
  ASSERT_TRUE(xml::ParseInteger("-9223372036854775808", big));
  EXPECT_EQ(big, INT64_MIN);
}

// Accepts the lexical forms true, false, 1 and 0, with white space around them allowed. Case
// matters, and "10" is refused although it starts with a valid digit.
TEST(LeafValueTest, Booleans) {
  struct Case {
    const char* text;
    bool ok;
    bool want;
  };
  const Case cases[] = {{"true", true, true},   {" 1 ", true, true},   {"false", true, false}, {"0", true, false},
                        {"TRUE", false, false}, {"yes", false, false}, {"", false, false},     {"10", false, false}};
  for (const Case& c : cases) {
    // Starts from the opposite of the expected value, so a parser that reports success without
    // writing its result is caught.
    bool value = !c.want;
    ASSERT_EQ(xml::ParseBoolean(c.text, value), c.ok) << c.text;
    if (c.ok) {
      EXPECT_EQ(value, c.want) << c.text;
    }
  }
}

}  // namespace
}  // namespace vcharvest::vim
