/*
 * Checks how the configuration file gets its name from the program's name and what loading it
 * reports. The loading tests write or leave out a file in a temporary folder, load it through the
 * fixture, and compare the captured error lines with the fields that were still filled in.
 */
#include "app/internal/pass.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "base/log.h"
#include "support/log_capture.h"
#include "support/process.h"

namespace vcharvest::app {
namespace {

// Trailing slashes are dropped before the last element is taken, so "bin//vc///" gives "vc". An
// empty name gives "." and slashes alone give "/". A backslash is an ordinary character, so a
// Windows path stays whole.
TEST(LastElement, OnlyForwardSlashesSeparate) {
  const struct {
    std::string_view argv0;
    std::string element;
  } cases[] = {
      {"vc", "vc"},
      {"vc.exe", "vc.exe"},
      {"./bin/vc", "vc"},
      {"/usr/local/bin/vcharvest", "vcharvest"},
      {"bin/vc/", "vc"},
      {"bin//vc///", "vc"},
      {"C:\\tools\\vc.exe", "C:\\tools\\vc.exe"},
      {"dir/C:\\x", "C:\\x"},
      {"", "."},
      {"/", "/"},
      {"///", "/"},
      {"/vc", "vc"},
      {".", "."},
      {"..", ".."},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(LastElement(c.argv0), c.element) << "argv0 [" << c.argv0 << "]";
    EXPECT_EQ(ConfigurationFileName(c.argv0), c.element + ".json") << "argv0 [" << c.argv0 << "]";
  }
}

// Runs LoadConfiguration with its log kept; the kept lines lose their log prefix.
class LoadConfigurationTest : public ::testing::Test {
 protected:
  // Both members belong to the fixture, which GoogleTest builds anew for each test, so no files or
  // log lines carry over between tests.
  config::Configuration Load(const std::filesystem::path& file) {
    return LoadConfiguration(file.string(), capture_.log());
  }

  std::vector<std::string> ErrorLines() const { return testing::LogLines(capture_.err_text()); }

  testing::TempDir dir_;
  testing::LogCapture capture_;
};

// Loading goes on to the decoding step after the failed open, which adds the second pair of lines,
// and the caller still gets a usable, empty record.
TEST_F(LoadConfigurationTest, MissingFileIsReportedTwiceAndLeavesTheRecordEmpty) {
  std::filesystem::path file = dir_.path() / "vc.json";
  config::Configuration config = Load(file);
  EXPECT_EQ(ErrorLines(), (std::vector<std::string>{"Could not open configuration file",
                                                    "open " + file.string() + ": no such file or directory",
                                                    "Could not decode configuration file", "invalid argument"}));
  EXPECT_TRUE(config.VCenters.empty());
  EXPECT_TRUE(config.InfluxDB.Hostname.empty());
}

TEST_F(LoadConfigurationTest, OpenAndReadFailuresNameTheFileAndTheReason) {
  std::filesystem::path loop = dir_.path() / "loop.json";
  // A link to itself exists but cannot be resolved, so the open fails with a reason other than a
  // missing file.
  std::filesystem::create_symlink(loop, loop);
  std::filesystem::path folder = dir_.path() / "folder.json";
  // A folder can be opened for reading but not read, so the fault appears at the decoding step and
  // there is no line about opening.
  std::filesystem::create_directory(folder);
  const struct {
    std::filesystem::path file;
    std::vector<std::string> lines;
  } cases[] = {
      {loop,
       {"Could not open configuration file", "open " + loop.string() + ": too many levels of symbolic links",
        "Could not decode configuration file", "invalid argument"}},
      {folder, {"Could not decode configuration file", "read " + folder.string() + ": is a directory"}},
  };
  for (const auto& c : cases) {
    // The capture is shared by the rows; without this the second would also see the first one's
    // lines.
    capture_.Clear();
    Load(c.file);
    EXPECT_EQ(ErrorLines(), c.lines) << c.file;
  }
}

// A wrong type costs only its own field: Interval stays 0 while the values after it are read. The
// null entry is removed, so vc1 moves to index 0, though the message names the null's place in the
// file.
TEST_F(LoadConfigurationTest, DecodeFaultIsReportedAndTheRestIsKept) {
  std::filesystem::path file = dir_.Write(
      "vc.json", R"({"Interval":"60","VCenters":[null,{"Hostname":"vc1"}],"InfluxDB":{"Hostname":"http://h"}})");
  config::Configuration config = Load(file);
  EXPECT_EQ(ErrorLines(), (std::vector<std::string>{"Skipped null configuration entry VCenters[0]",
                                                    "Could not decode configuration file",
                                                    "Interval: expected a signed 64-bit integer, got a string"}));
  // Fatal, so that the next line does not index an empty list.
  ASSERT_EQ(config.VCenters.size(), 1u);
  EXPECT_EQ(config.VCenters[0].Hostname, "vc1");
  EXPECT_EQ(config.InfluxDB.Hostname, "http://h");
  EXPECT_EQ(config.Interval, 0);
}

TEST_F(LoadConfigurationTest, EmptyFileReportsTheEndOfInput) {
  Load(dir_.Write("vc.json", ""));
  EXPECT_EQ(ErrorLines(),
            (std::vector<std::string>{"Could not decode configuration file",
                                      "parse error at line 1, column 1: syntax error while parsing "
                                      "value - unexpected end of input; expected '[', '{', or a literal"}));
}

// Reading ends with the first JSON value, so text after it is not a fault.
TEST_F(LoadConfigurationTest, GoodFileLogsNothing) {
  config::Configuration config = Load(dir_.Write("vc.json", R"({"Interval":60} trailing text)"));
  EXPECT_EQ(capture_.err_text(), "");
  EXPECT_EQ(config.Interval, 60);
}

}  // namespace
}  // namespace vcharvest::app
