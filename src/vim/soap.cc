/*
 * Turns values into XML text for a SOAP request, and an HTTP response into either its body or an
 * error. XmlEscape does the checking and escaping for TextElement and MoRefElement, which pass on
 * its first error; Envelope then wraps a finished operation element. CheckAnswer handles the way
 * back, deciding by the HTTP status and parsing only a 500. The functions share no state.
 */
#include "vim/soap.h"

#include <cstdint>
#include <utility>

#include <pugixml.hpp>

#include "base/utf8.h"
#include "vim/internal/answer.h"

namespace vcharvest::vim {
namespace {

// Of the control characters below 0x20 only tab, line feed and carriage return pass; 0x0B, for
// instance, is refused.
bool IsXmlChar(char32_t c) {
  if (c < 0x20) return c == 0x9 || c == 0xA || c == 0xD;
  return c != 0xFFFE && c != 0xFFFF;
}

std::string StatusLineOf(const net::HttpResponse& response) {
  if (!response.status_line.empty()) return response.status_line;
  return std::to_string(response.status);
}

}  // namespace

// Works character by character, not byte by byte, so that a multi-byte character is checked as one
// code point and copied whole. Errors name the text by `what` and never quote it.
Result<std::string> XmlEscape(std::string_view text, std::string_view what) {
  std::string out;
  // A lower bound: escaping only lengthens the text, as a&b grows from 3 bytes to 7.
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    char32_t c = 0;
    const std::size_t length = DecodeUtf8(text.substr(i), c);
    // Returning here also keeps the loop finite, as a zero length would never advance `i`.
    if (length == 0) return Error(ErrorKind::kInvalid, std::string(what) + " is not valid UTF-8");
    if (!IsXmlChar(c)) {
      return Error(ErrorKind::kInvalid, std::string(what) + " holds a character that XML 1.0 cannot carry");
    }
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      case '\'': out += "&apos;"; break;
      // Written as references so that neither line-end nor attribute-value normalisation changes them.
      case '\t': out += "&#9;"; break;
      case '\n': out += "&#10;"; break;
      case '\r': out += "&#13;"; break;
      default: out.append(text.substr(i, length));
    }
    i += length;
  }
  return out;
}

Result<std::string> TextElement(std::string_view name, std::string_view text) {
  Result<std::string> escaped = XmlEscape(text, "the " + std::string(name));
  if (!escaped.ok()) return escaped.error();
  std::string out;
  out.append("<").append(name).append(">").append(*escaped).append("</").append(name).append(">");
  return out;
}

// The type lands inside a double-quoted attribute, which is why the quote escapes in XmlEscape
// matter here.
Result<std::string> MoRefElement(std::string_view name, const MoRef& ref) {
  Result<std::string> type = XmlEscape(ref.type, "the type of " + std::string(name));
  if (!type.ok()) return type.error();
  Result<std::string> value = XmlEscape(ref.value, "the value of " + std::string(name));
  if (!value.ok()) return value.error();
  std::string out;
  out.append("<").append(name).append(" type=\"").append(*type).append("\">").append(*value);
  out.append("</").append(name).append(">");
  return out;
}

// `operation_xml` is inserted as it stands, so its texts must already be escaped.
std::string Envelope(std::string_view operation_xml) {
  // The operation element is the Body's only child; declaring urn:vim25 as the Body's default namespace
  // puts it and all its unprefixed descendants there.
  constexpr std::string_view kHead =
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>"
      "<soapenv:Envelope xmlns:soapenv=\"http://schemas.xmlsoap.org/soap/envelope/\" "
      "xmlns:xsd=\"http://www.w3.org/2001/XMLSchema\" "
      "xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\">"
      "<soapenv:Body xmlns=\"";
  constexpr std::string_view kTail = "</soapenv:Body></soapenv:Envelope>";
  std::string out;
  // The 2 counts the quote and bracket that close the Body start tag, which makes the reservation
  // exact.
  out.reserve(kHead.size() + kNamespace.size() + 2 + operation_xml.size() + kTail.size());
  out.append(kHead).append(kNamespace).append("\">").append(operation_xml).append(kTail);
  return out;
}

// A 200 body is moved out unparsed, so its content is left for the caller to judge. A 500 is
// parsed because SOAP 1.1 sends faults with that status.
Result<std::string> CheckAnswer(net::HttpResponse response) {
  if (response.status == 200) return std::move(response.body);
  if (response.status != 500) return Error::HttpStatus(response.status, StatusLineOf(response));
  // Must outlive `first`, which is only a handle into this document.
  pugi::xml_document doc;
  Result<pugi::xml_node> first = internal::OpenBodyInPlace(doc, response.body);
  if (first.ok() && internal::LocalName(*first) == "Fault") return internal::FaultError(*first, response.status);
  // A 500 without a readable fault (a proxy's error page, a cut answer): the status says most.
  return Error::HttpStatus(response.status, StatusLineOf(response));
}

}  // namespace vcharvest::vim
