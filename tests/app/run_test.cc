// The built collector run in a temporary working folder.
#include <gtest/gtest.h>

#include <cstdlib>
#include <regex>
#include <string>
#include <vector>

#include "app/run.h"
#include "base/error.h"
#include "support/process.h"

namespace vcharvest {
namespace {

using testing::CollectorBinary;
using testing::Lines;
using testing::ProcessResult;
using testing::TempDir;
using testing::WithoutLogPrefix;

// Written out again here rather than taken from the program, so a change to the usage text has to
// be made on purpose in both places.
std::string Usage(const std::string& argv0) {
  return "Usage of " + argv0 +
         ":\n"
         "  -config file\n    \tRead the configuration from file instead of the one named after the program\n"
         "  -debug\n    \tDebug mode (default true)\n"
         "  -version\n    \tPrint the version and exit\n";
}

// The project version that CMakeLists.txt declares.
std::string ProjectVersion() {
  std::smatch match;
  std::string cmake = testing::ReadFile(testing::SourceDir() / "CMakeLists.txt");
  // The match points into the text read above, so the version is copied out before that text goes
  // away. An empty result means the declaration was not found, which the version test checks
  // first.
  return std::regex_search(cmake, match, std::regex(R"(project\(vcharvest VERSION ([0-9.]+))")) ? match[1].str() : "";
}

std::vector<std::string> LogLines(const std::string& text) {
  std::vector<std::string> lines;
  // An empty line follows a message that ends in its own line feed; it carries no prefix.
  for (const std::string& line : Lines(text)) lines.push_back(line.empty() ? line : WithoutLogPrefix(line));
  return lines;
}

// Shows the arguments in failure messages, with brackets so that their borders are clear.
std::string Row(const std::vector<std::string>& arguments) {
  std::string row;
  for (const std::string& a : arguments) row += "[" + a + "]";
  return row;
}

class CollectorRun : public ::testing::Test {
 protected:
  // The working folder is the temporary one, so a configuration name without a folder is looked up
  // there and not where the tests were started. The argument zero passed here changes only the
  // name the program sees, not the binary that runs.
  ProcessResult Run(const std::vector<std::string>& arguments, const std::string& argv0 = "vcharvest") {
    testing::ProcessOptions options;
    options.working_dir = dir_.path();
    options.argv0 = argv0;
    return testing::RunProcess(CollectorBinary(), arguments, options);
  }

  TempDir dir_;
};

// A missing file does not end the run: it goes on with empty settings, reports what follows from
// them and still exits with 0.
TEST_F(CollectorRun, MissingConfigurationRunsAnEmptyPass) {
  ProcessResult run = Run({});
  EXPECT_EQ(run.exit_status, 0);
  EXPECT_EQ(LogLines(run.out), std::vector<std::string>{"Starting : vcharvest"});
  std::vector<std::string> err = LogLines(run.err);
  // The exact count shows that nothing else was reported, and being fatal it guards the indexing
  // below.
  ASSERT_EQ(err.size(), 6u) << run.err;
  EXPECT_EQ(err[0], "Could not open configuration file");
  EXPECT_EQ(err[1], "open vcharvest.json: no such file or directory");
  EXPECT_EQ(err[2], "Could not decode configuration file");
  EXPECT_EQ(err[3], "invalid argument");
  EXPECT_EQ(err[4], "Could not connect to InfluxDB");
  // The scheme between the colon and the comma is empty because the address is empty.
  EXPECT_EQ(err[5], "Unsupported protocol scheme: , your address must start with http:// or https://");
}

TEST_F(CollectorRun, HelpPrintsTheUsageAndReadsNothing) {
  // This is the file that the name "./bin/vc" leads to. Reading it would add a decoding fault to
  // the error stream, which is compared in full below.
  dir_.Write("vc.json", "not JSON");
  for (std::vector<std::string> arguments :
       std::vector<std::vector<std::string>>{{"-help"}, {"-h"}, {"--help"}, {"--h"}, {"-debug=false", "-help"}}) {
    ProcessResult run = Run(arguments, "./bin/vc");
    // Help ends with the same status 2 as a refused line and also prints to the error stream.
    EXPECT_EQ(run.exit_status, 2) << Row(arguments);
    EXPECT_EQ(run.out, "") << Row(arguments);
    EXPECT_EQ(run.err, Usage("./bin/vc")) << Row(arguments);
  }
}

TEST_F(CollectorRun, RefusedLinesPrintTheReasonAndTheUsage) {
  const struct {
    std::vector<std::string> arguments;
    std::string reason;
  } cases[] = {
      {{"-x"}, "flag provided but not defined: -x"},
      {{"--verbose=1"}, "flag provided but not defined: -verbose"},
      {{"-debug", "-nope"}, "flag provided but not defined: -nope"},
      {{"---debug"}, "bad flag syntax: ---debug"},
      {{"-=false"}, "bad flag syntax: -=false"},
      {{"-debug=yes"}, "invalid boolean value \"yes\" for -debug: parse error"},
      {{"-debug="}, "invalid boolean value \"\" for -debug: parse error"},
  };
  for (const auto& c : cases) {
    ProcessResult run = Run(c.arguments);
    EXPECT_EQ(run.exit_status, 2) << Row(c.arguments);
    // A pass starts by printing "Starting", so an empty output shows that none began.
    EXPECT_EQ(run.out, "") << Row(c.arguments);
    EXPECT_EQ(run.err, c.reason + "\n" + Usage("vcharvest")) << Row(c.arguments);
  }
}

// Unknown flags after a plain argument, "-" or "--" are not read as flags, so these lines run like
// one without arguments.
TEST_F(CollectorRun, AcceptedLinesRunThePass) {
  const std::vector<std::vector<std::string>> cases = {
      {"-debug=false"},   {"-debug"},     {"--debug=0"},   {"-debug", "false"},
      {"extra", "-nope"}, {"-", "-nope"}, {"--", "-nope"},
  };
  for (const std::vector<std::string>& arguments : cases) {
    ProcessResult run = Run(arguments);
    EXPECT_EQ(run.exit_status, 0) << Row(arguments);
    EXPECT_EQ(LogLines(run.out), std::vector<std::string>{"Starting : vcharvest"}) << Row(arguments);
    std::vector<std::string> err = LogLines(run.err);
    ASSERT_GE(err.size(), 2u) << Row(arguments) << run.err;
    // The folder holds no configuration, so this line proves that the run got as far as loading
    // it.
    EXPECT_EQ(err[0], "Could not open configuration file") << Row(arguments);
  }
}

TEST_F(CollectorRun, VersionNamesTheReleaseAndTheCommitAndReadsNothing) {
  // Reading this file would leave a decoding fault on the error stream, which has to stay empty.
  dir_.Write("vcharvest.json", "not JSON");
  ASSERT_FALSE(ProjectVersion().empty());
  const std::string source = testing::SourceDir().string();
  // Git answers with a failure when the sources are not in a repository, as in an unpacked
  // archive; the commit must then be absent from the output.
  const bool checkout = testing::RunProcess("/usr/bin/git", {"-C", source, "rev-parse", "HEAD"}).exit_status == 0;
  for (std::vector<std::string> arguments : std::vector<std::vector<std::string>>{{"-version"}, {"--version", "-debug=0"}}) {
    ProcessResult run = Run(arguments);
    EXPECT_EQ(run.exit_status, 0) << Row(arguments);
    EXPECT_EQ(run.err, "") << Row(arguments);
    std::smatch printed;
    // The whole output has to match. Group 1 is the version, group 2 the optional part with the
    // commit, and group 3 the commit's twelve hexadecimal digits alone.
    ASSERT_TRUE(std::regex_match(run.out, printed, std::regex("vcharvest ([0-9.]+)( \\(commit ([0-9a-f]{12})\\))?\n")))
        << Row(arguments) << ": " << run.out;
    EXPECT_EQ(printed[1].str(), ProjectVersion()) << Row(arguments);
    ASSERT_EQ(printed[2].matched, checkout) << Row(arguments) << ": " << run.out;
    // Without a repository there is no history to look the commit up in.
    if (!checkout) continue;
    // The commit built from: this checkout's HEAD, or one before it when a commit came after the build.
    ProcessResult ancestor =
        testing::RunProcess("/usr/bin/git", {"-C", source, "merge-base", "--is-ancestor", printed[3].str(), "HEAD"});
    // Git exits with 0 when the first commit is an ancestor of the second or the same commit.
    EXPECT_EQ(ancestor.exit_status, 0) << Row(arguments) << ": " << printed[3].str() << " is no commit of HEAD's history";
  }
}

TEST_F(CollectorRun, ConfigOptionReadsTheNamedFileInstead) {
  // Both files hold a fault, each in a different field, so the error line tells which one was
  // read. The default file's fault would name Interval.
  dir_.Write("vcharvest.json", R"({"Interval":"from the default file"})");
  dir_.Write("other.json", R"({"Domain":7})");
  const struct {
    std::vector<std::string> arguments;
    std::string second_error_line;
  } cases[] = {
      {{"-config=other.json"}, "Domain: expected a string, got a number"},
      {{"-config", (dir_.path() / "other.json").string()}, "Domain: expected a string, got a number"},
      {{"--config=missing.json"}, "open missing.json: no such file or directory"},
  };
  // The missing file's row also shows that the run does not fall back to the default file, which
  // is there.
  for (const auto& c : cases) {
    ProcessResult run = Run(c.arguments);
    EXPECT_EQ(run.exit_status, 0) << Row(c.arguments);
    EXPECT_EQ(LogLines(run.out), std::vector<std::string>{"Starting : vcharvest"}) << Row(c.arguments);
    std::vector<std::string> err = LogLines(run.err);
    ASSERT_GE(err.size(), 2u) << Row(c.arguments) << run.err;
    // The first line is the general sentence about opening or decoding; the second carries the
    // reason.
    EXPECT_EQ(err[1], c.second_error_line) << Row(c.arguments);
  }
}

TEST_F(CollectorRun, ConfigurationIsNamedAfterTheLastElementOfArgumentZero) {
  const struct {
    std::string argv0;
    std::string element;
  } cases[] = {
      {"./bin/vc", "vc"},
      {"/opt/collectors/vc/", "vc"},
      {"C:\\tools\\vc.exe", "C:\\tools\\vc.exe"},
  };
  for (const auto& c : cases) {
    // A new folder for each row, because two rows expect the same vc.json and the second could
    // otherwise pass on the file left by the first.
    TempDir dir;
    testing::ProcessOptions options;
    options.working_dir = dir.path();
    options.argv0 = c.argv0;
    // The fault is deliberate: its message in the error stream shows that the file of this name
    // was found and read.
    dir.Write(c.element + ".json", R"({"Interval":"60"})");
    ProcessResult run = testing::RunProcess(CollectorBinary(), {}, options);
    EXPECT_EQ(run.exit_status, 0) << c.argv0;
    EXPECT_EQ(LogLines(run.out), std::vector<std::string>{"Starting : " + c.element}) << c.argv0;
    std::vector<std::string> err = LogLines(run.err);
    ASSERT_GE(err.size(), 2u) << c.argv0 << run.err;
    EXPECT_EQ(err[0], "Could not decode configuration file") << c.argv0;
    EXPECT_EQ(err[1], "Interval: expected a signed 64-bit integer, got a string") << c.argv0;
  }
}

TEST_F(CollectorRun, EveryVCenterIsQueriedInFileOrder) {
  // The two entries differ in port, so the log shows which comes first. The null between them is
  // dropped and must not stop the one after it.
  dir_.Write("vcharvest.json", R"({"VCenters":[{"Hostname":"127.0.0.1:1"},null,{"Hostname":"127.0.0.1:2"}],
      "InfluxDB":{"Hostname":"http://127.0.0.1:1","Database":"perf"}})");
  ProcessResult run = Run({"-debug=false"});
  EXPECT_EQ(run.exit_status, 0);
  std::vector<std::string> out = LogLines(run.out);
  ASSERT_FALSE(out.empty());
  EXPECT_EQ(out[0], "Starting : vcharvest");
  // Every vCenter's catalogue resolution runs, in file order, before the InfluxDB client is made.
  ASSERT_GE(out.size(), 5u);
  EXPECT_EQ(out[1], "connecting to vcenter: 127.0.0.1:1");
  EXPECT_EQ(out[2], "connecting to vcenter: 127.0.0.1:2");
  EXPECT_EQ(out[3], "Successfully connected to Influx");
  // The message before ends in its own line feed, which leaves this empty line.
  EXPECT_EQ(out[4], "");
  // Only the number of queries is checked, as this line does not name its vCenter.
  std::vector<std::string> queried;
  for (const std::string& line : out) {
    if (line == "Querying vcenter") queried.push_back(line);
  }
  EXPECT_EQ(queried, (std::vector<std::string>{"Querying vcenter", "Querying vcenter"})) << run.out;
  std::vector<std::string> err = LogLines(run.err);
  ASSERT_FALSE(err.empty());
  // The index is the entry's place in the file, counted from 0, with the null included.
  EXPECT_EQ(err[0], "Skipped null configuration entry VCenters[1]");
  // Failures to reach the addresses may add further lines, so only those that would mean an unread
  // or faulty configuration are ruled out.
  for (const std::string& line : err) {
    EXPECT_NE(line, "Could not open configuration file");
    EXPECT_NE(line, "Could not decode configuration file");
  }
}

// A run whose HTTP library could not start says so and ends without a pass; the command line is still
// answered. Run in a fresh run of the test (gtest's threadsafe death tests): it takes over the signals and
// the standard streams.
TEST(RunWithoutNetwork, ReportsTheFailureAndRunsNoPass) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  TempDir dir;
  const Status failed = Error::Transport("libcurl could not be initialised: Out of memory", 27);
  std::string program = "vcharvest";
  // The file does not exist, so a pass would report that it could not be opened, and that extra
  // line would break the match below.
  std::string config_flag = "-config=" + (dir.path() / "absent.json").string();
  std::string version_flag = "-version";
  // The arrays point into the strings above, which have to outlive the calls. The closing null
  // follows the convention for program arguments and is not part of the count of 2.
  char* pass[] = {program.data(), config_flag.data(), nullptr};
  char* version[] = {program.data(), version_flag.data(), nullptr};
  // The pattern is held against the error stream from start to end: one line with date and time,
  // and nothing after it.
  EXPECT_EXIT(std::exit(app::Run(2, pass, failed)), ::testing::ExitedWithCode(1),
              "^[0-9/]+ [0-9:]+ libcurl could not be initialised: Out of memory\n$");
  // The version is still answered with status 0 despite the failed start. The empty pattern
  // matches any error output, so only the status is checked.
  EXPECT_EXIT(std::exit(app::Run(2, version, failed)), ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace vcharvest
