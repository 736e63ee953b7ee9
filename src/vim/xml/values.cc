#include "vim/xml/values.h"

#include <fmt/format.h>

#include <limits>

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

bool ParseDouble(std::string_view text, double& value) {
  text = Trim(text);
  if (text == "INF" || text == "+INF") {
    value = std::numeric_limits<double>::infinity();
    return true;
  }
  if (text == "-INF") {
    value = -std::numeric_limits<double>::infinity();
    return true;
  }
  if (text == "NaN") {
    value = std::numeric_limits<double>::quiet_NaN();
    return true;
  }
  std::string_view number = text;
  if (number.starts_with('+')) number.remove_prefix(1);
  // from_chars also reads "inf", "nan" and hexadecimal forms, which are no xsd decimals.
  if (number.empty() || number.find_first_not_of("+-.0123456789eE") != std::string_view::npos ||
      number.front() == '+') {
    return false;
  }
  const auto [end, error] = std::from_chars(number.data(), number.data() + number.size(), value);
  return error == std::errc() && end == number.data() + number.size();
}

std::string Quoted(std::string_view text) {
  constexpr std::size_t kShown = 40;
  std::string out = fmt::format("{:?}", text.substr(0, kShown));
  if (text.size() > kShown) out.insert(out.size() - 1, "...");
  return out;
}

}  // namespace vcharvest::vim::xml
