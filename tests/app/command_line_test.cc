/*
 * Checks the command line parser through three tables: lines that set the debug flag, lines that
 * set the version flag or the configuration file, and lines that are refused. Every row goes
 * through one helper that fixes the program name, so the expected usage text can be a constant.
 * Accepted rows compare the parsed fields, refused rows the error kind and the complete message.
 */
#include "app/internal/command_line.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace vcharvest::app {
namespace {

// The usage text after its first line.
const std::string kOptions =
    "  -config file\n    \tRead the configuration from file instead of the one named after the program\n"
    "  -debug\n    \tDebug mode (default true)\n"
    "  -version\n    \tPrint the version and exit\n";
const std::string kUsage = "Usage of ./bin/vc:\n" + kOptions;

// The program name has to stay the one written in kUsage, or each refused row would fail on its
// usage text.
Result<CommandLine> Parse(const std::vector<std::string_view>& arguments) {
  return ParseCommandLine("./bin/vc", arguments);
}

// The name appears with its folders and backslashes untouched, unlike the configuration file name,
// which uses the last path element alone.
TEST(CommandLine, UsageTextNamesTheProgramAsGiven) {
  EXPECT_EQ(UsageText("C:\\tools\\vc.exe"), "Usage of C:\\tools\\vc.exe:\n" + kOptions);
}

// Debug is on by default and the last setting wins. A boolean flag takes a value only after "=",
// so in "-debug false" the second word is a plain argument. Reading ends at the first plain
// argument, at "-", at "--" or at an empty argument, which is why a later "-debug=1" or "-nope"
// has no effect.
TEST(CommandLine, AcceptedLinesSetDebug) {
  const struct {
    std::vector<std::string_view> arguments;
    bool debug;
  } cases[] = {
      {{}, true},
      {{"-debug"}, true},
      {{"--debug"}, true},
      {{"-debug=false"}, false},
      {{"-debug=0"}, false},
      {{"-debug=f"}, false},
      {{"-debug=F"}, false},
      {{"-debug=FALSE"}, false},
      {{"--debug=False"}, false},
      {{"-debug=true"}, true},
      {{"-debug=1"}, true},
      {{"-debug=t"}, true},
      {{"-debug=T"}, true},
      {{"-debug=TRUE"}, true},
      {{"-debug=True"}, true},
      {{"-debug=false", "-debug"}, true},
      {{"-debug", "-debug=0"}, false},
      {{"-debug", "false"}, true},
      {{"-debug=0", "later", "-debug=1"}, false},
      {{"-debug=0", "-", "-nope"}, false},
      {{"-debug=0", "--", "-debug=1"}, false},
      {{"", "-nope"}, true},
  };
  for (const auto& c : cases) {
    std::string row;
    // The brackets keep an empty argument visible in a failure message, as "[]".
    for (std::string_view a : c.arguments) row += "[" + std::string(a) + "]";
    Result<CommandLine> line = Parse(c.arguments);
    // Fatal, because the parsed line below exists only when the result is ok.
    ASSERT_TRUE(line.ok()) << row << ": " << line.error().message();
    EXPECT_EQ(line->debug, c.debug) << row;
  }
}

// The "-config" flag takes the next argument whatever it looks like, so "-config -debug=false"
// names a file "-debug=false" and leaves debug on. The value starts after the first "=", which
// makes "-config=a=b" the file "a=b".
TEST(CommandLine, VersionAndConfigFile) {
  const struct {
    std::vector<std::string_view> arguments;
    bool version;
    std::optional<std::string> config_file;
    // Rows that leave this out expect the default, so a flag that wrongly changed debug would
    // show.
    bool debug = true;
  } cases[] = {
      {{"-version"}, true, std::nullopt},
      {{"--version=true", "-debug=0"}, true, std::nullopt, false},
      {{"-version=false"}, false, std::nullopt},
      {{"-config=/etc/vc/vc.json"}, false, "/etc/vc/vc.json"},
      {{"--config", "my vc.json", "-debug=false"}, false, "my vc.json", false},
      {{"-config", "-debug=false"}, false, "-debug=false"},
      {{"-config=a=b"}, false, "a=b"},
      {{"-config=a", "-config=b"}, false, "b"},
      {{"-config=a", "--", "-config=b"}, false, "a"},
  };
  for (const auto& c : cases) {
    std::string row;
    for (std::string_view a : c.arguments) row += "[" + std::string(a) + "]";
    Result<CommandLine> line = Parse(c.arguments);
    ASSERT_TRUE(line.ok()) << row << ": " << line.error().message();
    EXPECT_EQ(line->version, c.version) << row;
    EXPECT_EQ(line->config_file, c.config_file) << row;
    EXPECT_EQ(line->debug, c.debug) << row;
  }
}

TEST(CommandLine, RefusedLinesGiveTheReasonAndTheUsage) {
  const struct {
    std::vector<std::string_view> arguments;
    std::string reason;  // "" for help: the usage text alone
  } cases[] = {
      {{"-h"}, ""},
      {{"-help"}, ""},
      {{"--h"}, ""},
      {{"--help"}, ""},
      {{"-help=no"}, ""},
      {{"-debug=0", "-h"}, ""},
      {{"-x"}, "flag provided but not defined: -x"},
      {{"--verbose=1"}, "flag provided but not defined: -verbose"},
      {{"-Debug"}, "flag provided but not defined: -Debug"},
      {{"-debug=1", "-nope", "-h"}, "flag provided but not defined: -nope"},
      {{"---debug"}, "bad flag syntax: ---debug"},
      {{"-=x"}, "bad flag syntax: -=x"},
      {{"--=x"}, "bad flag syntax: --=x"},
      {{"-de\nbug"}, "flag provided but not defined: -de\\nbug"},
      {{"---a\rb\"c"}, "bad flag syntax: ---a\\rb\"c"},
      {{"-debug=yes"}, "invalid boolean value \"yes\" for -debug: parse error"},
      {{"-debug="}, "invalid boolean value \"\" for -debug: parse error"},
      {{"--debug=no"}, "invalid boolean value \"no\" for -debug: parse error"},
      {{"-debug=a\"b\\c\n\t\x01\x7f"},
       "invalid boolean value \"a\\\"b\\\\c\\n\\t\\x01\\x7f\" for -debug: parse error"},
      {{"-debug=\xc3\xa9\xff\xe2\x80\xae"},
       "invalid boolean value \"\xc3\xa9\\xff\\u202e\" for -debug: parse error"},
      {{"-config"}, "flag needs an argument: -config"},
      {{"-debug", "--config"}, "flag needs an argument: -config"},
      {{"-config="}, "invalid value \"\" for flag -config: empty file name"},
      {{"-config", ""}, "invalid value \"\" for flag -config: empty file name"},
      {{"-version=2"}, "invalid boolean value \"2\" for -version: parse error"},
      {{"-Version"}, "flag provided but not defined: -Version"},
      {{"-debug=\xc0\xaf\xed\xa0\x80"},
       "invalid boolean value \"\\xc0\\xaf\\xed\\xa0\\x80\" for -debug: parse error"},
  };
  for (const auto& c : cases) {
    std::string row;
    for (std::string_view a : c.arguments) row += "[" + std::string(a) + "]";
    Result<CommandLine> line = Parse(c.arguments);
    ASSERT_FALSE(line.ok()) << row;
    EXPECT_EQ(line.error().kind(), ErrorKind::kInvalid) << row;
    // Help is an error too, told apart by a message that is the usage text with no reason line
    // before it.
    EXPECT_EQ(line.error().message(), c.reason.empty() ? kUsage : c.reason + "\n" + kUsage) << row;
  }
}

}  // namespace
}  // namespace vcharvest::app
