// The datastore rule. The input is taken as a configuration summary line as it stands, and, split at
// bytes 0x1f, as the texts of a configuration summary (name, vmPathName, uuid, instanceUuid, guestId,
// guestFullName, annotation) whose line is then composed. Properties, for both lines:
// - the result holds no "[" and no "]", and is a substring of the line with its brackets removed;
// - it is the leftmost bracket pair with no line feed inside, the first "]" closing it, brackets removed
//   (worked out here by a plain scan, byte by byte);
// - a name holding such a pair decides the result, ahead of the path.
#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "fuzz/check.h"
#include "vcenter/internal/summaries.h"
#include "vim/types.h"

namespace vcharvest::fuzz {
namespace {

std::string WithoutBrackets(std::string_view text) {
  std::string out;
  for (char c : text) {
    if (c != '[' && c != ']') out.push_back(c);
  }
  return out;
}

// The inside of the leftmost "[" that the first "]" after it closes with no line feed between, brackets
// removed; nothing when there is no such pair.
std::optional<std::string> FirstPair(std::string_view line) {
  for (std::size_t open = line.find('['); open != std::string_view::npos; open = line.find('[', open + 1)) {
    std::size_t close = line.find(']', open + 1);
    if (close == std::string_view::npos) return std::nullopt;
    std::string_view inside = line.substr(open + 1, close - open - 1);
    if (inside.find('\n') == std::string_view::npos) return WithoutBrackets(inside);
  }
  return std::nullopt;
}

void CheckRule(std::string_view line) {
  std::string datastore = vcenter::DatastoreOf(line);
  Check(datastore.find_first_of("[]") == std::string::npos, "the datastore holds no bracket",
        {{"line", line}, {"datastore", datastore}});
  Check(Contains(WithoutBrackets(line), datastore), "the datastore is part of the line without brackets",
        {{"line", line}, {"datastore", datastore}});
  std::string expected = FirstPair(line).value_or("");
  Check(datastore == expected, "the datastore is the leftmost bracket pair without a line feed inside",
        {{"line", line}, {"datastore", datastore}, {"expected", expected}});
}

}  // namespace
}  // namespace vcharvest::fuzz

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace vcharvest;
  using namespace vcharvest::fuzz;
  std::string_view input = AsText(data, size);
  CheckRule(input);

  vim::VirtualMachineConfigSummary config;
  std::array<std::string*, 7> texts = {&config.name,    &config.vmPathName,    &config.uuid,      &config.instanceUuid,
                                       &config.guestId, &config.guestFullName, &config.annotation};
  std::size_t at = 0;
  for (std::string* text : texts) {
    if (at > input.size()) break;
    std::size_t end = input.find('\x1f', at);
    if (end == std::string_view::npos) end = input.size();
    *text = std::string(input.substr(at, end - at));
    at = end + 1;
  }
  std::string line = vcenter::ConfigSummaryLine(config);
  CheckRule(line);
  if (std::optional<std::string> in_name = FirstPair(config.name)) {
    Check(vcenter::DatastoreOf(line) == *in_name, "a bracket pair in the name wins over the path",
          {{"name", config.name}, {"line", line}});
  }
  return 0;
}
