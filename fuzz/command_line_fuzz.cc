// The command line. The input is argument zero and the arguments after it, separated by NUL bytes (which
// an argument cannot hold). Properties:
// - a refusal is of kind kInvalid, ends with the usage text for that program, and has at most one line
//   before it (the reason);
// - the outcome does not depend on argument zero, apart from the name in the usage text;
// - arguments from the first one that is no option ("-", "--", or not starting with "-") on are ignored,
//   except the file name that follows a -config without "=";
// - when the options are accepted, a further -debug=0 or -debug decides the value (the last one counts).
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/internal/command_line.h"
#include "fuzz/check.h"

namespace vcharvest::fuzz {
namespace {

using Arguments = std::vector<std::string_view>;

struct Outcome {
  bool ok = false;
  bool debug = false;
  bool version = false;
  std::optional<std::string> config_file;
  std::string message;

  bool SameLine(const Outcome& other) const {
    return ok == other.ok && debug == other.debug && version == other.version && config_file == other.config_file;
  }
};

Outcome Parse(std::string_view program, const Arguments& arguments) {
  auto parsed = app::ParseCommandLine(program, arguments);
  if (parsed.ok()) return {true, parsed->debug, parsed->version, parsed->config_file, ""};
  Check(parsed.error().kind() == ErrorKind::kInvalid, "a refused command line is of kind kInvalid",
        {{"program", program}, {"message", parsed.error().message()}});
  return {false, false, false, std::nullopt, parsed.error().message()};
}

// The message with the usage text at its end taken off; fails the check when it is not there.
std::string_view Reason(std::string_view program, std::string_view message) {
  std::string usage = app::UsageText(program);
  Check(message.ends_with(usage), "a refusal ends with the usage text", {{"message", message}, {"usage", usage}});
  return message.substr(0, message.size() - usage.size());
}

// Joins the arguments for a check's report.
std::string Shown(const Arguments& arguments) {
  std::string out;
  for (std::string_view argument : arguments) out += std::string(argument) + " | ";
  return out;
}

bool EndsOptions(std::string_view argument) {
  return argument.size() < 2 || argument[0] != '-' || argument == "--";
}

bool TakesTheNextArgument(std::string_view argument) { return argument == "-config" || argument == "--config"; }

}  // namespace
}  // namespace vcharvest::fuzz

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace vcharvest::fuzz;
  std::string_view input = AsText(data, size);
  std::string_view program = input.substr(0, input.find('\0'));
  Arguments arguments;
  for (std::size_t at = program.size(); at < input.size();) {
    std::size_t end = input.find('\0', at + 1);
    if (end == std::string_view::npos) end = input.size();
    arguments.push_back(input.substr(at + 1, end - at - 1));
    at = end;
  }
  std::string shown = Shown(arguments);

  Outcome outcome = Parse(program, arguments);
  if (!outcome.ok) {
    std::string_view reason = Reason(program, outcome.message);
    Check(reason.empty() || (reason.ends_with('\n') && reason.find('\n') == reason.size() - 1),
          "a refusal has at most one line before the usage text", {{"arguments", shown}, {"reason", reason}});
  }

  constexpr std::string_view kOtherProgram = "other-name";
  Outcome renamed = Parse(kOtherProgram, arguments);
  Check(renamed.SameLine(outcome) &&
            (outcome.ok || Reason(kOtherProgram, renamed.message) == Reason(program, outcome.message)),
        "argument zero changes only the name in the usage text", {{"program", program}, {"arguments", shown}});

  std::size_t options = 0;
  while (options < arguments.size() && !EndsOptions(arguments[options])) {
    if (TakesTheNextArgument(arguments[options]) && options + 1 < arguments.size()) ++options;
    ++options;
  }
  Arguments only_options(arguments.begin(), arguments.begin() + static_cast<std::ptrdiff_t>(options));
  Outcome without_rest = Parse(program, only_options);
  Check(without_rest.SameLine(outcome) && without_rest.message == outcome.message,
        "arguments after the options are ignored", {{"arguments", shown}});

  if (!outcome.ok) return 0;
  for (auto [last, debug] : {std::pair<std::string_view, bool>{"-debug=0", false}, {"--debug", true}}) {
    Arguments longer = only_options;
    longer.push_back(last);
    Outcome decided = Parse(program, longer);
    Check(decided.ok && decided.debug == debug, "the last -debug option decides the value",
          {{"arguments", shown}, {"last", last}});
  }
  return 0;
}
