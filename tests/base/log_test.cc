/*
 * Checks the log from the line writer down to the sinks that receive its text. Log formats a line
 * and hands it to a sink; LogRecorder keeps what arrives by stream, HeldLog stores pieces until
 * they are released to another sink, and MaskingSink rewrites secrets before passing text on. A
 * line's prefix is 20 bytes long, so substr(20) in these tests is the text after it.
 */
#include "base/log.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <thread>
#include <vector>

#include "base/error.h"
#include "support/log_capture.h"
#include "support/process.h"

namespace vcharvest {
namespace {

using testing::LogRecorder;

TEST(LogWriter, PrefixJoinsOperandsWithOneSpaceAndEndsWithOneLineFeed) {
  LogRecorder recorder;
  Log log(recorder, true);
  // The operand ends in a space and Println adds one between operands, which is why two spaces are
  // expected before "bad".
  log.out.Println("Error: ", Error(ErrorKind::kDecode, "bad"));
  // The literal brings its own line feed and Println adds another, so this call yields a line and
  // an empty line.
  log.out.Println("Successfully connected to Influx\n");
  log.err.Println("count", 42);
  EXPECT_EQ(recorder.failure().substr(20), "count 42\n");
  const std::string& out = recorder.both();
  std::vector<std::string> lines;
  std::size_t start = 0;
  // Splitting by hand keeps the empty line at index 2, which carries no prefix and is therefore
  // left out of the prefix loop.
  for (std::size_t nl = out.find('\n'); nl != std::string::npos; nl = out.find('\n', start)) {
    lines.push_back(out.substr(start, nl - start));
    start = nl + 1;
  }
  ASSERT_EQ(lines.size(), 4u);
  for (std::size_t i : {0u, 1u, 3u}) {
    ASSERT_TRUE(testing::HasLogPrefix(lines[i])) << lines[i];
    // The date takes ten characters, as in 2023/11/04, so the first space sits at index 10.
    EXPECT_EQ(lines[i].find(' ', 0), 10u);
  }
  EXPECT_EQ(lines[0].substr(20), "Error:  bad");
  EXPECT_EQ(lines[1].substr(20), "Successfully connected to Influx");
  EXPECT_EQ(lines[2], "");
  EXPECT_EQ(lines[3].substr(20), "count 42");
}

// A peer's text cannot end a line or forge one; the program's own literals are written as they stand.
TEST(LogWriter, EscapesControlCharactersInEverythingButLiterals) {
  LogRecorder recorder;
  Log log(recorder, true);
  const std::string forged = "no perfs\n2026/12/20 00:00:00 sent data to Influxdb";
  log.err.Println("Error: ", Error(ErrorKind::kDecode, forged));
  // The string and the string_view count as foreign text and have their control bytes escaped; the
  // last operand is a plain literal, so its tab is written as it is.
  log.err.Println("host", std::string("vc\r1"), std::string_view("\x1b[2J"), "tab\there");
  log.out.Println("Successfully connected to Influx\n");
  EXPECT_EQ(testing::LogLines(recorder.failure()),
            (std::vector<std::string>{"Error:  no perfs\\n2026/12/20 00:00:00 sent data to Influxdb",
                                      "host vc\\r1 \\x1b[2J tab\there"}));
  EXPECT_EQ(recorder.progress().substr(20), "Successfully connected to Influx\n\n");
}

// What several threads write is kept whole and handed on in the order written, each piece to its stream.
TEST(HeldLog, ReleasesItsPiecesInOrderToTheirStreams) {
  HeldLog held;
  Log log(held, true);
  log.out.Println("one");
  log.err.Println("two");
  // Raw writes no prefix, so "three" must follow directly on the line feed that ends "two".
  log.out.Raw("three\n");
  LogRecorder recorder;
  held.Release(recorder);
  EXPECT_EQ(testing::Lines(recorder.both()).size(), 3u);
  EXPECT_EQ(recorder.both().substr(20, 4), "one\n");
  EXPECT_EQ(recorder.failure().substr(20), "two\n");
  EXPECT_TRUE(recorder.both().ends_with("two\nthree\n")) << recorder.both();
  held.Release(recorder);  // nothing twice
  EXPECT_EQ(testing::Lines(recorder.both()).size(), 3u);

  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&held, t] {
      for (int i = 0; i < 500; ++i) held.Write(LogStream::kProgress, "t" + std::to_string(t) + "\n");
    });
  }
  // The threads must be done before the release, or pieces written later would be absent from the
  // counts.
  for (std::thread& thread : threads) thread.join();
  recorder.Clear();
  held.Release(recorder);
  // The order between threads is not fixed, so whole lines are counted instead: a torn or lost
  // piece would change one of the four totals of 500.
  std::map<std::string, int> counts;
  for (const std::string& line : testing::Lines(recorder.progress())) ++counts[line];
  EXPECT_EQ(counts, (std::map<std::string, int>{{"t0", 500}, {"t1", 500}, {"t2", 500}, {"t3", 500}}));
}

TEST(MaskingSink, ReplacesEverySecretTheLongestFirst) {
  struct Case {
    const char* name;
    std::vector<std::string> secrets;
    std::string text;
    std::string masked;
  };
  // The sink sees text that is already escaped, so a secret must also be found in its escaped
  // forms. Order matters too: masking "adm" before "admin-pw" would turn the latter into
  // "xxxxxin-pw" and show its end. Before a "..." mark the beginning of a secret counts as well,
  // from three bytes on: "zabcd..." ends in four bytes of "abcdef", so only the "z" stays.
  const Case cases[] = {
      {"none", {}, "user pass", "user pass"},
      {"each occurrence", {"s3cret"}, "s3cret and s3crets", "xxxxx and xxxxxs"},
      {"the longer of two that overlap", {"adm", "admin-pw"}, "admin-pw adm", "xxxxx xxxxx"},
      {"a secret that holds another", {"abc", "xabcx"}, "xabcx abc", "xxxxx xxxxx"},
      {"adjacent", {"abc"}, "abcabc", "xxxxxxxxxx"},
      {"as a log line escapes it", {"p\tw\nd"}, "Error: p\\tw\\nd", "Error: xxxxx"},
      {"shorter than three bytes: left alone", {"pw", ""}, "pw is pw", "pw is pw"},
      {"bytes that are not UTF-8", {"\xff\xfe\xfd"}, "a\xff\xfe\xfd" "b", "axxxxxb"},
      {"as a quoted value escapes it", {"pw\"d\\x"}, "\"pw\\\"d\\\\x\" is not", "\"xxxxx\" is not"},
      // A text cut short keeps no start of a secret before the mark.
      {"the start of a secret at a cut", {"s3cret"}, "body s3c... (10 bytes)", "body xxxxx... (10 bytes)"},
      {"the longest start at a cut", {"abcdef", "cdxy"}, "zabcd...", "zxxxxx..."},
      {"a start inside a quoted cut", {"s3cret"}, "\"aaaa s3cr...\" is not", "\"aaaa xxxxx...\" is not"},
      {"a start of two bytes at a cut is left", {"s3cret"}, "body s3... (10 bytes)", "body s3... (10 bytes)"},
      {"a whole secret at a cut", {"s3cret"}, "s3cret...", "xxxxx..."},
      {"a start of a secret not at a cut is left", {"s3cret"}, "s3c and s3cr", "s3c and s3cr"},
      {"every cut", {"s3cret"}, "s3c... s3cre...", "xxxxx... xxxxx..."},
  };
  for (const Case& c : cases) {
    LogRecorder recorder;
    MaskingSink sink(recorder);
    sink.Mask(c.secrets);
    sink.Write(LogStream::kFailure, c.text);
    EXPECT_EQ(recorder.failure(), c.masked) << c.name;
  }
}

TEST(MaskingSink, TakesTheNewSecretsInPlaceOfTheOld) {
  LogRecorder recorder;
  MaskingSink sink(recorder);
  sink.Write(LogStream::kProgress, "first 1 ");
  sink.Mask({"first"});
  sink.Write(LogStream::kProgress, "first 2 ");
  // Mask replaces the whole set, so "first" passes unchanged from here on. Text that has already
  // been written is not touched.
  sink.Mask({"second"});
  sink.Write(LogStream::kProgress, "first second");
  EXPECT_EQ(recorder.progress(), "first 1 xxxxx 2 first xxxxx");
}

TEST(LogPrefix, IsTheDateAndTimeWithLeadingZeros) {
  std::tm time{};
  // std::tm counts years from 1900 and months from zero, so month 10 must print as 11.
  time.tm_year = 2023 - 1900;
  time.tm_mon = 10;
  time.tm_mday = 4;
  time.tm_hour = 2;
  time.tm_min = 3;
  time.tm_sec = 9;
  EXPECT_EQ(LogPrefix(time), "2023/11/04 02:03:09 ");
  time.tm_mon = 11;
  time.tm_mday = 31;
  time.tm_hour = 23;
  time.tm_min = 59;
  time.tm_sec = 60;  // a leap second
  EXPECT_EQ(LogPrefix(time), "2023/12/31 23:59:60 ");
}

}  // namespace
}  // namespace vcharvest
