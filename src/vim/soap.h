// The SOAP 1.1 framing of vim25 requests and the first reading of their answers, shared by every operation
// (those of client.h and the performance query alike).
#pragma once

#include <string>
#include <string_view>

#include "base/error.h"
#include "base/moref.h"
#include "net/http.h"

namespace vcharvest::vim {

inline constexpr std::string_view kNamespace = "urn:vim25";
inline constexpr std::string_view kSoapAction = "urn:vim25/6.5";
inline constexpr std::string_view kContentType = "text/xml; charset=\"utf-8\"";

// `text` escaped for element content or a double-quoted attribute value. Text that XML 1.0 cannot carry
// (invalid UTF-8, a control character other than tab, line feed and carriage return, U+FFFE, U+FFFF) is
// refused with an error of kind kInvalid naming `what`; the error never repeats the text, which may be a
// password.
Result<std::string> XmlEscape(std::string_view text, std::string_view what);

// <name>escaped text</name>
Result<std::string> TextElement(std::string_view name, std::string_view text);
// <name type="escaped type">escaped value</name>
Result<std::string> MoRefElement(std::string_view name, const MoRef& ref);

// The request document around one operation element, whose default namespace becomes "urn:vim25".
std::string Envelope(std::string_view operation_xml);

// The answer of one call read at the HTTP level: the body of a 200 answer; for 500 the SOAP fault it holds
// ("faultcode: faultstring", kind kSoapFault); for any other status the status line (kind kHttpStatus).
// A 200 body is handed on unparsed: its decoder parses it once and still reports a fault found in it.
Result<std::string> CheckAnswer(net::HttpResponse response);

}  // namespace vcharvest::vim
