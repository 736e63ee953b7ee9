#include "vim/internal/soap.h"

#include <optional>
#include <utility>

#include "vim/internal/decoders.h"
#include "vim/xml/namespaces.h"

namespace vcharvest::vim {
namespace {

constexpr std::string_view kEnvelopeTail = "</soapenv:Body></soapenv:Envelope>";

std::string StatusLineOf(const net::HttpResponse& response) {
  if (!response.status_line.empty()) return response.status_line;
  return std::to_string(response.status);
}

}  // namespace

// The operation element is the Body's only child; declaring urn:vim25 as the Body's default namespace puts
// it and all its unprefixed descendants there.
void AppendEnvelopeHead(std::string& out) {
  out.append("<?xml version=\"1.0\" encoding=\"UTF-8\"?><soapenv:Envelope xmlns:soapenv=\"");
  out.append(xml::UriOf(xml::Space::kSoapEnvelope)).append("\" xmlns:xsd=\"").append(xml::UriOf(xml::Space::kXsd));
  out.append("\" xmlns:xsi=\"").append(xml::UriOf(xml::Space::kXsi)).append("\"><soapenv:Body xmlns=\"");
  out.append(xml::UriOf(xml::Space::kVim)).append("\">");
}

void AppendEnvelopeTail(std::string& out) { out.append(kEnvelopeTail); }

std::string Envelope(std::string operation_xml) {
  std::string head;
  AppendEnvelopeHead(head);
  operation_xml.reserve(head.size() + operation_xml.size() + kEnvelopeTail.size());
  operation_xml.insert(0, head);
  AppendEnvelopeTail(operation_xml);
  return operation_xml;
}

Result<std::string> CheckAnswer(net::HttpResponse response) {
  if (response.status == 200) return std::move(response.body);
  if (response.status == 500) {
    if (std::optional<Error> fault = internal::FaultOf(response.body, response.status)) return *std::move(fault);
  }
  // Another status, or a 500 without a readable fault (a proxy's error page, a cut answer): the status says
  // most.
  return Error::HttpStatus(response.status, StatusLineOf(response));
}

}  // namespace vcharvest::vim
