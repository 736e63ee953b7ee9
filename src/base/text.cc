/*
 * Text helpers for messages and protocols: replacing, escaping, cutting, Base64 and ASCII case.
 * Escaping has one core, AppendEscaped, which EscapeForMessage runs bare and QuoteForMessage runs
 * between quotes; QuotePeerText shortens its text first and then quotes it.
 */
#include "base/text.h"

#include <fmt/format.h>

#include <algorithm>
#include <cstdint>
#include <iterator>

#include "base/utf8.h"

namespace vcharvest {
std::string ReplaceAll(std::string_view text, std::string_view from, std::string_view to) {
  // An empty `from` would be found at every position without moving `start`, and the loop would
  // not end.
  if (from.empty()) return std::string(text);
  std::string out;
  out.reserve(text.size());
  std::size_t start = 0;
  for (std::size_t hit = text.find(from); hit != std::string_view::npos; hit = text.find(from, start)) {
    out.append(text.substr(start, hit - start));
    out.append(to);
    // The search goes on behind the hit, so inserted text is never searched: "aaa" with "aa"
    // replaced by "b" gives "ba".
    start = hit + from.size();
  }
  out.append(text.substr(start));
  return out;
}

namespace {

// Code points that would disturb a terminal line though they are no controls.
bool IsInvisible(char32_t code) {
  // C1 controls, the soft hyphen, zero-width and direction marks, line and paragraph separators,
  // and the byte order mark.
  return (code >= 0x80 && code <= 0x9F) || code == 0xAD || (code >= 0x200B && code <= 0x200F) ||
         (code >= 0x2028 && code <= 0x202E) || (code >= 0x2060 && code <= 0x206F) || code == 0xFEFF;
}

// The named escape of an ASCII control character, or nullptr.
const char* NamedEscape(char c) {
  switch (c) {
    case '\a': return "\\a";
    case '\b': return "\\b";
    case '\f': return "\\f";
    case '\n': return "\\n";
    case '\r': return "\\r";
    case '\t': return "\\t";
    case '\v': return "\\v";
    default: return nullptr;
  }
}

void AppendEscaped(std::string& out, std::string_view text, bool quoted) {
  for (std::size_t at = 0; at < text.size();) {
    const char c = text[at];
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 0x80) {
      // Unquoted, a backslash passes unchanged, so text that is already escaped or quoted can go
      // through EscapeForMessage again without changing.
      if (quoted && (c == '"' || c == '\\')) {
        out.push_back('\\');
        out.push_back(c);
      } else if (const char* named = NamedEscape(c)) {
        out.append(named);
      } else if (byte < 0x20 || byte == 0x7F) {
        fmt::format_to(std::back_inserter(out), "\\x{:02x}", byte);
      } else {
        out.push_back(c);
      }
      ++at;
      continue;
    }
    char32_t code = 0;
    const std::size_t length = DecodeUtf8(text.substr(at), code);
    if (length == 0) {
      // Only this one byte is given up as invalid; decoding resumes at the next, so a broken
      // sequence does not swallow the text after it.
      fmt::format_to(std::back_inserter(out), "\\x{:02x}", byte);
      ++at;
    } else if (IsInvisible(code)) {
      fmt::format_to(std::back_inserter(out), "\\u{:04x}", static_cast<std::uint32_t>(code));
      at += length;
    } else {
      out.append(text.substr(at, length));
      at += length;
    }
  }
}

}  // namespace

std::string EscapeForMessage(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  AppendEscaped(out, text, false);
  return out;
}

std::string QuoteForMessage(std::string_view text) {
  std::string out = "\"";
  AppendEscaped(out, text, true);
  out.push_back('"');
  return out;
}

std::string_view CutAtCharacter(std::string_view text, std::size_t limit) {
  if (text.size() <= limit) return text;
  // text[limit] exists here because the text is longer than the limit. For "abc" and a two-byte
  // character with limit 4, the cut falls on the second byte and moves back to 3, leaving "abc".
  std::size_t cut = limit;
  // Back to the byte that starts the sequence the cut falls in.
  while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;
  return text.substr(0, cut);
}

std::string QuotePeerText(std::string_view text) {
  constexpr std::size_t kShown = 40;
  // Cut before escaping, so the limit counts the peer's own bytes and no escape is split.
  const std::string_view shown = CutAtCharacter(text, kShown);
  std::string out = QuoteForMessage(shown);
  // Placed inside the closing quote, directly after the shown text, where MaskingSink looks for
  // the start of a cut secret.
  if (shown.size() < text.size()) out.insert(out.size() - 1, kCutMark);
  return out;
}

bool HoldsAsciiControl(std::string_view text) {
  return std::any_of(text.begin(), text.end(), [](char c) { return IsAsciiControl(c); });
}

std::string Base64(std::string_view bytes) {
  static constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  // Four characters for each group of three bytes, a started one included: 4 bytes reserve 8.
  out.reserve((bytes.size() + 2) / 3 * 4);
  std::size_t i = 0;
  // Through unsigned char, since a sign-extended byte would overwrite its neighbours' bits in the
  // group.
  auto byte = [&](std::size_t at) { return static_cast<unsigned>(static_cast<unsigned char>(bytes[at])); };
  for (; i + 3 <= bytes.size(); i += 3) {
    // "Man" is 0x4D616E, split into 19, 22, 5 and 46: "TWFu".
    const unsigned group = byte(i) << 16 | byte(i + 1) << 8 | byte(i + 2);
    out.push_back(kAlphabet[group >> 18 & 63]);
    out.push_back(kAlphabet[group >> 12 & 63]);
    out.push_back(kAlphabet[group >> 6 & 63]);
    out.push_back(kAlphabet[group & 63]);
  }
  const std::size_t rest = bytes.size() - i;
  if (rest > 0) {
    // Missing bytes count as zero bits and "=" fills the group up to four: "M" gives "TQ==", "Ma"
    // gives "TWE=".
    const unsigned group = byte(i) << 16 | (rest == 2 ? byte(i + 1) << 8 : 0);
    out.push_back(kAlphabet[group >> 18 & 63]);
    out.push_back(kAlphabet[group >> 12 & 63]);
    out.push_back(rest == 2 ? kAlphabet[group >> 6 & 63] : '=');
    out.push_back('=');
  }
  return out;
}

std::string AsciiLower(std::string_view text) {
  std::string lower(text);
  for (char& c : lower) c = AsciiLower(c);
  return lower;
}

bool StartsWithIgnoringAsciiCase(std::string_view text, std::string_view prefix) {
  if (text.size() < prefix.size()) return false;
  for (std::size_t i = 0; i < prefix.size(); ++i) {
    if (AsciiLower(text[i]) != AsciiLower(prefix[i])) return false;
  }
  return true;
}

bool EqualsIgnoringAsciiCase(std::string_view a, std::string_view b) {
  // With equal sizes, the prefix comparison covers the whole of both texts.
  return a.size() == b.size() && StartsWithIgnoringAsciiCase(a, b);
}

}  // namespace vcharvest
