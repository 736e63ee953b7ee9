/*
 * Pins what DecodeQueryPerf makes of a QueryPerf envelope: entities with their times, series and
 * samples, the forms it skips, and the wording, path and byte offset of its errors. Many tests go
 * through Decoded, which turns a good answer into text with Show and a failed one into its
 * message, so one string comparison covers both. Several write the same content in different ways
 * and expect the same text, which holds the quick reading of plain markup to the general one. The
 * last two cut and alter the fixtures byte by byte.
 */
#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "vim/perf_answer.h"

namespace vcharvest::vim {
namespace {

// One line per entity result: the reference, its sample times (@seconds,...) if any, then each series as
// counter/"instance"=samples.
std::string Show(const PerfAnswer& answer) {
  std::string text;
  // Times, series and samples are fetched through TimesOf, SeriesOf and SamplesOf instead of by
  // position, so these accessors are exercised together with the decoder.
  for (const PerfEntityMetric& entity : answer.entities) {
    text += entity.entity.ToString();
    // Stands before the first time and becomes a comma after it, so an entity without sample times
    // shows neither sign. Two times come out as @1797767940,1797767960.
    const char* separator = " @";
    for (std::int64_t time : answer.TimesOf(entity)) {
      text += separator + std::to_string(time);
      separator = ",";
    }
    for (const PerfSeries& series : answer.SeriesOf(entity)) {
      text += " " + std::to_string(series.counterId) + "/\"" + series.instance + "\"=";
      // A series without samples still gets its counter and instance and ends at the equals sign,
      // as in 9/"naa.600A"=, which tells it apart from a series that was dropped.
      bool first = true;
      for (std::int64_t sample : answer.SamplesOf(series)) {
        text += (first ? "" : ",") + std::to_string(sample);
        first = false;
      }
    }
    text += "\n";
  }
  // Skipped forms follow the entities wherever they stood in the envelope, so an expected text
  // says nothing of how the two were mixed.
  for (const SkippedForm& skipped : answer.skipped)
    text += "skipped " + skipped.form + " " + skipped.entity.ToString() + "\n";
  return text;
}

// Uses the form of DecodeQueryPerf that returns its own answer. The prefix put before an error is
// seven characters long and IntoAReusedAnswer cuts off that many, so the two have to change
// together.
std::string Decoded(std::string_view envelope) {
  Result<PerfAnswer> answer = DecodeQueryPerf(envelope);
  if (!answer.ok()) return "error: " + answer.error().message();
  return Show(*answer);
}

// As a vCenter writes it: xsi declared once on the envelope, sampleInfo ahead of the series.
constexpr std::string_view kVCenterStyle =
    R"(<?xml version="1.0" encoding="UTF-8"?>
<soapenv:Envelope xmlns:soapenc="http://schemas.xmlsoap.org/soap/encoding/" xmlns:soapenv="http://schemas.xmlsoap.org/soap/envelope/" xmlns:xsd="http://www.w3.org/2001/XMLSchema" xmlns:xsi="http://www.w3.org/2001/XMLSchema-instance">
<soapenv:Body>
<QueryPerfResponse xmlns="urn:vim25"><returnval xsi:type="PerfEntityMetric"><entity type="VirtualMachine">vm-1</entity>
<sampleInfo><timestamp>2026-12-20T11:59:00Z</timestamp><interval>20</interval></sampleInfo>
<sampleInfo><timestamp>2026-12-20T11:59:20Z</timestamp><interval>20</interval></sampleInfo>
<value xsi:type="PerfMetricIntSeries"><id><counterId>2</counterId><instance></instance></id><value>350</value><value>420</value><value>380</value></value>
<value xsi:type="PerfMetricIntSeries"><id><counterId>6</counterId><instance/></id><value>0</value><value>-1</value></value>
<value xsi:type="PerfMetricIntSeries"><id><counterId>6</counterId><instance>4000</instance></id><value> 10 </value><value>+12</value></value>
<value xsi:type="PerfMetricIntSeries"><id><counterId>9</counterId><instance>naa.600A</instance></id></value>
</returnval><returnval xsi:type="PerfEntityMetric"><entity type="HostSystem">host-7</entity></returnval></QueryPerfResponse>
</soapenv:Body>
</soapenv:Envelope>
)";

// As the simulator writes it: its own prefix declared on each typed element, series parts in another order.
constexpr std::string_view kSimulatorStyle =
    R"(<?xml version="1.0" encoding="UTF-8"?>
<soapenv:Envelope xmlns:soapenv="http://schemas.xmlsoap.org/soap/envelope/"><soapenv:Body><QueryPerfResponse xmlns="urn:vim25"><returnval xmlns:XMLSchema-instance="http://www.w3.org/2001/XMLSchema-instance" XMLSchema-instance:type="PerfEntityMetric"><value XMLSchema-instance:type="PerfMetricIntSeries"><value>5</value><value>-1</value><id><instance>vmhba1:C0:T0:L1</instance><counterId>9</counterId></id><value>3</value></value><entity type="VirtualMachine">vm-60</entity><sampleInfo><timestamp>2026-12-20T11:59:00Z</timestamp><interval>20</interval></sampleInfo></returnval><returnval xmlns:XMLSchema-instance="http://www.w3.org/2001/XMLSchema-instance" XMLSchema-instance:type="PerfEntityMetric"><entity type="VirtualMachine">vm-61</entity><value XMLSchema-instance:type="PerfMetricIntSeries"><id><counterId>2</counterId><instance></instance></id></value></returnval></QueryPerfResponse></soapenv:Body></soapenv:Envelope>)";

TEST(DecodeQueryPerf, VCenterStyle) {
  // Times are seconds since 1970 in UTC: 2026-12-20 is 20807 days on, and 20807 * 86400 + 43140
  // gives 1797767940 for 11:59:00. The blanks around 10 and the plus sign of 12 are dropped, both
  // ways of writing an empty instance read as empty, and host-7 keeps its line although it has no
  // series.
  EXPECT_EQ(Decoded(kVCenterStyle),
            "VirtualMachine:vm-1 @1797767940,1797767960 2/\"\"=350,420,380 6/\"\"=0,-1 6/\"4000\"=10,12 9/\"naa.600A\"=\n"
            "HostSystem:host-7\n");
}

// An answer of the simulator as received, for a window it had no samples of.
constexpr std::string_view kSimulatorCapture =
    R"(<?xml version="1.0" encoding="UTF-8"?>
<soapenv:Envelope xmlns:soapenc="http://schemas.xmlsoap.org/soap/encoding/" xmlns:soapenv="http://schemas.xmlsoap.org/soap/envelope/" xmlns:xsd="http://www.w3.org/2001/XMLSchema" xmlns:xsi="http://www.w3.org/2001/XMLSchema-instance"><soapenv:Body><QueryPerfResponse xmlns="urn:vim25"><returnval xmlns:XMLSchema-instance="http://www.w3.org/2001/XMLSchema-instance" XMLSchema-instance:type="PerfEntityMetric"><entity type="VirtualMachine">vm-60</entity><value XMLSchema-instance:type="PerfMetricIntSeries"><id><counterId>1</counterId><instance></instance></id></value><value XMLSchema-instance:type="PerfMetricIntSeries"><id><counterId>2</counterId><instance>*</instance></id></value></returnval></QueryPerfResponse></soapenv:Body></soapenv:Envelope>)";

TEST(DecodeQueryPerf, SimulatorCapture) {
  // The type prefix is bound on the returnval and used by the series inside it, beside an xsi
  // prefix for the same namespace on the envelope. A series without samples is a normal result
  // here, and the instance * is kept as plain text.
  EXPECT_EQ(Decoded(kSimulatorCapture), "VirtualMachine:vm-60 1/\"\"= 2/\"*\"=\n");
}

TEST(DecodeQueryPerf, SimulatorStyle) {
  // The first series has samples on both sides of its id, and they must come out in document
  // order, 5,-1,3. Its entity element follows the series, so a missing reference can be told only
  // at the end tag of the result.
  EXPECT_EQ(Decoded(kSimulatorStyle),
            "VirtualMachine:vm-60 @1797767940 9/\"vmhba1:C0:T0:L1\"=5,-1,3\nVirtualMachine:vm-61 2/\"\"=\n");
}

TEST(DecodeQueryPerf, SampleTimesMustBeDatesAndTimes) {
  // Wraps the given sampleInfo elements in a result without xsi:type, which is read as a plain
  // PerfEntityMetric. The entity stands first, so a complaint about the times is not hidden by a
  // missing reference.
  auto answer = [](const std::string& info) {
    return "<e:Envelope xmlns:e=\"http://schemas.xmlsoap.org/soap/envelope/\"><e:Body><QueryPerfResponse "
           "xmlns=\"urn:vim25\"><returnval><entity type=\"Datastore\">ds-1</entity>" + info +
           "</returnval></QueryPerfResponse></e:Body></e:Envelope>";
  };
  // The order of timestamp and interval makes no difference: 12:00:00 gives 1797768000 and
  // 12:05:00 gives 300 more.
  EXPECT_EQ(Decoded(answer("<sampleInfo><timestamp>2026-12-20T12:00:00Z</timestamp><interval>300</interval></sampleInfo>"
                           "<sampleInfo><interval>300</interval><timestamp>2026-12-20T12:05:00Z</timestamp></sampleInfo>")),
            "Datastore:ds-1 @1797768000,1797768300\n");
  EXPECT_EQ(Decoded(answer("<sampleInfo><timestamp>noon</timestamp></sampleInfo>")),
            "error: QueryPerfResponse/returnval[1]/sampleInfo[1]/timestamp: \"noon\" is not a date and time");
  // The interval cannot stand in for the time, so its presence does not save the element. Paths
  // count repeated elements from 1.
  EXPECT_EQ(Decoded(answer("<sampleInfo><interval>300</interval></sampleInfo>")),
            "error: QueryPerfResponse/returnval[1]/sampleInfo[1]/timestamp missing");
}

// Decoding into the answer of an earlier call gives what a fresh answer would: nothing of the earlier one
// stays, and its capacity is kept.
TEST(DecodeQueryPerf, IntoAReusedAnswer) {
  // A copy, because the fixture is constant and one type in it is to be changed. The quotes belong
  // to the searched text so that the whole attribute value is replaced, and find stops at the
  // first match: the result of vm-1 becomes a skipped form while host-7 still decodes.
  std::string skipping(kVCenterStyle);
  const std::string_view normal = "\"PerfEntityMetric\"";
  skipping.replace(skipping.find(normal), normal.size(), "\"PerfEntityMetricCSV\"");
  PerfAnswer answer;
  ASSERT_TRUE(DecodeQueryPerf(skipping, answer).ok());
  EXPECT_EQ(answer.skipped.size(), 1u);
  // The skip left by the first decoding must be gone now. Show prints skips, so one that stayed
  // would break the comparison with a fresh decoding.
  ASSERT_TRUE(DecodeQueryPerf(kVCenterStyle, answer).ok());
  // Taken after the larger answer, which has seven samples against three in the simulator's. The
  // next decoding needs less room, so a capacity at least this large afterwards shows that the
  // storage was not given up.
  const std::size_t capacity = answer.samples.capacity();
  EXPECT_EQ(Show(answer), Decoded(kVCenterStyle));
  ASSERT_TRUE(DecodeQueryPerf(kSimulatorStyle, answer).ok());
  EXPECT_EQ(Show(answer), Decoded(kSimulatorStyle));
  EXPECT_GE(answer.samples.capacity(), capacity);
  // A failure must read the same whether the answer was used before or not. This form hands back a
  // Status, so the message is compared with the one from Decoded less its prefix.
  Status failed = DecodeQueryPerf("<notsoap/>", answer);
  ASSERT_FALSE(failed.ok());
  EXPECT_EQ(failed.error().message(), Decoded("<notsoap/>").substr(7));
}

// Names count by the namespace they resolve to, whatever prefix is written: elements must be in
// urn:vim25, and a type attribute must be in the XML Schema instance namespace to be taken as
// xsi:type.
TEST(DecodeQueryPerf, PrefixesResolvedByDeclaration) {
  struct Case {
    std::string name;
    std::string envelope;
    // The exact text from Show. It is empty where the response has no entity result of its own
    // namespace and nothing was skipped.
    std::string decoded;
  };
  // In the case with four equal types the written type stays the same while its meaning changes.
  // Counter 2 is skipped, since urn:other is the default namespace there; counter 3 is taken with
  // no default namespace in scope; counter 4 is taken as untyped, since its xsi prefix is bound to
  // urn:other. Remembering the verdict by the type's text alone would get these wrong.
  const Case cases[] = {
      {"other envelope prefix and typed prefix",
       R"(<S:Envelope xmlns:S="http://schemas.xmlsoap.org/soap/envelope/" xmlns:i="http://www.w3.org/2001/XMLSchema-instance"><S:Header><x/></S:Header><S:Body><v:QueryPerfResponse xmlns:v="urn:vim25"><v:returnval i:type="v:PerfEntityMetric"><v:entity type="VirtualMachine">vm-2</v:entity><v:value i:type="v:PerfMetricIntSeries"><v:id><v:counterId>4</v:counterId></v:id><v:value>1</v:value></v:value></v:returnval></v:QueryPerfResponse></S:Body></S:Envelope>)",
       "VirtualMachine:vm-2 4/\"\"=1\n"},
      {"default namespace switched to vim25 below the envelope",
       R"(<Envelope xmlns="http://schemas.xmlsoap.org/soap/envelope/"><Body><QueryPerfResponse xmlns="urn:vim25"/></Body></Envelope>)",
       ""},
      {"the same type written again resolves by the declarations in scope there",
       R"(<e:Envelope xmlns:e="http://schemas.xmlsoap.org/soap/envelope/" xmlns:xsi="http://www.w3.org/2001/XMLSchema-instance"><e:Body><v:QueryPerfResponse xmlns:v="urn:vim25"><v:returnval><v:entity type="VirtualMachine">vm-7</v:entity>)"
       R"(<v:value xsi:type="PerfMetricIntSeries" xmlns="urn:vim25"><v:id><v:counterId>1</v:counterId></v:id></v:value>)"
       R"(<v:value xsi:type="PerfMetricIntSeries" xmlns="urn:other"><v:id><v:counterId>2</v:counterId></v:id></v:value>)"
       R"(<v:value xsi:type="PerfMetricIntSeries"><v:id><v:counterId>3</v:counterId></v:id></v:value>)"
       R"(<v:value xsi:type="PerfMetricIntSeries" xmlns:xsi="urn:other"><v:id><v:counterId>4</v:counterId></v:id></v:value>)"
       R"(</v:returnval></v:QueryPerfResponse></e:Body></e:Envelope>)",
       "VirtualMachine:vm-7 1/\"\"= 3/\"\"= 4/\"\"=\nskipped PerfMetricIntSeries VirtualMachine:vm-7\n"},
      {"a type attribute of another namespace is no xsi:type",
       R"(<e:Envelope xmlns:e="http://schemas.xmlsoap.org/soap/envelope/" xmlns:o="urn:other"><e:Body><QueryPerfResponse xmlns="urn:vim25"><returnval o:type="PerfEntityMetricCSV"><entity type="VirtualMachine">vm-3</entity></returnval></QueryPerfResponse></e:Body></e:Envelope>)",
       "VirtualMachine:vm-3\n"},
      {"a vim25 element name in another namespace is passed over",
       R"(<e:Envelope xmlns:e="http://schemas.xmlsoap.org/soap/envelope/"><e:Body><QueryPerfResponse xmlns="urn:vim25"><returnval xmlns="urn:other"><entity type="VirtualMachine">vm-4</entity></returnval><extra><returnval/></extra></QueryPerfResponse></e:Body></e:Envelope>)",
       ""},
      {"samples of another default namespace are not samples",
       R"(<e:Envelope xmlns:e="http://schemas.xmlsoap.org/soap/envelope/"><e:Body><v:QueryPerfResponse xmlns:v="urn:vim25" xmlns="urn:other"><v:returnval><v:entity type="VirtualMachine">vm-6</v:entity><v:value><v:id><v:counterId>3</v:counterId></v:id><value>5</value><v:value>6</v:value></v:value></v:returnval></v:QueryPerfResponse></e:Body></e:Envelope>)",
       "VirtualMachine:vm-6 3/\"\"=6\n"},
      {"xsi:type from a foreign namespace is skipped",
       R"(<e:Envelope xmlns:e="http://schemas.xmlsoap.org/soap/envelope/" xmlns:xsi="http://www.w3.org/2001/XMLSchema-instance" xmlns:o="urn:other"><e:Body><QueryPerfResponse xmlns="urn:vim25"><returnval xsi:type="o:PerfEntityMetric"><entity type="VirtualMachine">vm-5</entity></returnval></QueryPerfResponse></e:Body></e:Envelope>)",
       "skipped PerfEntityMetric VirtualMachine:vm-5\n"},
  };
  // The two kinds of foreign names end differently: an element of another namespace leaves no
  // trace, while a vim25 element whose xsi:type is foreign is listed as skipped, under the type's
  // name without its prefix.
  for (const Case& c : cases) EXPECT_EQ(Decoded(c.envelope), c.decoded) << c.name;
}

TEST(DecodeQueryPerf, TextsWithReferencesCdataAndComments) {
  // The instance text mixes plain text, a comment, a CDATA section and character references.
  // Comments vanish without splitting a value, so 4 and 3 around one read as 43, and a processing
  // instruction between elements is passed over. The attribute's &#77; is the letter M, which
  // completes VirtualMachine.
  constexpr std::string_view kEnvelope =
      "<soapenv:Envelope xmlns:soapenv='http://schemas.xmlsoap.org/soap/envelope/'><!-- c --><soapenv:Body>"
      "<QueryPerfResponse xmlns='urn:vim25'><?pi x?><returnval>"
      "<entity type='Virtual&#77;achine'>vm-&lt;9&gt;&amp;&quot;&apos;&#x263A;</entity>"
      "<value><id><counterId> 7 </counterId><instance>a<!-- x -->b<![CDATA[<&>\r\n\r]]>c&#13;&#10;d\r\ne</instance></id>"
      "<value><![CDATA[42]]></value><value>4<!-- split -->3</value><value>&#45;1</value></value>"
      "</returnval></QueryPerfResponse></soapenv:Body></soapenv:Envelope><!-- after -->\n";
  // Line ends written literally are normalised to a line feed, inside CDATA as well: \r\n\r there
  // becomes two line feeds. The same characters written as &#13;&#10; stay \r\n. The reference
  // &#x263A; comes out as its three UTF-8 bytes.
  EXPECT_EQ(Decoded(kEnvelope), "VirtualMachine:vm-<9>&\"'\xE2\x98\xBA 7/\"ab<&>\n\nc\r\nd\ne\"=42,43,-1\n");
}

// The leaves of the bulk of an answer are read in place when written plainly; every other way of writing
// them must read the same, and a plain leaf that does not parse must fail as any value does.
TEST(DecodeQueryPerf, LeavesReadAlikeHoweverWritten) {
  // Leaves the result open after its entity, so a case supplies just sampleInfo and series
  // elements. With this single result, the error paths below start at returnval[1].
  const std::string head =
      R"(<e:Envelope xmlns:e="http://schemas.xmlsoap.org/soap/envelope/"><e:Body><QueryPerfResponse xmlns="urn:vim25"><returnval><entity type="VirtualMachine">vm-1</entity>)";
  const std::string tail = "</returnval></QueryPerfResponse></e:Body></e:Envelope>";
  struct Case {
    std::string name;
    std::string results;
    // Either the text of the answer or the full error, as Decoded gives both as one string.
    std::string decoded;
  };
  // The limits are tested from both sides: -9223372036854775808 has to be read without overflow,
  // while 9223372036854775808 is one too many and must fail, as 2147483648 is for a counter id.
  // Leading zeros do not count against the size, so the long row of them still gives 12. The stamp
  // 12:59:00.5+01:00 is 11:59:00.5 in UTC and loses its fraction, giving 1797767940.
  const Case cases[] = {
      {"plain", "<sampleInfo><timestamp>2026-12-20T11:59:00Z</timestamp></sampleInfo><value><id><counterId>2</counterId><instance>4000</instance></id><value>-9223372036854775808</value></value>",
       "VirtualMachine:vm-1 @1797767940 2/\"4000\"=-9223372036854775808\n"},
      {"the first of a repeated id part counts",
       "<value><id><counterId>2</counterId><instance>a</instance><counterId>3</counterId><instance>b</instance></id></value>",
       "VirtualMachine:vm-1 2/\"a\"=\n"},
      {"prefixed, with attributes, spaced end tags",
       R"(<v:value xmlns:v="urn:vim25"><v:id><v:counterId>4</v:counterId><instance x="1">i</instance ></v:id><v:value>5</v:value><value >6</value ></v:value>)",
       "VirtualMachine:vm-1 4/\"i\"=5,6\n"},
      {"in another default namespace the leaves are not the answer's",
       R"(<value><id xmlns="urn:other"><counterId>1</counterId></id><id><counterId>7</counterId></id><value xmlns="urn:other">1</value><value>2</value></value>)",
       "VirtualMachine:vm-1 7/\"\"=2\n"},
      {"forms the general path reads",
       "<value><id><counterId>+8</counterId><instance>a&amp;b</instance></id><value>000000000000000000012</value><value>\r\n3</value></value>",
       "VirtualMachine:vm-1 8/\"a&b\"=12,3\n"},
      {"a time stamp with a fraction and a zone", "<sampleInfo><timestamp>2026-12-20T12:59:00.5+01:00</timestamp></sampleInfo>",
       "VirtualMachine:vm-1 @1797767940\n"},
      {"a counter id out of range",
       "<value><id><counterId>2147483648</counterId></id></value>",
       "error: QueryPerfResponse/returnval[1]/value[1]/id/counterId: \"2147483648\" is not a 32-bit integer"},
      {"a sample out of range", "<value><id><counterId>1</counterId></id><value>9223372036854775808</value></value>",
       "error: QueryPerfResponse/returnval[1]/value[1]/value[1]: \"9223372036854775808\" is not a 64-bit integer"},
      {"a time stamp that is none", "<sampleInfo><timestamp>2026-13-20T11:59:00Z</timestamp></sampleInfo>",
       "error: QueryPerfResponse/returnval[1]/sampleInfo[1]/timestamp: \"2026-13-20T11:59:00Z\" is not a date and time"},
  };
  // In the case with another default namespace, the foreign id and the foreign sample are ignored
  // and do not fail the series: the id and sample after them supply 7 and 2.
  for (const Case& c : cases) EXPECT_EQ(Decoded(head + c.results + tail), c.decoded) << c.name;
}

// Series and sample times written plainly are read whole by a faster path; each case's answer, written
// so that the general path reads it instead (a comment after every start tag of an entity result's
// children), must decode the same, errors and their paths included.
TEST(DecodeQueryPerf, PlainlyWrittenResultsReadAsTheGeneralPathReadsThem) {
  // Declares xsi on the envelope, so the cases can write typed series without a declaration of
  // their own; those with an own prefix declare it on the series.
  const std::string head =
      R"(<e:Envelope xmlns:e="http://schemas.xmlsoap.org/soap/envelope/" xmlns:xsi="http://www.w3.org/2001/XMLSchema-instance"><e:Body><QueryPerfResponse xmlns="urn:vim25"><returnval xsi:type="PerfEntityMetric"><entity type="VirtualMachine">vm-1</entity>)";
  const std::string tail = "</returnval></QueryPerfResponse></e:Body></e:Envelope>";
  const std::string info = "<sampleInfo><timestamp>2026-12-20T11:59:00Z</timestamp><interval>20</interval></sampleInfo>";
  // The general path's form of the same results: a comment after each start tag but the leaves'.
  const auto general = [](std::string results) {
    // A bare value tag is not in the list, because a series and a sample inside it are written
    // alike and a comment there would land in the leaves. An untyped series is still marked
    // through its id. The last entry includes the closing bracket, so it matches where the type is
    // the last attribute.
    for (std::string_view tag : {"<id>", "<sampleInfo>", "\"PerfMetricIntSeries\">"}) {
      // The search goes on one character after the match. The tag just handled begins before that
      // point, so it is not found again, and the inserted comment contains none of the three tags.
      for (std::size_t at = results.find(tag); at != std::string::npos; at = results.find(tag, at + 1)) {
        results.insert(at + tag.size(), "<!---->");
      }
    }
    return results;
  };
  struct Case {
    std::string name;
    std::string results;
    std::string decoded;
  };
  // Errors come after good elements in several cases: value[3] follows two plain series and
  // sampleInfo[2] a plain stamp. The path is right only if elements read by the fast path are
  // counted too. Other cases hold both paths to details of the numbers: -0 gives 0, and
  // -2147483648 is still a counter id.
  const Case cases[] = {
      {"typed series and sample times",
       info + R"(<value xsi:type="PerfMetricIntSeries"><id><counterId>2</counterId><instance></instance></id><value>350</value><value>-1</value></value>)"
              R"(<value xsi:type="PerfMetricIntSeries"><id><counterId>6</counterId><instance>naa.600a098038303053453f463045727a61</instance></id><value>7</value></value>)"
              R"(<value xsi:type="PerfMetricIntSeries"><id><counterId>6</counterId><instance>1</instance></id><value>0</value></value>)",
       "VirtualMachine:vm-1 @1797767940 2/\"\"=350,-1 6/\"naa.600a098038303053453f463045727a61\"=7 6/\"1\"=0\n"},
      {"untyped, no instance, no samples", "<value><id><counterId>3</counterId></id></value>",
       "VirtualMachine:vm-1 3/\"\"=\n"},
      {"the type through a prefix of the series' own",
       R"(<value xmlns:i="http://www.w3.org/2001/XMLSchema-instance" i:type="PerfMetricIntSeries"><id><counterId>4</counterId></id><value>1</value></value>)"
       R"(<value i:type="PerfMetricIntSeries" xmlns:i="http://www.w3.org/2001/XMLSchema-instance"><id><counterId>5</counterId></id></value>)",
       "VirtualMachine:vm-1 4/\"\"=1 5/\"\"=\n"},
      {"a type prefix bound elsewhere is no type",
       R"(<value xmlns:o="urn:other" o:type="PerfMetricSeriesCSV"><id><counterId>4</counterId></id></value>)",
       "VirtualMachine:vm-1 4/\"\"=\n"},
      {"another form of series", R"(<value xsi:type="PerfMetricSeriesCSV"><id><counterId>4</counterId></id><value>1,2</value></value>)",
       "VirtualMachine:vm-1\nskipped PerfMetricSeriesCSV VirtualMachine:vm-1\n"},
      {"the extremes of 64 bits and leading zeros",
       "<value><id><counterId>-2147483648</counterId></id><value>-9223372036854775808</value>"
       "<value>9223372036854775807</value><value>0000000000000000000001</value><value>-0</value></value>",
       "VirtualMachine:vm-1 -2147483648/\"\"=-9223372036854775808,9223372036854775807,1,0\n"},
      {"texts around values and a timestamp's zone",
       "<sampleInfo><timestamp> 2026-12-20T12:59:00+01:00 </timestamp><interval/></sampleInfo>"
       "<value><id><counterId> 8 </counterId><instance>a&amp;b</instance></id><value> 9 </value><value>+3</value></value>",
       "VirtualMachine:vm-1 @1797767940 8/\"a&b\"=9,3\n"},
      {"instance before counter, samples before id",
       "<value><value>1</value><id><instance>x</instance><counterId>9</counterId></id><value>2</value></value>",
       "VirtualMachine:vm-1 9/\"x\"=1,2\n"},
      {"a counter id out of range after plain series",
       "<value><id><counterId>1</counterId></id></value><value><id><counterId>2</counterId></id></value>"
       "<value><id><counterId>2147483648</counterId></id></value>",
       "error: QueryPerfResponse/returnval[1]/value[3]/id/counterId: \"2147483648\" is not a 32-bit integer"},
      {"a sample out of range", "<value><id><counterId>1</counterId></id><value>5</value><value>9223372036854775808</value></value>",
       "error: QueryPerfResponse/returnval[1]/value[1]/value[2]: \"9223372036854775808\" is not a 64-bit integer"},
      {"a sample that is no number", "<value><id><counterId>1</counterId></id><value>5x</value></value>",
       "error: QueryPerfResponse/returnval[1]/value[1]/value[1]: \"5x\" is not a 64-bit integer"},
      {"a timestamp that is none after a plain one", info + "<sampleInfo><timestamp>noon</timestamp><interval>20</interval></sampleInfo>",
       "error: QueryPerfResponse/returnval[1]/sampleInfo[2]/timestamp: \"noon\" is not a date and time"},
      {"a series cut short", "<value><id><counterId>1</counterId></id><value>5</value>",
       "error: QueryPerfResponse/returnval[1]/value[1]: end tag </returnval> does not close <value> at byte 301"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Decoded(head + c.results + tail), c.decoded) << c.name;
    // The comments move what follows them: an error naming a byte is compared as it is.
    if (c.decoded.find(" at byte ") == std::string::npos) {
      EXPECT_EQ(Decoded(head + general(c.results) + tail), c.decoded) << c.name;
    }
  }
}

TEST(DecodeQueryPerf, OtherFormsAreSkippedAndReported) {
  // The comma-separated samples here would fail as integers, so a skipped result or series must be
  // passed over without its values being parsed. In the second result the skipped series stands
  // before the entity element, and its report has to name vm-2 all the same.
  constexpr std::string_view kEnvelope =
      R"(<soapenv:Envelope xmlns:soapenv="http://schemas.xmlsoap.org/soap/envelope/" xmlns:xsi="http://www.w3.org/2001/XMLSchema-instance"><soapenv:Body><QueryPerfResponse xmlns="urn:vim25">)"
      R"(<returnval xsi:type="PerfEntityMetricCSV"><entity type="VirtualMachine">vm-1</entity><sampleInfoCSV>20,2026-12-20T11:59:00Z</sampleInfoCSV><value><id><counterId>2</counterId><instance></instance></id><value>1,2,3</value></value></returnval>)"
      R"(<returnval xsi:type="PerfEntityMetric"><value xsi:type="PerfMetricSeriesCSV"><id><counterId>2</counterId><instance></instance></id><value>1,2</value></value><value xsi:type="PerfMetricIntSeries"><id><counterId>6</counterId><instance>x</instance></id><value>8</value></value><entity type="VirtualMachine">vm-2</entity></returnval>)"
      R"(<returnval xsi:type="PerfEntityMetricCSV"></returnval>)"
      R"(</QueryPerfResponse></soapenv:Body></soapenv:Envelope>)";
  // Skipping one series does not cost the entity its others: vm-2 keeps counter 6. The last result
  // has no entity, which would be an error in a PerfEntityMetric; in a skipped form it is reported
  // with an empty reference, shown as a single colon.
  EXPECT_EQ(Decoded(kEnvelope),
            "VirtualMachine:vm-2 6/\"x\"=8\n"
            "skipped PerfEntityMetricCSV VirtualMachine:vm-1\n"
            "skipped PerfMetricSeriesCSV VirtualMachine:vm-2\n"
            "skipped PerfEntityMetricCSV :\n");
}

TEST(DecodeQueryPerf, ClearErrorsForBadAnswers) {
  const std::string head =
      R"(<soapenv:Envelope xmlns:soapenv="http://schemas.xmlsoap.org/soap/envelope/"><soapenv:Body><QueryPerfResponse xmlns="urn:vim25">)";
  const std::string tail = "</QueryPerfResponse></soapenv:Body></soapenv:Envelope>";
  // Offsets below: head is 127 bytes long, its Body starts at 76 and its QueryPerfResponse at 90.
  ASSERT_EQ(head.size(), 127u);
  // Adds 54 bytes of end tags. With nothing between head and tail the envelope is 181 bytes long,
  // which is the offset expected for content after the root.
  auto wrap = [&](std::string_view results) { return head + std::string(results) + tail; };
  const std::string kSample = "QueryPerfResponse/returnval[1]/value[1]/value[1]";
  // Left open after the id, so that a case adds its samples and the end tags itself. It is 94
  // bytes long: a sample's start tag is at 127 + 94 = 221 and its content at 228, where the
  // element inside a sample is reported. With two digits more the input ends at 230.
  const std::string series =
      R"(<returnval><entity type="VirtualMachine">vm-1</entity><value><id><counterId>2</counterId></id>)";
  struct Case {
    std::string name;
    std::string envelope;
    std::string error;
  };
  // The offset points to where the trouble starts, not to where it was noticed: an unfinished tag,
  // comment or CDATA section is named by its first byte, while input that ends between tags is
  // named by its length. A bad attribute is named by its own position: after the ten bytes of the
  // tag's name and a space, 127 becomes 138.
  const Case cases[] = {
      {"empty", "", "the answer is not XML: no root element at byte 0"},
      {"white space only", " \n", "the answer is not XML: no root element at byte 2"},
      {"garbage", "garbage", "the answer is not XML: text before the root element at byte 0"},
      {"html", "<html><body>Service Unavailable</body></html>", "the answer is not a SOAP envelope: its root element is \"html\""},
      {"doctype", "<!DOCTYPE x><x/>", "the answer is not XML: unexpected markup declaration at byte 0"},
      {"cut short in a sample", wrap(series + "<value>12").substr(0, head.size() + series.size() + 9),
       "QueryPerfResponse/returnval[1]/value[1]/value[1]: unexpected end of input inside <value> at byte 230"},
      {"cut short in a tag", head + "<returnval><ent", "QueryPerfResponse/returnval[1]: unexpected end of input in the tag <ent> at byte 138"},
      {"cut short in an end tag", head + "</QueryPerfResponse",
       "QueryPerfResponse: unexpected end of input in the end tag </QueryPerfResponse> at byte 127"},
      {"cut short after a tag", head, "QueryPerfResponse: unexpected end of input inside <QueryPerfResponse> at byte 127"},
      {"cut short in an attribute", head + "<returnval x=\"1",
       "QueryPerfResponse: unexpected end of input in the tag <returnval> at byte 127"},
      {"end tag mismatch", wrap("<returnval></value>"), "QueryPerfResponse/returnval[1]: end tag </value> does not close <returnval> at byte 138"},
      {"non-numeric sample", wrap(series + "<value>12a</value></value></returnval>"),
       kSample + ": \"12a\" is not a 64-bit integer"},
      {"empty sample", wrap(series + "<value/></value></returnval>"), kSample + ": \"\" is not a 64-bit integer"},
      {"sample out of range", wrap(series + "<value>9223372036854775808</value></value></returnval>"),
       kSample + ": \"9223372036854775808\" is not a 64-bit integer"},
      {"double sign", wrap(series + "<value>+-1</value></value></returnval>"),
       kSample + ": \"+-1\" is not a 64-bit integer"},
      {"long garbage is shortened", wrap(series + "<value>" + std::string(50, 'x') + "</value></value></returnval>"),
       kSample + ": \"" + std::string(40, 'x') + "...\" is not a 64-bit integer"},
      {"counter out of range",
       wrap(R"(<returnval><value><id><counterId>2147483648</counterId></id></value></returnval>)"),
       "QueryPerfResponse/returnval[1]/value[1]/id/counterId: \"2147483648\" is not a 32-bit integer"},
      {"element inside a sample", wrap(series + "<value><b/></value></value></returnval>"),
       kSample + ": unexpected element <b> inside <value> at byte 228"},
      {"series without id", wrap("<returnval><value><value>1</value></value></returnval>"),
       "QueryPerfResponse/returnval[1]/value[1]/id missing"},
      {"id without counter", wrap("<returnval><value><id><instance/></id></value></returnval>"),
       "QueryPerfResponse/returnval[1]/value[1]/id/counterId missing"},
      {"result without entity", wrap("<returnval></returnval>"), "QueryPerfResponse/returnval[1]/entity missing"},
      {"entity without type", wrap("<returnval><entity>vm-1</entity></returnval>"),
       "QueryPerfResponse/returnval[1]/entity: the reference has no type"},
      {"unknown entity reference", wrap("<returnval><entity type=\"a\">&nbsp;</entity></returnval>"),
       "QueryPerfResponse/returnval[1]/entity: unknown entity reference \"&nbsp;\" at byte 155"},
      {"bad character reference", wrap("<returnval><entity type=\"a\">&#0;</entity></returnval>"),
       "QueryPerfResponse/returnval[1]/entity: bad character reference \"&#0;\" at byte 155"},
      {"reference without semicolon", wrap("<returnval><entity type=\"a&amp\">v</entity></returnval>"),
       "QueryPerfResponse/returnval[1]/entity: unterminated reference at byte 153"},
      {"undeclared prefix", wrap("<x:returnval/>"), "QueryPerfResponse: undeclared namespace prefix \"x\" at byte 127"},
      {"undeclared type prefix",
       wrap("<returnval xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\" xsi:type=\"q:T\"/>"),
       "QueryPerfResponse/returnval[1]: undeclared namespace prefix \"q\" at byte 192"},
      {"attribute without value", wrap("<returnval type/>"), "QueryPerfResponse: malformed attribute type in <returnval> at byte 138"},
      {"attributes run together", wrap("<returnval a=\"1\"b=\"2\"/>"),
       "QueryPerfResponse: malformed attribute in <returnval> at byte 143"},
      {"lone angle bracket", wrap("< returnval/>"), "QueryPerfResponse: malformed tag at byte 127"},
      {"unterminated comment", wrap("<!-- x"), "QueryPerfResponse: unterminated comment at byte 127"},
      {"unterminated cdata", wrap("<returnval><entity type=\"a\"><![CDATA[x</entity>"),
       "QueryPerfResponse/returnval[1]/entity: unterminated CDATA section at byte 155"},
      {"another response", head.substr(0, 90) + "<LoginResponse xmlns=\"urn:vim25\"/></soapenv:Body></soapenv:Envelope>",
       "Envelope/Body: \"LoginResponse\" where \"QueryPerfResponse\" was expected"},
      {"body without response", head.substr(0, 90) + "</soapenv:Body></soapenv:Envelope>",
       "Envelope/Body is empty"},
      {"envelope without body", R"(<soapenv:Envelope xmlns:soapenv="http://schemas.xmlsoap.org/soap/envelope/"/>)",
       "Envelope/Body missing"},
      {"cut short after the answer", wrap("").substr(0, head.size() + 35) + "<soapenv:Body/></soapenv:Env",
       "Envelope: unexpected end of input in the end tag </soapenv:Env> at byte 177"},
      {"content after the root", wrap("") + "<x/>",
       "the answer is not XML: unexpected content after the root element at byte 181"},
      {"text after the root", wrap("") + "junk",
       "the answer is not XML: unexpected content after the root element at byte 181"},
  };
  // Decodes directly instead of through Decoded, because the kind and the path are needed besides
  // the message.
  for (const Case& c : cases) {
    Result<PerfAnswer> answer = DecodeQueryPerf(c.envelope);
    ASSERT_FALSE(answer.ok()) << c.name;
    EXPECT_EQ(answer.error().kind(), ErrorKind::kDecode) << c.name;
    EXPECT_EQ(answer.error().message(), c.error) << c.name;
    // The path is stored apart from the message but must also open it. It is empty when the error
    // concerns the document as a whole, and those messages begin with "the answer" instead.
    const std::string& path = answer.error().parts().path;
    EXPECT_TRUE(c.error.starts_with(path.empty() ? "the answer" : path)) << c.name << ": " << path;
  }
}

// A fault in a 200 answer is the call's error, as in every other answer.
TEST(DecodeQueryPerf, FaultInTheBodyIsTheError) {
  // The fault stands where the response would be, yet it must not be reported as an unexpected
  // element: callers tell it apart by its own error kind.
  Result<PerfAnswer> answer = DecodeQueryPerf(
      R"(<soapenv:Envelope xmlns:soapenv="http://schemas.xmlsoap.org/soap/envelope/"><soapenv:Body><soapenv:Fault>)"
      R"(<faultcode>ServerFaultCode</faultcode><faultstring>XML document element count exceeds 500000</faultstring>)"
      R"(</soapenv:Fault></soapenv:Body></soapenv:Envelope>)");
  ASSERT_FALSE(answer.ok());
  EXPECT_EQ(answer.error().kind(), ErrorKind::kSoapFault);
  // The message joins fault code and fault string, and the string is also kept by itself for
  // callers that look at it.
  EXPECT_EQ(answer.error().message(), "ServerFaultCode: XML document element count exceeds 500000");
  EXPECT_EQ(answer.error().parts().fault_string, "XML document element count exceeds 500000");
  // The decoder is given the envelope's text and no HTTP status, so the field stays zero.
  EXPECT_EQ(answer.error().parts().http_status, 0);
}

TEST(DecodeQueryPerf, EveryCutOfAnAnswerIsAnError) {
  // The last byte is the line feed after the envelope; every shorter prefix lacks some end tag.
  for (std::size_t size = 0; size + 1 < kVCenterStyle.size(); ++size) {
    Result<PerfAnswer> answer = DecodeQueryPerf(kVCenterStyle.substr(0, size));
    EXPECT_FALSE(answer.ok()) << size;
  }
}

TEST(DecodeQueryPerf, EveryByteReplacedDecodesOrNamesTheFault) {
  // The two fixtures differ in where prefixes are declared and in the order of a series' parts, so
  // the same replacement meets different markup.
  for (std::string_view fixture : {kVCenterStyle, kSimulatorStyle}) {
    for (std::size_t at = 0; at < fixture.size(); ++at) {
      // The length is given because a view made from the literal alone would end at the zero
      // character, which is to be tried as well.
      for (char replacement : std::string_view("<>&\"/:=x;\0", 11)) {
        std::string mutated(fixture);
        mutated[at] = replacement;
        Result<PerfAnswer> answer = DecodeQueryPerf(mutated);
        // Success is accepted, since many replacements just change a text or a name into another
        // valid one. What is decoded then is not looked at; a failure has to be of the decoding
        // kind, with the path in front of its message.
        if (!answer.ok()) {
          EXPECT_EQ(answer.error().kind(), ErrorKind::kDecode) << at;
          const std::string& path = answer.error().parts().path;
          EXPECT_TRUE(answer.error().message().starts_with(path.empty() ? "the answer" : path)) << at;
        }
      }
    }
  }
}

}  // namespace
}  // namespace vcharvest::vim
