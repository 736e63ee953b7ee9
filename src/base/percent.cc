/*
 * Converts text to and from percent escapes one byte at a time, so a multibyte character becomes
 * one escape per byte. Encode and Decode do the work; the public pairs differ only in whether a
 * space and "+" stand for each other.
 */
#include "base/percent.h"

#include "base/text.h"

namespace vcharvest {
namespace {

std::string Encode(std::string_view text, HexDigits digits, bool space_as_plus) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    if (IsUrlUnreserved(c)) {
      out.push_back(c);
    } else if (c == ' ' && space_as_plus) {
      // Unambiguous, because a real "+" is not unreserved and becomes "%2B".
      out.push_back('+');
    } else {
      AppendPercentEscape(out, c, digits);
    }
  }
  return out;
}

std::string Decode(std::string_view text, bool plus_as_space) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '+' && plus_as_space) {
      out.push_back(' ');
    } else if (c == '%' && i + 2 < text.size() && HexDigitValue(text[i + 1]) >= 0 &&
               HexDigitValue(text[i + 2]) >= 0) {
      // "%2B" gives 2 * 16 + 11 = 43, a "+". The result is not read again, so "%2541" becomes
      // "%41" and no further.
      out.push_back(static_cast<char>(HexDigitValue(text[i + 1]) * 16 + HexDigitValue(text[i + 2])));
      i += 2;
    } else {
      out.push_back(c);
    }
  }
  return out;
}

}  // namespace

bool IsUrlUnreserved(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
         c == '_' || c == '~';
}

void AppendPercentEscape(std::string& out, char byte, HexDigits digits) {
  const char* hex = digits == HexDigits::kUpper ? "0123456789ABCDEF" : "0123456789abcdef";
  // Without the unsigned value, a byte from 0x80 up could be negative and index outside the
  // digits.
  const auto value = static_cast<unsigned char>(byte);
  out.push_back('%');
  out.push_back(hex[value >> 4]);
  out.push_back(hex[value & 0x0F]);
}

std::string PercentEncode(std::string_view text, HexDigits digits) { return Encode(text, digits, false); }
std::string FormEncode(std::string_view text, HexDigits digits) { return Encode(text, digits, true); }
std::string PercentDecode(std::string_view text) { return Decode(text, false); }
std::string FormDecode(std::string_view text) { return Decode(text, true); }

}  // namespace vcharvest
