// The command line: one boolean option, debug, in single- or double-dash form, valued only in the
// joined form (-debug=false). Parsing stops at the first argument that is no option, at a lone "-" and
// after "--"; the arguments from there on are ignored.
#pragma once

#include <span>
#include <string>
#include <string_view>

#include "base/error.h"

namespace vcharvest::app {

struct CommandLine {
  bool debug = true;
};

// The usage text: "Usage of <program>:", the option and its help line with its default.
std::string UsageText(std::string_view program);

// Reads the arguments after argument zero (`program`, used as given in the usage text). Help (-h, -help)
// and refused options give an error of kind kInvalid whose message is the whole text for standard error:
// the reason line, if any, then the usage text. The run then ends with status 2.
Result<CommandLine> ParseCommandLine(std::string_view program, std::span<const std::string_view> arguments);

}  // namespace vcharvest::app
