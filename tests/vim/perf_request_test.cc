/*
 * Checks how performance queries become QueryPerf SOAP text: time formatting, escaping, refusals
 * and the count of elements sent. The tests build on each other: FormatDateTime is held to literal
 * texts first and then serves to compute expected requests, and BuildQueryPerf, held to literal
 * XML, then serves as the reference for WriteQueryPerfDocument and QuerySpecElements. Envelope
 * joins the two forms, since a written document must equal the envelope of the built request. A
 * result's ok state is asserted before its value or error is read.
 */
#include "vim/perf_request.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "vim/internal/soap.h"

namespace vcharvest::vim {
namespace {

constexpr std::int64_t kEnd = 1797767999400000000;    // 2026-12-20T11:59:59.4Z
constexpr std::int64_t kStart = 1797767939400000000;  // sixty seconds earlier

TEST(FormatDateTime, UtcWithNanosecondFraction) {
  struct Case {
    std::int64_t unix_nanos;
    std::string text;
  };
  // The fraction is nine digits and counts forward from the whole second, so negative times must
  // round down: -1 is second -1 plus 999999999 ns, giving 23:59:59.999999999 of the day before.
  // Division that truncates toward zero would break that row and the INT64_MIN one.
  const Case cases[] = {
      {kEnd, "2026-12-20T11:59:59.400000000Z"},      {0, "1970-01-01T00:00:00.000000000Z"},
      {-1, "1969-12-31T23:59:59.999999999Z"},        {951782400000000001, "2000-02-29T00:00:00.000000001Z"},
      {INT64_MAX, "2262-04-11T23:47:16.854775807Z"}, {INT64_MIN, "1677-09-21T00:12:43.145224192Z"},
  };
  for (const Case& c : cases) EXPECT_EQ(FormatDateTime(c.unix_nanos), c.text) << c.unix_nanos;
}

TEST(BuildQueryPerf, TwoEntitiesOneWithoutMetricIds) {
  // An empty instance must still be sent as an empty element, "*" goes out unchanged, and the
  // third needs escaping. The second spec has no ids at all.
  const std::vector<PerfMetricId> ids = {{2, ""}, {6, "*"}, {7, "a&b<c>"}};
  const std::vector<PerfQuerySpec> specs = {
      {{"VirtualMachine", "vm-1"}, kStart, kEnd, ids, 20},
      {{"Host\"System", "h<&>'1"}, kStart, kEnd, {}, 20},
  };
  Result<std::string> request = BuildQueryPerf({"PerformanceManager", "perfmgr"}, specs);
  ASSERT_TRUE(request.ok()) << request.error().message();
  // The whole text is compared, so element order counts too. A spec without ids gets no metricId
  // element, not an empty one. The quote in the type attribute becomes &quot;, while the
  // apostrophe in the entity's text stays as it is.
  EXPECT_EQ(*request,
            "<QueryPerf xmlns=\"urn:vim25\"><_this type=\"PerformanceManager\">perfmgr</_this>"
            "<querySpec><entity type=\"VirtualMachine\">vm-1</entity>"
            "<startTime>2026-12-20T11:58:59.400000000Z</startTime><endTime>2026-12-20T11:59:59.400000000Z</endTime>"
            "<metricId><counterId>2</counterId><instance></instance></metricId>"
            "<metricId><counterId>6</counterId><instance>*</instance></metricId>"
            "<metricId><counterId>7</counterId><instance>a&amp;b&lt;c&gt;</instance></metricId>"
            "<intervalId>20</intervalId></querySpec>"
            "<querySpec><entity type=\"Host&quot;System\">h&lt;&amp;&gt;'1</entity>"
            "<startTime>2026-12-20T11:58:59.400000000Z</startTime><endTime>2026-12-20T11:59:59.400000000Z</endTime>"
            "<intervalId>20</intervalId></querySpec></QueryPerf>");
}

TEST(BuildQueryPerf, EachSpecCarriesItsOwnRangeAmongRangesThatRepeat) {
  // Ranges that recur, alternate and appear three at a time, the first at the epoch itself: each spec's own
  // instants, never a neighbour's.
  const std::int64_t second = 1000000000;
  // A writer that reuses the text of an earlier instant would fail here if it took 0 to mean
  // "nothing formatted yet", or if it compared only with the first or the last range.
  const std::int64_t starts[] = {0, kStart, kStart, 0, kStart - second, kStart, 0, kStart - 2 * second, kStart};
  std::vector<PerfQuerySpec> specs;
  // With a fixed width of sixty seconds the end changes whenever the start does, so a stale end
  // shows up as well as a stale start.
  for (std::int64_t start : starts) specs.push_back({{"VirtualMachine", "vm-1"}, start, start + 60 * second, {}, 20});
  Result<std::string> request = BuildQueryPerf({"PerformanceManager", "pm"}, specs);
  ASSERT_TRUE(request.ok()) << request.error().message();
  std::string expected = "<QueryPerf xmlns=\"urn:vim25\"><_this type=\"PerformanceManager\">pm</_this>";
  for (std::int64_t start : starts) {
    expected += "<querySpec><entity type=\"VirtualMachine\">vm-1</entity><startTime>" + FormatDateTime(start) +
                "</startTime><endTime>" + FormatDateTime(start + 60 * second) +
                "</endTime><intervalId>20</intervalId></querySpec>";
  }
  EXPECT_EQ(*request, expected + "</QueryPerf>");
}

TEST(BuildQueryPerf, NoSpecsAndLineEnds) {
  // An XML parser turns a raw carriage return into a line feed, and raw tabs and line feeds in an
  // attribute into spaces. Only character references bring these values through unchanged.
  const std::vector<PerfMetricId> ids = {{3, "a\r\nb\tc"}};
  const std::vector<PerfQuerySpec> specs = {{{"Virtual\tMachine\n", "v\r"}, 0, 0, ids, 20}};
  // An empty list is no error: the request holds just _this.
  Result<std::string> empty = BuildQueryPerf({"PerformanceManager", "pm"}, {});
  ASSERT_TRUE(empty.ok());
  EXPECT_EQ(*empty, "<QueryPerf xmlns=\"urn:vim25\"><_this type=\"PerformanceManager\">pm</_this></QueryPerf>");
  Result<std::string> request = BuildQueryPerf({"PerformanceManager", "pm"}, specs);
  ASSERT_TRUE(request.ok());
  EXPECT_NE(request->find("<entity type=\"Virtual&#9;Machine&#10;\">v&#13;</entity>"), std::string::npos) << *request;
  EXPECT_NE(request->find("<instance>a&#13;&#10;b&#9;c</instance>"), std::string::npos) << *request;
}

TEST(BuildQueryPerf, RefusesWhatXmlCannotCarryNamingWhereNotWhat) {
  struct Case {
    MoRef perfManager;
    PerfQuerySpec spec;
    std::vector<PerfMetricId> ids;
    std::string error;
  };
  // Each row has one bad value, and the message names its place without quoting it. A metric is
  // named by its counter id, not its position: the bad one in the third row is second in the list
  // but reported as counter 9. The last row's lone byte E9 opens a multi-byte sequence that never
  // continues.
  Case cases[] = {
      {{"PerformanceManager", "p\x01"},
       {{"VirtualMachine", "vm-1"}, 0, 0, {}, 20},
       {},
       "QueryPerf request: the value of _this holds a character that XML 1.0 cannot carry"},
      {{"PerformanceManager", "pm"},
       {{"Virtual\x1FMachine", "vm-1"}, 0, 0, {}, 20},
       {},
       "QueryPerf request: querySpec[2]: the type of entity holds a character that XML 1.0 cannot carry"},
      {{"PerformanceManager", "pm"},
       {{"VirtualMachine", "vm-1"}, 0, 0, {}, 20},
       {{2, "ok"}, {9, "x\x0By"}},
       "QueryPerf request: querySpec[2]: counter 9: the instance holds a character that XML 1.0 cannot carry"},
      {{"PerformanceManager", "pm"},
       {{"VirtualMachine", "vm-1"}, 0, 0, {}, 20},
       {{2, "caf\xE9"}},
       "QueryPerf request: querySpec[2]: counter 2: the instance is not valid UTF-8"},
  };
  for (Case& c : cases) {
    // The ids must be attached before the next line copies c.spec into the vector.
    c.spec.metricId = c.ids;
    // A valid spec goes first, so the bad one is querySpec[2]: positions in messages count from 1.
    const std::vector<PerfQuerySpec> specs = {{{"HostSystem", "host-1"}, 0, 0, {}, 20}, c.spec};
    Result<std::string> request = BuildQueryPerf(c.perfManager, specs);
    ASSERT_FALSE(request.ok()) << c.error;
    EXPECT_EQ(request.error().kind(), ErrorKind::kInvalid);
    EXPECT_EQ(request.error().message(), c.error);
  }
}

// One buffer kept from request to request, as a query thread keeps it: each document is the envelope of
// the request BuildQueryPerf gives, whatever the buffer held before, and a refused request leaves no document.
TEST(WriteQueryPerfDocument, EachRequestEnvelopedInTheBufferOfTheLast) {
  std::vector<PerfMetricId> many;
  // Every third instance is empty, so both forms of the element recur through a long document.
  for (int i = 0; i < 400; ++i) many.push_back({i * 7919, i % 3 == 0 ? "" : "vmnic" + std::to_string(i)});
  const std::vector<PerfMetricId> escaped = {{3, "a\r\nb&c<d>\"e'"}};
  const std::vector<PerfMetricId> refused = {{9, "x\x0By"}};
  std::vector<PerfQuerySpec> large;
  for (int i = 0; i < 50; ++i) large.push_back({{"VirtualMachine", "vm-" + std::to_string(i)}, kStart, kEnd, many, 20});
  // Order matters: short requests follow the large one, so any tail left in the buffer would show.
  // The refused request fails only in its second spec, after a sound one, and the large request
  // then follows the refusal.
  const std::vector<std::vector<PerfQuerySpec>> requests = {
      large,
      {{{"HostSystem", "host-1"}, kStart, kEnd, {}, 300}},
      {},
      {{{"Virtual\"Machine", "v&<1>"}, -1, INT64_MAX, escaped, 20}},
      {{{"HostSystem", "host-1"}, kStart, kEnd, {}, 20}, {{"VirtualMachine", "vm-1"}, kStart, kEnd, refused, 20}},
      large,
      {{{"VirtualMachine", "vm-2"}, kStart, kEnd, escaped, 20}},
  };
  std::string document = "left over from before";
  for (std::size_t i = 0; i < requests.size(); ++i) {
    const MoRef perfManager{"PerformanceManager", "perfmgr"};
    Result<std::string> request = BuildQueryPerf(perfManager, requests[i]);
    const Status written = WriteQueryPerfDocument(perfManager, requests[i], document);
    // Both calls must agree on success before either the request or the error is read below.
    ASSERT_EQ(written.ok(), request.ok()) << "request " << i;
    if (request.ok()) {
      EXPECT_EQ(document, Envelope(*request)) << "request " << i;
    } else {
      EXPECT_EQ(written.error().kind(), request.error().kind()) << "request " << i;
      EXPECT_EQ(written.error().message(), request.error().message()) << "request " << i;
      // After a refusal the buffer is empty, holding neither the previous document nor the part
      // before the bad value.
      EXPECT_EQ(document, "") << "request " << i;
    }
  }
}

// Every start tag of the document sent, as a vCenter counts them for its element limit.
std::size_t StartTags(std::string_view document) {
  std::size_t count = 0;
  // Searching for "<" is enough because values are escaped: a raw one can only open markup.
  for (std::size_t at = document.find('<'); at != std::string_view::npos; at = document.find('<', at + 1)) {
    // A "<" at the very end is treated like an end tag, which avoids reading past the view and
    // leaves it uncounted.
    const char next = at + 1 < document.size() ? document[at + 1] : '/';
    if (next != '/' && next != '?' && next != '!') ++count;
  }
  return count;
}

TEST(QuerySpecElements, CountsEveryStartTagOfTheDocumentSent) {
  const std::vector<PerfMetricId> none;
  const std::vector<PerfMetricId> one = {{2, "<instance>"}};
  const std::vector<PerfMetricId> three = {{2, ""}, {6, "*"}, {7, "a<b>"}};
  // The empty request tests the frame constant by itself. A spec costs five elements plus three
  // for each metric id, so the last request adds 8 + 14 = 22 to the frame. Values such as "<vm-1>"
  // would raise the count if they went out unescaped.
  const std::vector<std::vector<PerfQuerySpec>> requests = {
      {},
      {{{"VirtualMachine", "<vm-1>"}, kStart, kEnd, none, 20}},
      {{{"VirtualMachine", "vm-1"}, kStart, kEnd, one, 20}, {{"HostSystem", "host-2"}, kStart, kEnd, three, 20}},
  };
  for (const std::vector<PerfQuerySpec>& specs : requests) {
    Result<std::string> request = BuildQueryPerf({"PerformanceManager", "perfmgr"}, specs);
    ASSERT_TRUE(request.ok()) << request.error().message();
    std::size_t elements = kQueryPerfFrameElements;
    for (const PerfQuerySpec& spec : specs) elements += QuerySpecElements(spec);
    EXPECT_EQ(elements, StartTags(Envelope(*request))) << *request;
  }
}

}  // namespace
}  // namespace vcharvest::vim
