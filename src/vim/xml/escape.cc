/*
 * Turns text into the form XML requests carry, in one walk that both writes and checks. Escape
 * classes each byte through a 256-entry table and appends to a string or, given null, only judges.
 * AppendEscaped and CheckCarried wrap that walk and turn a refusal into an error built from the
 * text's name alone. The two element writers build on AppendEscaped and pass its error on.
 */
#include "vim/xml/escape.h"

#include <array>
#include <cstdint>

#include "base/utf8.h"

namespace vcharvest::vim::xml {
namespace {

enum class Refusal : std::uint8_t { kNone, kNotUtf8, kNotXmlCharacter };

// What a byte needs: nothing (it stands for itself), an escape, a look at the UTF-8 sequence it starts,
// or refusal (a control character).
enum class Byte : std::uint8_t { kPlain, kEscaped, kMultibyte, kRefused };

constexpr std::array<Byte, 256> kBytes = [] {
  std::array<Byte, 256> table{};
  for (int c = 0; c < 0x20; ++c) table[c] = Byte::kRefused;
  // Has to come after the control characters are refused, since tab, line feed and carriage return
  // lie below 0x20. Bytes assigned nowhere keep kPlain, the zero value.
  for (unsigned char c : std::string_view("&<>\"\t\n\r")) table[c] = Byte::kEscaped;
  for (int c = 0x80; c < 0x100; ++c) table[c] = Byte::kMultibyte;
  return table;
}();

std::string_view EscapeOf(char c) {
  switch (c) {
    case '&': return "&amp;";
    case '<': return "&lt;";
    case '>': return "&gt;";
    case '"': return "&quot;";
    case '\t': return "&#9;";
    case '\n': return "&#10;";
    // Only bytes the table marks kEscaped get here, so what is left is the carriage return.
    default: return "&#13;";
  }
}

// Walks `text`, appending its escaped form to `out` unless it is null; stops at the first character XML
// cannot carry.
Refusal Escape(std::string_view text, std::string* out) {
  std::size_t run = 0;  // start of the bytes not yet appended
  std::size_t i = 0;
  while (i < text.size()) {
    const Byte kind = kBytes[static_cast<unsigned char>(text[i])];
    if (kind == Byte::kPlain) {
      ++i;
      continue;
    }
    if (kind == Byte::kRefused) return Refusal::kNotXmlCharacter;
    if (kind == Byte::kMultibyte) {
      char32_t code = 0;
      const std::size_t length = DecodeUtf8(text.substr(i), code);
      if (length == 0) return Refusal::kNotUtf8;
      if (code == 0xFFFE || code == 0xFFFF) return Refusal::kNotXmlCharacter;
      // `run` stays put, so a multibyte character is copied together with the plain bytes around
      // it.
      i += length;
      continue;
    }
    // For "a&b" this appends "a" and the escape at i = 1 and sets run to 2; the "b" follows after
    // the loop.
    if (out != nullptr) out->append(text.substr(run, i - run)).append(EscapeOf(text[i]));
    run = ++i;
  }
  if (out != nullptr) out->append(text.substr(run));
  return Refusal::kNone;
}

Status Refused(Refusal refusal, TextName what) {
  std::string text(what.first);
  text.append(what.second);
  text.append(refusal == Refusal::kNotUtf8 ? " is not valid UTF-8" : " holds a character that XML 1.0 cannot carry");
  return Error(ErrorKind::kInvalid, std::move(text));
}

}  // namespace

Status AppendEscaped(std::string& out, std::string_view text, TextName what) {
  const std::size_t size = out.size();
  const Refusal refusal = Escape(text, &out);
  if (refusal == Refusal::kNone) return {};
  // Escape may have appended part of the text before the refused character.
  out.resize(size);
  return Refused(refusal, what);
}

Status CheckCarried(std::string_view text, TextName what) {
  const Refusal refusal = Escape(text, nullptr);
  if (refusal == Refusal::kNone) return {};
  return Refused(refusal, what);
}

// `name` is written as it stands, so it must already be an XML name. On refusal the opening tag
// stays in `out`; only the text is rolled back.
Status AppendTextElement(std::string& out, std::string_view name, std::string_view text) {
  out.append("<").append(name).append(">");
  if (Status status = AppendEscaped(out, text, {"the ", name}); !status.ok()) return status;
  out.append("</").append(name).append(">");
  return {};
}

Status AppendReferenceElement(std::string& out, std::string_view name, const MoRef& ref) {
  out.append("<").append(name).append(" type=\"");
  if (Status status = AppendEscaped(out, ref.type, {"the type of ", name}); !status.ok()) return status;
  out.append("\">");
  if (Status status = AppendEscaped(out, ref.value, {"the value of ", name}); !status.ok()) return status;
  out.append("</").append(name).append(">");
  return {};
}

}  // namespace vcharvest::vim::xml
