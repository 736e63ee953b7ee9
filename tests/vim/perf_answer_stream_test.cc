/*
 * Checks that an answer decoded while it arrives in pieces comes out the same as one decoded in a
 * single call, down to the kind, text and path of an error. Whole gives the reference and Streamed
 * the candidate; Outcome turns both into one string, so a single comparison covers success and
 * failure. The envelopes are put together by Entity, Answer and Entities. A stream fills the
 * PerfAnswer it was built with, takes bytes in order through Consume and reports through Finish.
 * One test looks into the answer before Finish, another sends a second envelope through the same
 * stream after Reset.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <string_view>
#include <vector>

#include "vim/perf_answer.h"
#include "vim/perf_answer_stream.h"

namespace vcharvest::vim {
namespace {

// What a decoding gave: the error's text and path, or every part of the answer.
std::string Outcome(const Status& status, const PerfAnswer& answer) {
  // What the answer holds is left out on failure, since a stream may have stored entities before
  // it met the error while the single call need not have.
  if (!status.ok()) {
    return "error " + std::to_string(static_cast<int>(status.error().kind())) + ": " + status.error().message() +
           " [" + status.error().parts().path + "]";
  }
  std::string text;
  // Positions are printed beside the counts, so a stream that got the values right but placed a
  // later run's ranges wrongly would still differ.
  for (const PerfEntityMetric& entity : answer.entities) {
    text += entity.entity.ToString() + " series " + std::to_string(entity.first_series) + "+" +
            std::to_string(entity.series_count) + " times " + std::to_string(entity.first_time) + "+" +
            std::to_string(entity.time_count) + "\n";
  }
  for (const PerfSeries& series : answer.series) {
    text += std::to_string(series.counterId) + "/\"" + series.instance + "\" samples " +
            std::to_string(series.first_sample) + "+" + std::to_string(series.sample_count) + "\n";
  }
  for (std::int64_t sample : answer.samples) text += std::to_string(sample) + ",";
  text += "\n";
  for (std::int64_t time : answer.sample_times) text += std::to_string(time) + ",";
  text += "\n";
  for (const SkippedForm& skipped : answer.skipped) text += skipped.form + " " + skipped.entity.ToString() + "\n";
  return text;
}

std::string Whole(std::string_view envelope) {
  PerfAnswer answer;
  const Status status = DecodeQueryPerf(envelope, answer);
  return Outcome(status, answer);
}

// The envelope handed over in pieces of `piece` bytes, runs decoded from `run_bytes` on.
std::string Streamed(std::string_view envelope, std::size_t piece, std::size_t run_bytes) {
  PerfAnswer answer;
  PerfAnswerStream stream(answer, run_bytes);
  // The size is given before the first byte. It is not required: StartsAfreshAfterAFailedAnswer
  // feeds a stream without it.
  stream.Announced(envelope.size());
  // The last piece may be shorter, as substr stops at the end, and an empty envelope goes straight
  // to Finish. A piece of zero bytes would keep the loop from advancing. Consume is expected to
  // return true for malformed envelopes too; their error comes from Finish.
  for (std::size_t at = 0; at < envelope.size(); at += piece) {
    EXPECT_TRUE(stream.Consume(envelope.substr(at, piece)));
  }
  const Status status = stream.Finish();
  return Outcome(status, answer);
}

// The xsi prefix and the default urn:vim25 are declared up here, so a run that begins at a later
// returnval still depends on them to resolve its element names and its type.
constexpr std::string_view kHead =
    R"(<?xml version="1.0" encoding="UTF-8"?>
<soapenv:Envelope xmlns:soapenv="http://schemas.xmlsoap.org/soap/envelope/" xmlns:xsi="http://www.w3.org/2001/XMLSchema-instance"><soapenv:Body><QueryPerfResponse xmlns="urn:vim25">)";
constexpr std::string_view kTail = "</QueryPerfResponse></soapenv:Body></soapenv:Envelope>\n";

// The number serves as reference, counter id and first sample, so entities that were swapped, lost
// or read twice show in the outcome. The extra markup lands between sampleInfo and the series, as
// a child of the returnval.
std::string Entity(int n, std::string_view inside = "") {
  const std::string id = std::to_string(n);
  return R"(<returnval xsi:type="PerfEntityMetric"><entity type="VirtualMachine">vm-)" + id +
         R"(</entity><sampleInfo><timestamp>2026-12-20T11:59:00Z</timestamp><interval>20</interval></sampleInfo>)" +
         std::string(inside) + R"(<value xsi:type="PerfMetricIntSeries"><id><counterId>)" + id +
         R"(</counterId><instance>a&amp;b</instance></id><value>)" + id + R"(</value><value>-1</value></value></returnval>)";
}

std::string Answer(const std::vector<std::string>& children) {
  std::string envelope(kHead);
  for (const std::string& child : children) envelope += child;
  return envelope + std::string(kTail);
}

std::string Entities(int count) {
  std::vector<std::string> children;
  for (int i = 1; i <= count; ++i) children.push_back(Entity(i) + "\n");
  return Answer(children);
}

// Pieces from one byte to the whole answer, runs from one entity to the default.
void ExpectSameAsWhole(const std::string& envelope, const std::string& name) {
  // The reference is decoded once and compared with twelve streamings, four piece sizes by three
  // run sizes. A run size of 1 makes the earliest decoding possible, and pieces of 7 bytes split
  // tags at changing places.
  const std::string whole = Whole(envelope);
  for (std::size_t piece : {std::size_t{1}, std::size_t{7}, std::size_t{333}, envelope.size()}) {
    for (std::size_t run : {std::size_t{1}, std::size_t{500}, PerfAnswerStream::kRunBytes}) {
      EXPECT_EQ(Streamed(envelope, piece, run), whole) << name << ", pieces of " << piece << ", runs of " << run;
    }
  }
}

TEST(PerfAnswerStream, DecodesAsTheWholeAnswer) {
  // Several cases put the awkward entity after good ones, so that the error arises once earlier
  // entities may already be stored. In the last case the tail is 55 bytes and an entity with its
  // line feed 326, so dropping 700 bytes leaves four entities and the first 7 bytes of the fifth.
  const struct {
    std::string name;
    std::string envelope;
  } kCases[] = {
      {"many entities", Entities(40)},
      {"comments, CDATA and instructions between and inside entities",
       Answer({"<!-- a > b -->", Entity(1, "<!-- </returnval> --><?pi </returnval>?>"), " \n<?x y?>",
               Entity(2, "<![CDATA[</returnval>]]>"), "<!---->", Entity(3)})},
      {"quoted '>' and '/>' in attributes",
       Answer({R"(<returnval a="x>y" b='/>'><entity type="VirtualMachine">vm-1</entity></returnval>)", Entity(2)})},
      {"an empty entity result", Answer({Entity(1), "<returnval/>", Entity(2)})},
      {"another form", Answer({Entity(1), R"(<returnval xsi:type="PerfEntityMetricCSV"><entity type="HostSystem">host-1</entity></returnval>)",
                               Entity(2)})},
      {"a child of another name", Answer({Entity(1), "<other><returnval/></other>", Entity(2), Entity(3)})},
      {"a declaration on an entity result",
       Answer({Entity(1), R"(<returnval xmlns="urn:other"><entity/></returnval>)", Entity(2)})},
      {"no entities", Answer({})},
      {"a fault in the body",
       std::string(R"(<soapenv:Envelope xmlns:soapenv="http://schemas.xmlsoap.org/soap/envelope/"><soapenv:Body><soapenv:Fault><faultcode>ServerFaultCode</faultcode><faultstring>no</faultstring></soapenv:Fault></soapenv:Body></soapenv:Envelope>)")},
      {"another response", std::string(R"(<soapenv:Envelope xmlns:soapenv="http://schemas.xmlsoap.org/soap/envelope/"><soapenv:Body><LoginResponse xmlns="urn:vim25"><returnval/></LoginResponse></soapenv:Body></soapenv:Envelope>)")},
      {"a document type declaration", "<!DOCTYPE x>" + Entities(3)},
      {"a bad number in a later entity", Answer({Entity(1), Entity(2), Entity(3, "<value>x</value>"), Entity(4)})},
      {"a missing entity in a later one",
       Answer({Entity(1), Entity(2), R"(<returnval xsi:type="PerfEntityMetric"></returnval>)", Entity(4)})},
      {"mismatched end tag in a later entity", Answer({Entity(1), Entity(2), "<returnval><entity></returnval>", Entity(4)})},
      {"text after the response", Entities(5) + "junk"},
      {"cut inside a later entity", Entities(6).substr(0, Entities(6).size() - 700)},
  };
  for (const auto& c : kCases) ExpectSameAsWhole(c.envelope, c.name);
}

// The split must never differ from the decoder over the whole answer: every cut, and every byte replaced by
// each of the characters markup turns on, gives the same answer or the same error, at the same place.
TEST(PerfAnswerStream, EveryCutAndReplacedByteAsTheWholeAnswer) {
  // Kept to three entities because both loops decode the envelope anew for each position, which
  // makes the work grow with the square of its length.
  const std::string envelope = Answer({"<!-- c -->", Entity(1, "<![CDATA[x]]>"), Entity(2), "\n", Entity(3)});
  for (std::size_t cut = 0; cut <= envelope.size(); ++cut) {
    const std::string part = envelope.substr(0, cut);
    ASSERT_EQ(Streamed(part, 5, 1), Whole(part)) << "cut at " << cut;
  }
  for (std::size_t at = 0; at < envelope.size(); ++at) {
    // A replacement equal to the byte already there just repeats the unchanged envelope.
    for (char replacement : std::string_view("<>/\"'!?-x ")) {
      std::string changed = envelope;
      changed[at] = replacement;
      ASSERT_EQ(Streamed(changed, 3, 1), Whole(changed)) << "byte " << at << " as " << replacement;
    }
  }
}

// The point of the stream: entity results are decoded while later ones are still to come, and an answer
// the split cannot follow is still decoded whole at its end.
TEST(PerfAnswerStream, DecodesEntityResultsAsTheyArrive) {
  const struct {
    std::string name;
    std::string envelope;
    // The entity results decoded before the last tenth of the answer arrived.
    std::size_t least;
    // Nine tenths of the 40 entities' envelope hold 36 complete ones, which is the upper bound;
    // the lower one allows for results still held back for the next run.
    std::size_t most;
    std::size_t piece = 100;
  } kCases[] = {
      {"plain entity results", Entities(40), 33, 36},
      // A piece that ends many entity results: the run goes up to the last of them, not the first.
      {"one piece of many entity results", Entities(40), 33, 36, std::string::npos},
      {"an unterminated comment in the first", Answer({Entity(1, "<!-- "), Entity(2), Entity(3)}), 0, 0},
  };
  for (const auto& c : kCases) {
    PerfAnswer answer;
    // An entity takes about 326 bytes, so a run of 500 bytes needs more than one of them.
    PerfAnswerStream stream(answer, 500);
    const std::string_view envelope(c.envelope);
    const std::size_t early = envelope.size() * 9 / 10;
    // With a piece of npos, min picks the whole early part, and adding npos to zero ends the loop
    // after one pass. The pieces stop exactly at the early mark, so the counts below do not depend
    // on the piece size.
    for (std::size_t at = 0; at < early; at += c.piece) {
      EXPECT_TRUE(stream.Consume(envelope.substr(at, std::min(c.piece, early - at))));
    }
    EXPECT_GE(answer.entities.size(), c.least) << c.name;
    EXPECT_LE(answer.entities.size(), c.most) << c.name;
    EXPECT_TRUE(stream.Consume(envelope.substr(early)));
    const Status status = stream.Finish();
    EXPECT_EQ(Outcome(status, answer), Whole(c.envelope)) << c.name;
  }
}

TEST(PerfAnswerStream, StartsAfreshAfterAFailedAnswer) {
  PerfAnswer answer;
  PerfAnswerStream stream(answer, 1);
  const std::string bad = Answer({Entity(1), Entity(2, "<value>x</value>")});
  // The first entity is good and the second is not, so the failure can leave something behind in
  // both the stream and the answer.
  EXPECT_TRUE(stream.Consume(bad));
  EXPECT_FALSE(stream.Finish().ok());
  const std::string good = Entities(3);
  // The stream keeps writing to the same answer, so Reset has to make way for the new envelope
  // there as well: the outcome must show three entities and no trace of the failed two.
  stream.Reset();
  for (std::size_t at = 0; at < good.size(); at += 100) EXPECT_TRUE(stream.Consume(std::string_view(good).substr(at, 100)));
  const Status status = stream.Finish();
  EXPECT_EQ(Outcome(status, answer), Whole(good));
}

}  // namespace
}  // namespace vcharvest::vim
