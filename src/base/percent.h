// Percent-encoding (RFC 3986, section 2.1) and the form encoding that URL queries carry.
#pragma once

#include <string>
#include <string_view>

namespace vcharvest {

// RFC 3986's unreserved characters: ASCII letters, digits and - . _ ~.
bool IsUrlUnreserved(char c);

enum class HexDigits { kUpper, kLower };

// "%" and the byte's two hexadecimal digits.
void AppendPercentEscape(std::string& out, char byte, HexDigits digits = HexDigits::kUpper);

// Every byte but the unreserved ones as "%XX".
std::string PercentEncode(std::string_view text, HexDigits digits = HexDigits::kUpper);
// The same with a space as "+" (application/x-www-form-urlencoded).
std::string FormEncode(std::string_view text, HexDigits digits = HexDigits::kUpper);

// Each "%" and two hexadecimal digits as its byte; a "%" without them stays as it is.
std::string PercentDecode(std::string_view text);
// The same with "+" as a space.
std::string FormDecode(std::string_view text);

}  // namespace vcharvest
