/*
 * Parses the arguments in a single pass that either fills a CommandLine or returns an error at the
 * first argument it refuses. Each option is cut into name and joined value, then config is handled
 * on its own, while the two booleans share one path through a pointer to their field. Refuse
 * appends the usage text to each reason.
 */
#include "app/internal/command_line.h"

#include <fmt/format.h>

#include <optional>
#include <utility>

#include "base/text.h"

namespace vcharvest::app {
namespace {

constexpr std::string_view kConfig = "config";
constexpr std::string_view kDebug = "debug";
constexpr std::string_view kVersion = "version";

std::optional<bool> ParseBool(std::string_view text) {
  for (std::string_view yes : {"1", "t", "T", "TRUE", "true", "True"}) {
    if (text == yes) return true;
  }
  for (std::string_view no : {"0", "f", "F", "FALSE", "false", "False"}) {
    if (text == no) return false;
  }
  return std::nullopt;
}

Error Refuse(std::string_view program, const std::string& reason) {
  return Error(ErrorKind::kInvalid, reason + "\n" + UsageText(program));
}

}  // namespace

std::string UsageText(std::string_view program) {
  return fmt::format(
      "Usage of {0}:\n"
      "  -{1} file\n    \tRead the configuration from file instead of the one named after the program\n"
      "  -{2}\n    \tDebug mode (default true)\n"
      "  -{3}\n    \tPrint the version and exit\n",
      program, kConfig, kDebug, kVersion);
}

Result<CommandLine> ParseCommandLine(std::string_view program, std::span<const std::string_view> arguments) {
  CommandLine line;
  for (std::size_t at = 0; at < arguments.size(); ++at) {
    std::string_view argument = arguments[at];
    if (argument.size() < 2 || argument[0] != '-') break;  // no option, or a lone "-"
    std::size_t dashes = argument[1] == '-' ? 2 : 1;
    if (argument == "--") break;
    std::string_view name = argument.substr(dashes);
    // Catches what is left after one or two dashes: "---x" leaves "-x" and "-=x" leaves "=x".
    if (name.empty() || name[0] == '-' || name[0] == '=') {
      return Refuse(program, fmt::format("bad flag syntax: {}", EscapeForMessage(argument)));
    }
    std::optional<std::string_view> value;
    if (std::size_t equals = name.find('='); equals != std::string_view::npos) {
      value = name.substr(equals + 1);
      name = name.substr(0, equals);
    }
    if (name == kConfig) {
      if (!value) {
        if (at + 1 == arguments.size()) return Refuse(program, fmt::format("flag needs an argument: -{}", name));
        value = arguments[++at];
      }
      // Covers both forms: "-config=" has a value that is present but empty, and a separate
      // argument may be empty too.
      if (value->empty()) {
        return Refuse(program, fmt::format("invalid value \"\" for flag -{}: empty file name", name));
      }
      line.config_file = std::string(*value);
      continue;
    }
    // A null pointer marks a name that is neither boolean flag, so help is recognised only after
    // the real options.
    bool* flag = name == kDebug ? &line.debug : name == kVersion ? &line.version : nullptr;
    if (flag == nullptr) {
      if (name == "h" || name == "help") return Error(ErrorKind::kInvalid, UsageText(program));
      return Refuse(program, fmt::format("flag provided but not defined: -{}", EscapeForMessage(name)));
    }
    // Without a joined value the flag turns on, so only a form such as "-debug=0" can switch debug
    // off.
    if (!value) {
      *flag = true;
      continue;
    }
    std::optional<bool> parsed = ParseBool(*value);
    if (!parsed) {
      return Refuse(program, fmt::format("invalid boolean value {} for -{}: parse error", QuoteForMessage(*value), name));
    }
    *flag = *parsed;
  }
  return line;
}

}  // namespace vcharvest::app
