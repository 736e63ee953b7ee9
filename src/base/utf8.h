// UTF-8 code points: reading one well-formed sequence and writing one.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace vcharvest {

// Length of the well-formed UTF-8 sequence at the start of `text` and its code point in `code`; 0 when
// there is none; ASCII is a sequence of one (a lone continuation byte, an overlong form, a surrogate, beyond U+10FFFF, cut short).
std::size_t DecodeUtf8(std::string_view text, char32_t& code);

// Appends `code` (at most U+10FFFF) in UTF-8.
void AppendUtf8(std::string& out, char32_t code);

// The length of the longest start of `text` of at most `max_bytes` bytes that ends between two characters
// of UTF-8 text (the whole text when it is short enough).
std::size_t Utf8PrefixLength(std::string_view text, std::size_t max_bytes);

}  // namespace vcharvest
