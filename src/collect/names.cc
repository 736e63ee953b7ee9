/*
 * Derives the names and flags of a counter from its configured name. NameCounter lowercases the
 * name once and takes every other value from that form, so spellings that differ only in case give
 * the same result. Lowercase handles ASCII bytes directly and passes other characters through
 * DecodeUtf8, the C library's case mapping and EncodeUtf8.
 */
#include "collect/names.h"

#include <locale.h>
#include <wctype.h>

#include <cstdint>

#include "base/text.h"

namespace vcharvest::collect {
namespace {

// The C.UTF-8 character classes, independent of the program's global locale; null when the C library
// lacks them, and then only ASCII letters are mapped.
locale_t Utf8Ctype() {
  // Made on the first call and kept until the process ends; a function-local static is initialized
  // once even when several threads arrive together.
  static const locale_t kLocale = newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(nullptr));
  return kLocale;
}

bool IsContinuation(unsigned char byte) { return (byte & 0xC0) == 0x80; }

// Decodes the well-formed UTF-8 sequence at the start of `text`; 0 as length when there is none.
std::size_t DecodeUtf8(std::string_view text, char32_t& code) {
  // Reads the first byte unchecked, so `text` must not be empty.
  const auto lead = static_cast<unsigned char>(text[0]);
  std::size_t length = 0;
  char32_t minimum = 0;
  // C0 and C1 are left out because they could only start overlong forms.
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
    if (!IsContinuation(byte)) return 0;
    code = (code << 6) | (byte & 0x3F);
  }
  // `minimum` refuses overlong forms: E0 80 AF decodes to 0x2F, below 0x800. Surrogates are
  // refused too.
  if (code < minimum || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) return 0;
  return length;
}

// U+00E9 takes the two-byte branch and becomes C3 A9.
void EncodeUtf8(char32_t code, std::string& out) {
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

}  // namespace

std::string Lowercase(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  const locale_t locale = Utf8Ctype();
  std::size_t i = 0;
  while (i < text.size()) {
    const char c = text[i];
    if (static_cast<unsigned char>(c) < 0x80) {
      out.push_back(c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c);
      ++i;
      continue;
    }
    char32_t code = 0;
    const std::size_t length = locale == nullptr ? 0 : DecodeUtf8(text.substr(i), code);
    if (length == 0) {
      // Only one byte is copied and skipped, so decoding can resume at the very next one.
      out.push_back(c);
      ++i;
      continue;
    }
    EncodeUtf8(static_cast<char32_t>(towlower_l(static_cast<wint_t>(code), locale)), out);
    // Advances by the length read, which may differ from the length written.
    i += length;
  }
  return out;
}

CounterNaming NameCounter(std::string_view configured_name) {
  CounterNaming naming;
  naming.metricName = Lowercase(configured_name);
  naming.influxMetricName = ReplaceAll(naming.metricName, ".", "_");
  // "cpu.usage.average" gives "cpu"; without a dot, find returns npos and substr keeps the whole
  // name.
  naming.measurementName = naming.metricName.substr(0, naming.metricName.find('.'));
  naming.rollup = RollupOf(naming.metricName);
  naming.datastore = naming.influxMetricName.find("datastore") != std::string::npos;
  return naming;
}

}  // namespace vcharvest::collect
