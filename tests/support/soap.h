// Test support: SOAP envelopes as the simulated vCenter writes them, for the answers a test serves or decodes
// and the requests it sends.
#pragma once

#include <string>
#include <string_view>

namespace vcharvest::testing {

// The simulator's envelope around a body, byte for byte: the XML declaration and a line feed, then
// soapenc, soapenv, xsd and xsi bound on the envelope.
inline constexpr std::string_view kSoapEnvelopeStart =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
    "<soapenv:Envelope xmlns:soapenc=\"http://schemas.xmlsoap.org/soap/encoding/\" "
    "xmlns:soapenv=\"http://schemas.xmlsoap.org/soap/envelope/\" xmlns:xsd=\"http://www.w3.org/2001/XMLSchema\" "
    "xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\"><soapenv:Body>";
inline constexpr std::string_view kSoapEnvelopeEnd = "</soapenv:Body></soapenv:Envelope>";

// Where an answer binds the xsi prefix of its type attributes: on the envelope, as a vCenter does, or only on
// the typed elements themselves, which then must bind a prefix of their own.
enum class XsiBinding { kEnvelope, kElements };

// `body` in the envelope.
inline std::string SoapEnvelope(std::string_view body, XsiBinding xsi = XsiBinding::kEnvelope) {
  std::string envelope(kSoapEnvelopeStart);
  if (xsi == XsiBinding::kElements) {
    constexpr std::string_view kXsi = " xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\"";
    envelope.erase(envelope.find(kXsi), kXsi.size());
  }
  return envelope.append(body).append(kSoapEnvelopeEnd);
}

// A RetrievePropertiesResponse of the given object contents (its returnval elements), in the envelope.
inline std::string RetrievePropertiesAnswer(std::string_view contents, XsiBinding xsi = XsiBinding::kEnvelope) {
  return SoapEnvelope("<RetrievePropertiesResponse xmlns=\"urn:vim25\">" + std::string(contents) +
                          "</RetrievePropertiesResponse>",
                      xsi);
}

}  // namespace vcharvest::testing
