/*
 * Supplies the reader's helpers that stand outside its class: namespace lookup, line ends,
 * trimming, quoting for error texts and the test for permitted characters. They keep no state and
 * depend only on their arguments.
 */
#include "vim/internal/xml_reader.h"

namespace vcharvest::vim::internal {
namespace {

constexpr std::string_view kSoapNs = "http://schemas.xmlsoap.org/soap/envelope/";
constexpr std::string_view kXsiNs = "http://www.w3.org/2001/XMLSchema-instance";
constexpr std::string_view kVimNs = "urn:vim25";
constexpr std::string_view kXmlNs = "http://www.w3.org/XML/1998/namespace";

}  // namespace

XmlSpace SpaceOf(std::string_view uri) {
  // An empty URI is what xmlns="" declares: no namespace, as opposed to an unknown one.
  if (uri.empty()) return XmlSpace::kNone;
  if (uri == kVimNs) return XmlSpace::kVim;
  if (uri == kSoapNs) return XmlSpace::kSoap;
  if (uri == kXsiNs) return XmlSpace::kXsi;
  if (uri == kXmlNs) return XmlSpace::kXml;
  return XmlSpace::kOther;
}

void AppendNormalisingLineEnds(std::string_view raw, std::string& out) {
  for (std::size_t i = 0; i < raw.size(); ++i) {
    if (raw[i] != '\r') {
      out.push_back(raw[i]);
      continue;
    }
    out.push_back('\n');
    // Skips the LF of a pair already written as one LF: CR LF CR gives two LFs, not three.
    if (i + 1 < raw.size() && raw[i + 1] == '\n') ++i;
  }
}

std::string_view Trim(std::string_view text) {
  while (!text.empty() && IsSpace(text.front())) text.remove_prefix(1);
  while (!text.empty() && IsSpace(text.back())) text.remove_suffix(1);
  return text;
}

std::string Quote(std::string_view text) {
  constexpr std::size_t kShown = 40;
  if (text.size() <= kShown) return fmt::format("\"{}\"", text);
  return fmt::format("\"{}...\"", text.substr(0, kShown));
}

// Zero and the surrogates D800 to DFFF fall outside, so AppendReference refuses &#0; and &#xD800;.
bool IsXmlChar(std::uint32_t code) {
  return code == 0x9 || code == 0xA || code == 0xD || (code >= 0x20 && code <= 0xD7FF) ||
         (code >= 0xE000 && code <= 0xFFFD) || (code >= 0x10000 && code <= 0x10FFFF);
}

}  // namespace vcharvest::vim::internal
