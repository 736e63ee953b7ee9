// The SOAP 1.1 framing of vim25 requests and the first reading of their answers, shared by every operation
// (those of client.h and the performance query alike).
#pragma once

#include <string>
#include <string_view>

#include "base/error.h"
#include "net/http.h"

namespace vcharvest::vim {

inline constexpr std::string_view kSoapAction = "urn:vim25/6.5";
inline constexpr std::string_view kContentType = "text/xml; charset=\"utf-8\"";

// The request document around one operation element, whose default namespace becomes "urn:vim25". The
// element's own buffer becomes the document's: a large request is not held twice.
std::string Envelope(std::string operation_xml);
// The same document written in place, for a request built straight into a buffer of its own: what comes
// before the operation element and what after it.
void AppendEnvelopeHead(std::string& out);
void AppendEnvelopeTail(std::string& out);

// The answer of one call read at the HTTP level: the body of a 200 answer; for 500 the SOAP fault it holds
// (Error::SoapFault, "faultcode: faultstring"); for any other status, or a 500 without a readable fault,
// the status line (Error::HttpStatus). A 200 body is handed on unread: its decoder reads it once and still
// reports a fault found in it.
Result<std::string> CheckAnswer(net::HttpResponse response);

}  // namespace vcharvest::vim
