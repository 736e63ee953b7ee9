/*
 * Walks the arguments from left to right in one loop, splits each into a flag name and an optional
 * joined value, and stores what it learns in a CommandLine, where a repeated flag overwrites the
 * earlier setting. The first argument it cannot accept ends the walk with an error, so a partly
 * filled result is not returned. Unrecognised names and values pass through the escaping helpers
 * before they enter a reason, and the name constants serve both the parser and the usage text.
 */
#include "app/command_line.h"

#include <fmt/format.h>

#include <optional>
#include <utility>

#include "base/utf8.h"

namespace vcharvest::app {
namespace {

constexpr std::string_view kConfig = "config";
constexpr std::string_view kDebug = "debug";
constexpr std::string_view kVersion = "version";

// Matches whole spellings without trimming or case folding: "TRUE" passes, while "tRUE", "yes" and
// an empty text give nullopt, which the parser refuses.
std::optional<bool> ParseBool(std::string_view text) {
  for (std::string_view yes : {"1", "t", "T", "TRUE", "true", "True"}) {
    if (text == yes) return true;
  }
  for (std::string_view no : {"0", "f", "F", "FALSE", "false", "False"}) {
    if (text == no) return false;
  }
  return std::nullopt;
}

// Code points that would disturb a terminal line: C1 controls, soft hyphen, zero-width and direction
// marks, line and paragraph separators, the byte-order mark.
bool IsInvisible(char32_t code) {
  return (code >= 0x80 && code <= 0x9F) || code == 0xAD || (code >= 0x200B && code <= 0x200F) ||
         (code >= 0x2028 && code <= 0x202E) || (code >= 0x2060 && code <= 0x206F) || code == 0xFEFF;
}

// The escape of an ASCII character that is not shown as it is.
std::optional<std::string> AsciiEscape(unsigned char c, bool quoted) {
  // Has to come before the table, which would otherwise escape quotes and backslashes in unquoted
  // text too.
  if (!quoted && (c == '"' || c == '\\')) return std::nullopt;
  static constexpr std::pair<char, const char*> kNamed[] = {
      {'"', "\\\""}, {'\\', "\\\\"}, {'\a', "\\a"}, {'\b', "\\b"}, {'\f', "\\f"},
      {'\n', "\\n"}, {'\r', "\\r"},  {'\t', "\\t"}, {'\v', "\\v"},
  };
  for (const auto& [plain, escaped] : kNamed) {
    if (c == static_cast<unsigned char>(plain)) return escaped;
  }
  if (c < 0x20 || c == 0x7F) return fmt::format("\\x{:02x}", c);
  return std::nullopt;
}

// The text with backslash escapes for control and invisible characters and bytes that are not UTF-8, and,
// when it is to be quoted, for quotes and backslashes, so that a message stays one readable line.
std::string Escaped(std::string_view text, bool quoted) {
  std::string out;
  // The header has no increment: each branch advances by the bytes it consumed, one for ASCII or
  // an undecodable byte, `length` for a decoded character.
  for (std::size_t at = 0; at < text.size();) {
    unsigned char c = static_cast<unsigned char>(text[at]);
    if (c < 0x80) {
      std::optional<std::string> escape = AsciiEscape(c, quoted);
      if (escape) {
        out += *escape;
      } else {
        out.push_back(static_cast<char>(c));
      }
      ++at;
      continue;
    }
    char32_t code = 0;
    std::size_t length = DecodeUtf8(text.substr(at), code);
    if (length == 0) {
      out += fmt::format("\\x{:02x}", c);
      ++at;
    } else if (IsInvisible(code)) {
      out += fmt::format("\\u{:04x}", static_cast<std::uint32_t>(code));
      at += length;
    } else {
      out.append(text.substr(at, length));
      at += length;
    }
  }
  return out;
}

std::string Quote(std::string_view text) { return "\"" + Escaped(text, true) + "\""; }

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
    // Must precede the syntax check below, where "--" would leave an empty name and be refused
    // instead of ending the options.
    if (argument == "--") break;
    std::string_view name = argument.substr(dashes);
    if (name.empty() || name[0] == '-' || name[0] == '=') {
      return Refuse(program, fmt::format("bad flag syntax: {}", Escaped(argument, false)));
    }
    std::optional<std::string_view> value;
    // Cuts at the first '=' only, so "-config=a=b" names the file "a=b". The value is taken before
    // `name` is shortened, as both are cut from it.
    if (std::size_t equals = name.find('='); equals != std::string_view::npos) {
      value = name.substr(equals + 1);
      name = name.substr(0, equals);
    }
    if (name == kConfig) {
      if (!value) {
        if (at + 1 == arguments.size()) return Refuse(program, fmt::format("flag needs an argument: -{}", name));
        // Takes the next argument whatever it looks like: "-config -debug" reads a file named
        // "-debug" and leaves the debug setting alone.
        value = arguments[++at];
      }
      if (value->empty()) {
        return Refuse(program, fmt::format("invalid value \"\" for flag -{}: empty file name", name));
      }
      line.config_file = std::string(*value);
      continue;
    }
    bool* flag = name == kDebug ? &line.debug : name == kVersion ? &line.version : nullptr;
    if (flag == nullptr) {
      if (name == "h" || name == "help") return Error(ErrorKind::kInvalid, UsageText(program));
      return Refuse(program, fmt::format("flag provided but not defined: -{}", Escaped(name, false)));
    }
    // A boolean flag does not look at the next argument: "-debug false" sets debug to true, then
    // parsing stops at "false".
    if (!value) {
      *flag = true;
      continue;
    }
    std::optional<bool> parsed = ParseBool(*value);
    if (!parsed) {
      return Refuse(program, fmt::format("invalid boolean value {} for -{}: parse error", Quote(*value), name));
    }
    *flag = *parsed;
  }
  return line;
}

}  // namespace vcharvest::app
