// Property values of any path as the scalars they hold, the provider summary and the historical intervals.
#include <cmath>
#include <cstdint>
#include <limits>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <gtest/gtest.h>

#include "support/soap.h"
#include "vim/internal/decoders.h"
#include "vim/internal/object_rules.h"
#include "vim/internal/property_values.h"
#include "vim/xml/values.h"

namespace vcharvest::vim {
namespace {

using testing::RetrievePropertiesAnswer;
using testing::SoapEnvelope;
using testing::XsiBinding;

// The kind is written before the value, so a result of the wrong kind cannot pass: the integer 1
// and a true boolean give different texts. Doubles go through std::to_string and show six
// decimals, so 1.5E3 reads "double 1500.000000" and finer differences stay invisible.
std::string Shown(const PropertyValue& value) {
  struct Show {
    std::string operator()(std::int64_t v) const { return "integer " + std::to_string(v); }
    std::string operator()(bool v) const { return v ? "boolean true" : "boolean false"; }
    std::string operator()(double v) const { return "double " + std::to_string(v); }
    std::string operator()(const std::string& v) const { return "text " + v; }
    std::string operator()(const NotAScalar& v) const { return "not a scalar: " + v.sent; }
  };
  return std::visit(Show{}, value);
}

// The object is fixed as datastore-1. Tests that need another object add a second returnval or
// write their own.
std::string Content(const std::string& props) {
  return "<returnval><obj type=\"Datastore\">datastore-1</obj>" + props + "</returnval>";
}

// Nothing is escaped here, and val must be the complete val element with its attributes, which
// lets a test pass malformed or oddly typed ones.
std::string Prop(const std::string& name, const std::string& val) {
  return "<propSet><name>" + name + "</name>" + val + "</propSet>";
}

// Puts the chosen paths before the rules so that the rules can default to kNoRules, in which case
// a record's properties come from the chosen paths alone.
Result<std::vector<ObjectRecord>> DecodeChosen(const std::string& body, std::span<const std::string_view> chosen,
                                               const ObjectRules& rules = kNoRules) {
  return internal::DecodeObjects(body, rules, chosen);
}

constexpr std::string_view kP[] = {"p"};

// The one value of the one property of an answer, or the decoding error's text.
std::string Decoded(const std::string& val, XsiBinding xsi = XsiBinding::kEnvelope) {
  // Wraps the val element as property p of one object and asks for just that path, so the outcome
  // depends on the val element and on where xsi is bound.
  Result<std::vector<ObjectRecord>> objects = DecodeChosen(RetrievePropertiesAnswer(Content(Prop("p", val)), xsi), kP);
  if (!objects.ok()) return "error: " + objects.error().message();
  // Checked before indexing: a property that was dropped or doubled gives a readable mismatch
  // instead of an access out of range.
  if (objects->size() != 1 || (*objects)[0].properties.size() != 1) return "not one value";
  return Shown((*objects)[0].properties[0].value);
}

TEST(PropertyValueTest, EachXmlSchemaKindBecomesItsField) {
  struct Case {
    const char* name;
    std::string val;
    std::string want;
  };
  // The xsi:type decides first. The integer types share one 64-bit field, and dates and
  // enumerations stay text. An empty element is an empty text as xsd:string but not a scalar as
  // ArrayOfString, though neither has children to tell them apart. A reference holds plain
  // characters and is still no scalar, and the type reported is its xsi:type, not its own type
  // attribute "Folder". A prefixed type is reported as sent, prefix included.
  const Case cases[] = {
      {"long", "<val xsi:type=\"xsd:long\">1000</val>", "integer 1000"},
      {"int with white space", "<val xsi:type=\"xsd:int\"> -7 </val>", "integer -7"},
      {"short", "<val xsi:type=\"xsd:short\">12</val>", "integer 12"},
      {"byte", "<val xsi:type=\"xsd:byte\">-1</val>", "integer -1"},
      {"unsigned long within 64 bits", "<val xsi:type=\"xsd:unsignedLong\">9223372036854775807</val>",
       "integer 9223372036854775807"},
      {"boolean", "<val xsi:type=\"xsd:boolean\">false</val>", "boolean false"},
      {"boolean as a digit", "<val xsi:type=\"xsd:boolean\">1</val>", "boolean true"},
      {"double", "<val xsi:type=\"xsd:double\">1.5E3</val>", "double 1500.000000"},
      {"float", "<val xsi:type=\"xsd:float\">-0.25</val>", "double -0.250000"},
      {"string", "<val xsi:type=\"xsd:string\">a &amp; b</val>", "text a & b"},
      {"an empty string", "<val xsi:type=\"xsd:string\"/>", "text "},
      {"a date as its text", "<val xsi:type=\"xsd:dateTime\">2026-12-20T12:00:00Z</val>", "text 2026-12-20T12:00:00Z"},
      {"an enumeration", "<val xsi:type=\"VirtualMachinePowerState\">poweredOn</val>", "text poweredOn"},
      {"a text without type", "<val>connected</val>", "text connected"},
      {"an object", "<val xsi:type=\"DatastoreSummary\"><name>ds</name><capacity>5</capacity></val>",
       "not a scalar: DatastoreSummary"},
      {"a list", "<val xsi:type=\"ArrayOfManagedObjectReference\"><ManagedObjectReference type=\"Datastore\">d"
       "</ManagedObjectReference></val>",
       "not a scalar: ArrayOfManagedObjectReference"},
      {"an empty list", "<val xsi:type=\"ArrayOfString\"/>", "not a scalar: ArrayOfString"},
      {"a reference", "<val type=\"Folder\" xsi:type=\"ManagedObjectReference\">group-s5</val>",
       "not a scalar: ManagedObjectReference"},
      {"an object without type", "<val><a>1</a></val>", "not a scalar: no xsi:type"},
      {"an object of a prefixed vim type", "<val xmlns:v=\"urn:vim25\" xsi:type=\"v:HostListSummary\"><a/></val>",
       "not a scalar: v:HostListSummary"},
  };
  // A mismatch does not end the loop, so one run reports each row that fails, by name.
  for (const Case& c : cases) EXPECT_EQ(Decoded(c.val), c.want) << c.name;
  // The simulator's way: xsi bound on the value itself.
  EXPECT_EQ(Decoded("<val xmlns:XMLSchema-instance=\"http://www.w3.org/2001/XMLSchema-instance\" "
                    "XMLSchema-instance:type=\"xsd:long\">5</val>",
                    XsiBinding::kElements),
            "integer 5");
}

TEST(PropertyValueTest, ValuesThatAreNotTheirKindFailWithTheirPath) {
  struct Case {
    const char* name;
    std::string val;
    std::string want;
  };
  // A value that does not fit its declared type is an error, not a text or a wrapped number:
  // 18446744073709551615 is 2^64 - 1 and would become -1 if forced into a signed 64-bit field. The
  // path in the message gives the object by position, counted from 1, and the property by name.
  const Case cases[] = {
      {"beyond 64 bits", "<val xsi:type=\"xsd:unsignedLong\">18446744073709551615</val>",
       "error: RetrievePropertiesResponse/returnval[1]/propSet[p]/val: \"18446744073709551615\" is not a 64-bit integer"},
      {"a fraction for an integer", "<val xsi:type=\"xsd:long\">1.5</val>",
       "error: RetrievePropertiesResponse/returnval[1]/propSet[p]/val: \"1.5\" is not a 64-bit integer"},
      {"a word for a boolean", "<val xsi:type=\"xsd:boolean\">yes</val>",
       "error: RetrievePropertiesResponse/returnval[1]/propSet[p]/val: \"yes\" is not a boolean"},
      {"a word for a double", "<val xsi:type=\"xsd:double\">much</val>",
       "error: RetrievePropertiesResponse/returnval[1]/propSet[p]/val: \"much\" is not a double"},
      {"an element inside an integer", "<val xsi:type=\"xsd:int\"><x/></val>",
       "error: RetrievePropertiesResponse/returnval[1]/propSet[p]/val: unexpected element <x> inside <val> at byte"},
  };
  for (const Case& c : cases) {
    // Only the beginning is compared, because the last row's message goes on with a byte offset
    // that the table leaves out.
    EXPECT_EQ(Decoded(c.val).substr(0, c.want.size()), c.want) << c.name;
  }
}

TEST(PropertyValueTest, LongTextsAreCutAtACharacterWithinTheFieldLimit) {
  // 65,534 ASCII bytes and a two-byte character would end one byte beyond the limit.
  const std::string head(kLongestPropertyText - 1, 'a');
  // The two-byte character is dropped whole, since keeping its first byte would leave invalid
  // UTF-8. The result is therefore one byte shorter than the limit.
  EXPECT_EQ(Decoded("<val xsi:type=\"xsd:string\">" + head + "\u00e4</val>"), "text " + head);
  // Here 65,533 bytes and the two-byte character fill the limit of 65,535 exactly, so the
  // character stays and only the "b" after it is lost.
  const std::string exact(kLongestPropertyText - 2, 'a');
  EXPECT_EQ(Decoded("<val xsi:type=\"xsd:string\">" + exact + "\u00e4b</val>"), "text " + exact + "\u00e4");
  // The limit also holds for a type that is kept as text without being xsd:string: 70,000 bytes
  // come back as 65,535.
  EXPECT_EQ(Decoded("<val xsi:type=\"VirtualMachineToolsStatus\">" + std::string(70000, 'x') + "</val>"),
            "text " + std::string(kLongestPropertyText, 'x'));
}

TEST(PropertyValueTest, ObjectsKeepTheirValuesInAnswerOrderAndPassOverMissingPaths) {
  // The first object reports one path in a missingSet, and the second has no properties at all.
  // Neither is an error.
  const std::string body = RetrievePropertiesAnswer(
      Content(Prop("summary.freeSpace", "<val xsi:type=\"xsd:long\">250</val>") +
              Prop("summary.accessible", "<val xsi:type=\"xsd:boolean\">true</val>") +
              "<missingSet><path>summary.nonsense</path><fault><fault xsi:type=\"InvalidProperty\">"
              "<name>summary.nonsense</name></fault></fault></missingSet>") +
      "<returnval><obj type=\"Datastore\">datastore-2</obj></returnval>");
  // Three paths are asked for and two are answered. The missing one leaves no placeholder, so a
  // caller has to match properties by path and not by position in this list.
  constexpr std::string_view kChosen[] = {"summary.freeSpace", "summary.accessible", "summary.nonsense"};
  Result<std::vector<ObjectRecord>> objects = DecodeChosen(body, kChosen);
  ASSERT_TRUE(objects.ok()) << objects.error().message();
  // The object without properties still gets a record of its own, so the number of records follows
  // the returnval elements and not the values found.
  ASSERT_EQ(objects->size(), 2u);
  EXPECT_EQ((*objects)[0].obj, (MoRef{"Datastore", "datastore-1"}));
  ASSERT_EQ((*objects)[0].properties.size(), 2u);
  EXPECT_EQ((*objects)[0].properties[0].path, "summary.freeSpace");
  EXPECT_EQ(Shown((*objects)[0].properties[0].value), "integer 250");
  EXPECT_EQ((*objects)[0].properties[1].path, "summary.accessible");
  EXPECT_EQ(Shown((*objects)[0].properties[1].value), "boolean true");
  EXPECT_EQ((*objects)[1].obj, (MoRef{"Datastore", "datastore-2"}));
  EXPECT_TRUE((*objects)[1].properties.empty());

  // A fault in place of the answer must come back as an error of its own kind, not as an empty
  // list of objects.
  Result<std::vector<ObjectRecord>> fault = DecodeChosen(SoapEnvelope(
      "<soapenv:Fault><faultcode>ServerFaultCode</faultcode><faultstring>No</faultstring></soapenv:Fault>"), kP);
  ASSERT_FALSE(fault.ok());
  EXPECT_EQ(fault.error().kind(), ErrorKind::kSoapFault);
  // A propSet that names a chosen property but has no val is malformed, unlike a path listed in
  // missingSet, and the whole decoding fails.
  Result<std::vector<ObjectRecord>> no_val = DecodeChosen(RetrievePropertiesAnswer(Content("<propSet><name>p</name></propSet>")), kP);
  ASSERT_FALSE(no_val.ok());
  EXPECT_EQ(no_val.error().message(), "RetrievePropertiesResponse/returnval[1]/propSet[p]/val missing");
}

TEST(PropertyValueTest, ChosenPathsBesideARowsOwnRulesAndOnlyWhenAsked) {
  // A machine's summary through its rule, its power state as a chosen property: one retrieval.
  const std::string body = RetrievePropertiesAnswer(
      "<returnval><obj type=\"VirtualMachine\">vm-1</obj>"
      "<propSet><name>summary</name><val xsi:type=\"VirtualMachineSummary\"><config><name>web</name></config>"
      "</val></propSet>"
      "<propSet><name>runtime.powerState</name><val xsi:type=\"VirtualMachinePowerState\">poweredOn</val></propSet>"
      "</returnval>");
  // Joins path and shown value into one string, so that a single comparison covers the number,
  // order, kind and content of a record's properties.
  const auto shown = [](const ObjectRecord& record) {
    std::vector<std::string> values;
    for (const ObjectProperty& property : record.properties) values.push_back(property.path + " " + Shown(property.value));
    return values;
  };
  struct Case {
    const char* name;
    std::vector<std::string_view> chosen;
    std::vector<std::string> want;
  };
  // The rules stay the same in these rows and only the chosen paths vary. In the second row one
  // summary element has to serve twice: the rule fills vmSummary from its children, and the chosen
  // path reports it as an object. In the last row the power state is in the answer but nobody
  // asked for it, so it must not appear.
  const Case cases[] = {
      {"a path without a rule", {"runtime.powerState"}, {"runtime.powerState text poweredOn"}},
      // The rule still reads it, and the chosen path gives what it holds.
      {"a path the rules read as well", {"summary", "runtime.powerState"},
       {"summary not a scalar: VirtualMachineSummary", "runtime.powerState text poweredOn"}},
      {"none chosen: the rules alone", {}, {}},
  };
  for (const Case& c : cases) {
    Result<std::vector<ObjectRecord>> decoded = DecodeChosen(body, c.chosen, kVirtualMachineRules);
    ASSERT_TRUE(decoded.ok()) << c.name << ": " << decoded.error().message();
    ASSERT_EQ(decoded->size(), 1u) << c.name;
    // Checked for every row, because choosing a path must not take the value away from the rule
    // that reads it.
    EXPECT_EQ((*decoded)[0].vmSummary.config.name, "web") << c.name;
    EXPECT_EQ(shown((*decoded)[0]), c.want) << c.name;
  }

  // A scalar that a rule reads (a cluster's name) is also its chosen property; what follows reads on.
  const std::string cluster = RetrievePropertiesAnswer(
      "<returnval><obj type=\"ClusterComputeResource\">domain-c1</obj>"
      "<propSet><name>name</name><val xsi:type=\"xsd:string\">C&amp;1</val></propSet>"
      "<propSet><name>summary.numHosts</name><val xsi:type=\"xsd:int\">3</val></propSet>"
      "</returnval>");
  // Here the path shared with the rules is a scalar, and it comes first. Reading it for both uses
  // must leave the parser at the right place, or summary.numHosts behind it would be lost or
  // misread.
  constexpr std::string_view kClusterChosen[] = {"name", "summary.numHosts"};
  Result<std::vector<ObjectRecord>> clusters = DecodeChosen(cluster, kClusterChosen, kClusterRules);
  ASSERT_TRUE(clusters.ok()) << clusters.error().message();
  ASSERT_EQ(clusters->size(), 1u);
  // The name reaches both the record's own field and the property list, unescaped in each:
  // "C&amp;1" in the answer becomes "C&1".
  EXPECT_EQ((*clusters)[0].name, "C&1");
  EXPECT_EQ(shown((*clusters)[0]), (std::vector<std::string>{"name text C&1", "summary.numHosts integer 3"}));
}

TEST(LeafValueTest, Doubles) {
  struct Case {
    const char* text;
    bool ok;
    double want;
  };
  // The grammar is narrower than that of strtod, which also takes "inf", "nan" and hexadecimal
  // such as "0x1p3". White space around the number is allowed, inside it is not. A comma is no
  // decimal point, and 1e400 is refused as too large instead of becoming infinity.
  const Case cases[] = {
      {"1.5", true, 1.5},  {" -2E3 ", true, -2000},  {"+3", true, 3},    {".5", true, 0.5},   {"5.", true, 5},
      {"1e-2", true, 0.01}, {"", false, 0},         {"inf", false, 0},  {"0x1p3", false, 0}, {"1,5", false, 0},
      {"++1", false, 0},    {"1e400", false, 0},     {"nan", false, 0},  {"1 2", false, 0},
  };
  for (const Case& c : cases) {
    double value = 0;
    ASSERT_EQ(xml::ParseDouble(c.text, value), c.ok) << "\"" << c.text << "\"";
    // The value is compared only after a successful parse. What a failed parse leaves in it is not
    // part of the test.
    if (c.ok) {
      EXPECT_DOUBLE_EQ(value, c.want) << c.text;
    }
  }
  // The special values have exact, case-sensitive spellings: "INF" is accepted although "inf" was
  // refused above.
  double value = 0;
  ASSERT_TRUE(xml::ParseDouble("INF", value));
  EXPECT_EQ(value, std::numeric_limits<double>::infinity());
  ASSERT_TRUE(xml::ParseDouble("+INF", value));
  EXPECT_EQ(value, std::numeric_limits<double>::infinity());
  ASSERT_TRUE(xml::ParseDouble("-INF", value));
  EXPECT_EQ(value, -std::numeric_limits<double>::infinity());
  ASSERT_TRUE(xml::ParseDouble("NaN", value));
  // NaN is unequal even to itself, so an equality check could never pass here.
  EXPECT_TRUE(std::isnan(value));
}

TEST(LeafValueTest, DateTimes) {
  struct Case {
    const char* text;
    bool ok;
    std::int64_t want;
  };
  // The result is whole seconds since 1970 in UTC, and a fraction is cut off, not rounded:
  // 12:00:00.999999 stays 1797768000. The offset is subtracted, so 13:00 at +01:00 and 06:30 at
  // -05:30 are both 12:00 UTC, and a time without a zone is read as UTC. Hour 24 is accepted only
  // as exactly 24:00:00, the midnight that ends the day: for 19 December that is 1797724800,
  // twelve hours before noon on the 20th. Second 60, a point without digits and a one-digit offset
  // hour are refused.
  const Case cases[] = {
      {"1970-01-01T00:00:00Z", true, 0},
      {"2026-12-20T12:00:00Z", true, 1797768000},
      {" 2026-12-20T12:00:00.999999Z ", true, 1797768000},
      {"2026-12-20T13:00:00+01:00", true, 1797768000},
      {"2026-12-20T06:30:00-05:30", true, 1797768000},
      {"2026-12-20T12:00:00", true, 1797768000},
      {"2026-12-19T24:00:00Z", true, 1797724800},
      {"1969-12-31T23:59:59Z", true, -1},
      {"2024-02-29T00:00:00Z", true, 1709164800},
      {"2026-02-29T00:00:00Z", false, 0},
      {"2026-12-20 12:00:00Z", false, 0},
      {"2026-12-20T12:00Z", false, 0},
      {"2026-12-20T12:00:60Z", false, 0},
      {"2026-12-20T24:00:01Z", false, 0},
      {"2026-13-01T00:00:00Z", false, 0},
      {"2026-12-20T12:00:00.Z", false, 0},
      {"2026-12-20T12:00:00+1:00", false, 0},
      {"2026-12-20T12:00:00ZZ", false, 0},
      {"", false, 0},
  };
  for (const Case& c : cases) {
    std::int64_t value = 0;
    ASSERT_EQ(xml::ParseDateTime(c.text, value), c.ok) << "\"" << c.text << "\"";
    if (c.ok) {
      EXPECT_EQ(value, c.want) << c.text;
    }
  }
}

// Names the same object as the obj element that PerformanceManagerAnswer writes, so the two have
// to change together.
const MoRef kPerfManager{"PerformanceManager", "PerfMgr"};

std::string PerformanceManagerAnswer(const std::string& properties) {
  return RetrievePropertiesAnswer("<returnval><obj type=\"PerformanceManager\">PerfMgr</obj>" + properties +
                                  "</returnval>");
}

// The second interval leaves out level, to show what an absent optional field becomes.
constexpr char kIntervals[] =
    "<propSet><name>historicalInterval</name><val xsi:type=\"ArrayOfPerfInterval\">"
    "<PerfInterval><key>1</key><samplingPeriod>300</samplingPeriod><name>Past day</name><length>86400</length>"
    "<level>1</level><enabled>true</enabled></PerfInterval>"
    "<PerfInterval><key>2</key><samplingPeriod>1800</samplingPeriod><name>Past week</name><length>604800</length>"
    "<enabled>false</enabled></PerfInterval></val></propSet>";
// Holds just a key and a rollup type, and the counter must still decode. The broken variant
// further down drops the key and is refused.
constexpr char kCounters[] =
    "<propSet><name>perfCounter</name><val xsi:type=\"ArrayOfPerfCounterInfo\"><PerfCounterInfo><key>2</key>"
    "<rollupType>average</rollupType></PerfCounterInfo></val></propSet>";

TEST(PerformanceManagerDecodeTest, CountersAndHistoricalIntervalsEachReadAlone) {
  // One answer carries both properties, intervals first, so the counter decoder has to pass over a
  // whole list before it reaches its own. One operand is made a std::string because two character
  // arrays cannot be added.
  const std::string both = PerformanceManagerAnswer(std::string(kIntervals) + kCounters);
  Result<std::vector<PerfCounterInfo>> counters = internal::DecodePerfCounters(both, kPerfManager);
  ASSERT_TRUE(counters.ok()) << counters.error().message();
  ASSERT_EQ(counters->size(), 1u);
  EXPECT_EQ((*counters)[0].key, 2);
  Result<std::vector<PerfInterval>> intervals = internal::DecodeHistoricalIntervals(both, kPerfManager);
  ASSERT_TRUE(intervals.ok()) << intervals.error().message();
  ASSERT_EQ(intervals->size(), 2u);
  const PerfInterval& day = (*intervals)[0];
  EXPECT_EQ(day.key, 1);
  EXPECT_EQ(day.samplingPeriod, 300);
  EXPECT_EQ(day.name, "Past day");
  EXPECT_EQ(day.length, 86400);
  EXPECT_EQ(day.level, 1);
  EXPECT_TRUE(day.enabled);
  // An absent level reads as 0. The value 1 of the interval before it must not carry over.
  EXPECT_EQ((*intervals)[1].level, 0);
  EXPECT_FALSE((*intervals)[1].enabled);

  // A broken property is refused by the decoder that reads it, and passed over by the other one.
  const std::string broken_intervals = PerformanceManagerAnswer(
      std::string("<propSet><name>historicalInterval</name><val xsi:type=\"ArrayOfPerfIVVV\"></val></propSet>") +
      kCounters);
  // The type name is checked even though the list is empty, so a wrong type is an error and not a
  // list of no intervals.
  Result<std::vector<PerfInterval>> refused = internal::DecodeHistoricalIntervals(broken_intervals, kPerfManager);
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().message(),
            "RetrievePropertiesResponse/returnval[1]/propSet[historicalInterval]/val: type \"ArrayOfPerfIVVV\" where "
            "\"ArrayOfPerfInterval\" was expected");
  // The same answer still gives its counter, so a fault in one property does not cost the caller
  // the other.
  Result<std::vector<PerfCounterInfo>> read = internal::DecodePerfCounters(broken_intervals, kPerfManager);
  ASSERT_TRUE(read.ok()) << read.error().message();
  EXPECT_EQ(read->size(), 1u);

  // The reverse case: the intervals are sound, and the counter lacks its key, which the decoder
  // requires.
  const std::string broken_counters = PerformanceManagerAnswer(
      std::string(kIntervals) +
      "<propSet><name>perfCounter</name><val xsi:type=\"ArrayOfPerfCounterInfo\"><PerfCounterInfo>"
      "<rollupType>average</rollupType></PerfCounterInfo></val></propSet>");
  EXPECT_FALSE(internal::DecodePerfCounters(broken_counters, kPerfManager).ok());
  Result<std::vector<PerfInterval>> kept = internal::DecodeHistoricalIntervals(broken_counters, kPerfManager);
  ASSERT_TRUE(kept.ok()) << kept.error().message();
  EXPECT_EQ(kept->size(), 2u);
}

TEST(PerfProviderSummaryDecodeTest, RealtimeOrNot) {
  // Takes only the fields inside returnval, so each case can leave out exactly the one it is
  // about.
  auto answer = [](const std::string& fields) {
    return SoapEnvelope("<QueryPerfProviderSummaryResponse xmlns=\"urn:vim25\"><returnval>" + fields +
                        "</returnval></QueryPerfProviderSummaryResponse>");
  };
  Result<PerfProviderSummary> realtime = internal::DecodePerfProviderSummary(
      answer("<entity type=\"HostSystem\">host-1</entity><currentSupported>true</currentSupported>"
             "<summarySupported>true</summarySupported><refreshRate>20</refreshRate>"));
  ASSERT_TRUE(realtime.ok()) << realtime.error().message();
  EXPECT_EQ(realtime->entity, (MoRef{"HostSystem", "host-1"}));
  EXPECT_TRUE(realtime->currentSupported);
  EXPECT_EQ(realtime->refreshRate, 20);

  // A provider that has no current data sends no refreshRate. The field then reads -1, which
  // cannot be confused with a real rate such as the 20 above.
  Result<PerfProviderSummary> historical = internal::DecodePerfProviderSummary(
      answer("<entity type=\"Datastore\">ds-1</entity><currentSupported>false</currentSupported>"
             "<summarySupported>true</summarySupported>"));
  ASSERT_TRUE(historical.ok()) << historical.error().message();
  EXPECT_FALSE(historical->currentSupported);
  EXPECT_TRUE(historical->summarySupported);
  EXPECT_EQ(historical->refreshRate, -1);

  // Unlike refreshRate, currentSupported has no default: without it the answer is refused, and the
  // error gives the path of the absent element.
  Result<PerfProviderSummary> incomplete = internal::DecodePerfProviderSummary(
      answer("<entity type=\"Datastore\">ds-1</entity><summarySupported>true</summarySupported>"));
  ASSERT_FALSE(incomplete.ok());
  EXPECT_EQ(incomplete.error().message(), "QueryPerfProviderSummaryResponse/returnval/currentSupported missing");
}

}  // namespace
}  // namespace vcharvest::vim
