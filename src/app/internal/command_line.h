// The command line: the boolean options debug and version, valued only in the joined form
// (-debug=false), and config, which takes its file name joined (-config=FILE) or as the next argument
// (-config FILE); each in single- or double-dash form. Parsing stops at the first argument that is no
// option, at a lone "-" and after "--"; the arguments from there on are ignored.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "base/error.h"

namespace vcharvest::app {

struct CommandLine {
  bool debug = true;
  bool version = false;                    // print the version and end, without a pass
  std::optional<std::string> config_file;  // read in place of the file named after the program
};

// The usage text: "Usage of <program>:", then each option and its help line, with its default where it
// has one.
std::string UsageText(std::string_view program);

// Reads the arguments after argument zero (`program`, used as given in the usage text). Help (-h, -help)
// and refused options give an error of kind kInvalid whose message is the whole text for standard error:
// the reason line, if any, then the usage text. The run then ends with status 2. Reasons:
//   flag provided but not defined: -<name>
//   bad flag syntax: <argument>
//   invalid boolean value "<value>" for -<name>: parse error
//   flag needs an argument: -config
//   invalid value "" for flag -config: empty file name
Result<CommandLine> ParseCommandLine(std::string_view program, std::span<const std::string_view> arguments);

}  // namespace vcharvest::app
