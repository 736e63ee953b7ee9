// Small text helpers shared by the modules.
#pragma once

#include <string>
#include <string_view>

namespace vcharvest {

// Every occurrence of `from` replaced by `to`; an empty `from` changes nothing.
std::string ReplaceAll(std::string_view text, std::string_view from, std::string_view to);

// Every occurrence of `needle` removed; an empty needle removes nothing.
inline std::string RemoveAll(std::string_view text, std::string_view needle) {
  return ReplaceAll(text, needle, "");
}

// RFC 4648 Base64 with padding.
std::string Base64(std::string_view bytes);

// `text` made safe for a one-line message: control characters (\n, \t, \x01, ...), invisible code points
// (C1 controls, soft hyphen, zero-width and direction marks, line and paragraph separators, the byte-order
// mark, as \u200b) and bytes that are not UTF-8 (\xe9) written as backslash escapes. Quotes and
// backslashes stay as they are.
std::string EscapeForMessage(std::string_view text);

// The same in double quotes, with quotes and backslashes escaped too: "a\"b\\c\n".
std::string QuoteForMessage(std::string_view text);

// What follows a peer's text that a message shows cut short: "...". The log's masking (MaskingSink) takes
// the bytes just before it for the start of a secret that the cut may have left there.
inline constexpr std::string_view kCutMark = "...";

// The longest start of `text` of at most `limit` bytes that does not end inside a UTF-8 sequence: where a
// message cuts a peer's text, before it appends kCutMark.
std::string_view CutAtCharacter(std::string_view text, std::size_t limit);

// A peer's text for a message: QuoteForMessage of at most its first 40 bytes, cut at a character's start
// (CutAtCharacter), with kCutMark inside the quotes when it was cut, so that the text can neither break a
// line nor flood one.
std::string QuotePeerText(std::string_view text);

// An ASCII control character: below 0x20, or DEL.
constexpr bool IsAsciiControl(char c) { return static_cast<unsigned char>(c) < 0x20 || c == 0x7f; }
bool HoldsAsciiControl(std::string_view text);

// ASCII letter case, whatever the locale: only A-Z and a-z are folded, every other byte is compared as it is
// (protocol names, header names, URL schemes).
constexpr char AsciiLower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }
std::string AsciiLower(std::string_view text);
bool EqualsIgnoringAsciiCase(std::string_view a, std::string_view b);
bool StartsWithIgnoringAsciiCase(std::string_view text, std::string_view prefix);

// The value of an ASCII hexadecimal digit (either case), or -1.
constexpr int HexDigitValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace vcharvest
