#include "app/command_line.h"

#include <gtest/gtest.h>

#include <vector>

namespace vcharvest::app {
namespace {

constexpr const char* kUsage = "Usage of ./bin/vc:\n  -debug\n    \tDebug mode (default true)\n";

Result<CommandLine> Parse(const std::vector<std::string_view>& arguments) {
  return ParseCommandLine("./bin/vc", arguments);
}

TEST(CommandLine, UsageTextNamesTheProgramAsGiven) {
  EXPECT_EQ(UsageText("C:\\tools\\vc.exe"),
            "Usage of C:\\tools\\vc.exe:\n  -debug\n    \tDebug mode (default true)\n");
}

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
    for (std::string_view a : c.arguments) row += "[" + std::string(a) + "]";
    Result<CommandLine> line = Parse(c.arguments);
    ASSERT_TRUE(line.ok()) << row << ": " << line.error().message();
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
      {{"-debug=\xc0\xaf\xed\xa0\x80"},
       "invalid boolean value \"\\xc0\\xaf\\xed\\xa0\\x80\" for -debug: parse error"},
  };
  for (const auto& c : cases) {
    std::string row;
    for (std::string_view a : c.arguments) row += "[" + std::string(a) + "]";
    Result<CommandLine> line = Parse(c.arguments);
    ASSERT_FALSE(line.ok()) << row;
    EXPECT_EQ(line.error().kind(), ErrorKind::kInvalid) << row;
    EXPECT_EQ(line.error().message(), c.reason.empty() ? kUsage : c.reason + "\n" + kUsage) << row;
  }
}

}  // namespace
}  // namespace vcharvest::app
