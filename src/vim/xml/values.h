// The lexical forms of the simple values vim25 answers carry (XML Schema integers and booleans), read from
// an element's text.
#pragma once

#include <charconv>
#include <cstdint>
#include <string>
#include <string_view>
#include <system_error>

namespace vcharvest::vim::xml {

// XML white space: space, tab, line feed, carriage return.
constexpr bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// The text without the XML white space around it.
inline std::string_view Trim(std::string_view text) {
  while (!text.empty() && IsSpace(text.front())) text.remove_prefix(1);
  while (!text.empty() && IsSpace(text.back())) text.remove_suffix(1);
  return text;
}

// An xsd integer: an optional sign and decimal digits, white space around them allowed; false when the
// text is none or the value does not fit `Int`.
template <typename Int>
bool ParseInteger(std::string_view text, Int& value) {
  text = Trim(text);
  std::string_view digits = text;
  if (digits.starts_with('+')) digits.remove_prefix(1);
  if (digits.empty() || digits.front() == '+' || (digits.front() == '-' && digits.size() != text.size())) {
    return false;
  }
  const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
  return error == std::errc() && end == digits.data() + digits.size();
}

// An xsd boolean: "true", "1", "false" or "0", white space around them allowed.
bool ParseBoolean(std::string_view text, bool& value);

// An xsd double or float: a decimal with optional fraction and exponent ("1.5", "-.5", "2E10", "+3"), or
// "INF", "+INF", "-INF", "NaN"; white space around it allowed.
bool ParseDouble(std::string_view text, double& value);

// An xsd:dateTime as whole seconds since the Unix epoch, a fraction dropped toward the past: "2026-12-20T
// 11:59:00Z", "2026-12-20T12:59:00.5+01:00"; a time without zone is taken as UTC. White space around it
// allowed.
bool ParseDateTime(std::string_view text, std::int64_t& unix_seconds);

}  // namespace vcharvest::vim::xml
