/*
 * Converts between UTF-8 bytes and code points, keeping no state between calls. Decoding is strict
 * and answers 0 for empty and malformed input alike, while encoding and prefix cutting take their
 * input as it comes.
 */
#include "base/utf8.h"

namespace vcharvest {

std::size_t DecodeUtf8(std::string_view text, char32_t& code) {
  if (text.empty()) return 0;
  const auto lead = static_cast<unsigned char>(text[0]);
  std::size_t length = 0;
  char32_t minimum = 0;
  if (lead < 0x80) {
    code = lead;
    return 1;
  }
  // C0 and C1 could only begin overlong forms, so they end in the 0 below.
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2, code = lead & 0x1F, minimum = 0x80;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3, code = lead & 0x0F, minimum = 0x800;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4, code = lead & 0x07, minimum = 0x10000;
  } else {
    return 0;
  }
  if (text.size() < length) return 0;
  for (std::size_t i = 1; i < length; ++i) {
    const auto byte = static_cast<unsigned char>(text[i]);
    if ((byte & 0xC0) != 0x80) return 0;
    code = (code << 6) | (byte & 0x3F);
  }
  // The lead byte doesn't rule these out: E0 80 80 decodes to 0, under the minimum 0x800, and ED
  // A0 80 to the surrogate U+D800. `code` is already overwritten here, so it means something only
  // after a nonzero result.
  if (code < minimum || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) return 0;
  return length;
}

void AppendUtf8(std::string& out, char32_t code) {
  if (code < 0x80) {
    out.push_back(static_cast<char>(code));
  } else if (code < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (code >> 6)));
    out.push_back(static_cast<char>(0x80 | (code & 0x3F)));
  } else if (code < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (code >> 12)));
    out.push_back(static_cast<char>(0x80 | ((code >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (code & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (code >> 18)));
    out.push_back(static_cast<char>(0x80 | ((code >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((code >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (code & 0x3F)));
  }
}

std::size_t Utf8PrefixLength(std::string_view text, std::size_t max_bytes) {
  if (text.size() <= max_bytes) return text.size();
  // A sequence has at most three continuation bytes; a longer run is no UTF-8 and is cut where it stands.
  for (std::size_t back = 0; back <= 3 && back <= max_bytes; ++back) {
    // This is the first byte left out, in range because the text is longer than the limit. For 61
    // C3 A9 and a limit of 2, A9 is stepped over and C3 gives 1.
    const auto byte = static_cast<unsigned char>(text[max_bytes - back]);
    if ((byte & 0xC0) != 0x80) return max_bytes - back;
  }
  return max_bytes;
}

}  // namespace vcharvest
