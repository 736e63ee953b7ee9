#include "base/log.h"

#include <gtest/gtest.h>


#include "base/error.h"
#include "support/process.h"

namespace vcharvest {
namespace {

TEST(LogWriter, PrefixJoinsOperandsWithOneSpaceAndEndsWithOneLineFeed) {
  LogRecorder recorder;
  Log log(recorder, true);
  log.out.Println("Error: ", Error(ErrorKind::kDecode, "bad"));
  log.out.Println("Successfully connected to Influx\n");
  log.err.Println("count", 42);
  EXPECT_EQ(recorder.failure().substr(20), "count 42\n");
  const std::string& out = recorder.both();
  std::vector<std::string> lines;
  std::size_t start = 0;
  for (std::size_t nl = out.find('\n'); nl != std::string::npos; nl = out.find('\n', start)) {
    lines.push_back(out.substr(start, nl - start));
    start = nl + 1;
  }
  ASSERT_EQ(lines.size(), 4u);
  for (std::size_t i : {0u, 1u, 3u}) {
    ASSERT_TRUE(testing::HasLogPrefix(lines[i])) << lines[i];
    EXPECT_EQ(lines[i].find(' ', 0), 10u);
  }
  EXPECT_EQ(lines[0].substr(20), "Error:  bad");
  EXPECT_EQ(lines[1].substr(20), "Successfully connected to Influx");
  EXPECT_EQ(lines[2], "");
  EXPECT_EQ(lines[3].substr(20), "count 42");
}

TEST(LogPrefix, IsLocalDateAndTime) {
  setenv("TZ", "UTC", 1);
  tzset();
  EXPECT_EQ(LogPrefix(1700000000), "2023/11/14 22:13:20 ");
}

}  // namespace
}  // namespace vcharvest
