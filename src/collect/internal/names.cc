/*
 * Lower-cases names and derives from one configured counter name all that its points need.
 * NameCounter runs Lowercase first and builds every other text from that result, so the spelling
 * of letters in the configuration does not change the field key, the measurement or the rollup.
 */
#include "collect/internal/names.h"

#include <locale.h>
#include <wctype.h>

#include <cstdint>

#include "base/text.h"
#include "base/utf8.h"
#include "influx/point.h"

namespace vcharvest::collect {
namespace {

// The C.UTF-8 character classes, independent of the program's global locale; null when the C library
// lacks them, and then only ASCII letters are mapped.
locale_t Utf8Ctype() {
  // The locale is created on the first call and kept for the life of the process; C++ runs this
  // initialization once even when threads arrive together.
  static const locale_t kLocale = newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(nullptr));
  return kLocale;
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
      out.push_back(AsciiLower(c));
      ++i;
      continue;
    }
    char32_t code = 0;
    const std::size_t length = locale == nullptr ? 0 : DecodeUtf8(text.substr(i), code);
    // Without a locale, or on bytes that do not decode, one byte is copied and decoding starts
    // again at the next.
    if (length == 0) {
      out.push_back(c);
      ++i;
      continue;
    }
    AppendUtf8(out, static_cast<char32_t>(towlower_l(static_cast<wint_t>(code), locale)));
    // The step is the length read, since the lower-case form may be shorter: the three-byte Kelvin
    // sign becomes a one-byte "k".
    i += length;
  }
  return out;
}

CounterNaming NameCounter(std::string_view configured_name) {
  CounterNaming naming;
  // RollupOf matches lower-case endings, so this comes first. "CPU.Usage.Average" gives
  // "cpu.usage.average", the field key "cpu_usage_average", the measurement "cpu" and kAverage.
  naming.metricName = Lowercase(configured_name);
  naming.influxMetricName = ReplaceAll(naming.metricName, ".", "_");
  naming.escapedFieldKey = influx::EscapeFieldKey(naming.influxMetricName);
  naming.measurementName = naming.metricName.substr(0, naming.metricName.find('.'));
  naming.rollup = RollupOf(naming.metricName);
  naming.datastore = naming.influxMetricName.find("datastore") != std::string::npos;
  return naming;
}

}  // namespace vcharvest::collect
