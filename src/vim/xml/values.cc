#include "vim/xml/values.h"

#include "base/text.h"

namespace vcharvest::vim::xml {

std::string_view Trim(std::string_view text) {
  while (!text.empty() && IsSpace(text.front())) text.remove_prefix(1);
  while (!text.empty() && IsSpace(text.back())) text.remove_suffix(1);
  return text;
}

bool ParseBoolean(std::string_view text, bool& value) {
  text = Trim(text);
  if (text == "true" || text == "1") {
    value = true;
  } else if (text == "false" || text == "0") {
    value = false;
  } else {
    return false;
  }
  return true;
}

std::string Quoted(std::string_view text) {
  constexpr std::size_t kShown = 40;
  const std::string_view shown = CutAtCharacter(text, kShown);
  std::string out = QuoteForMessage(shown);
  if (shown.size() < text.size()) out.insert(out.size() - 1, kCutMark);
  return out;
}

}  // namespace vcharvest::vim::xml
