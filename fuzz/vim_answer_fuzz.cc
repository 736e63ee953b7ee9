// vim25 answers. The input is one answer body, handed to every decoder of the client's operations and of
// the inventory retrievals, and to the HTTP-level check with statuses 200, 500 and 404. Properties, with
// the envelope read here independently (elements matched by local name, as vim25 answers are):
// - a body whose SOAP Body starts with a Fault gives, from every decoder and from a 500 answer, an error
//   of kind kSoapFault reading "<faultcode>: <faultstring>"; no other body gives kSoapFault;
// - every other failure is of kind kDecode (decoders) or kHttpStatus (the HTTP-level check), the
//   latter naming the status line;
// - a 200 answer is handed on unchanged;
// - a RetrieveProperties decoder that succeeds gives one record per object content, in answer order,
//   each with the reference of its obj element; a decoded name is the text of the object content's one
//   "name" property, or empty without one.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <pugixml.hpp>

#include "base/moref.h"
#include "fuzz/check.h"
#include "net/http.h"
#include "vim/internal/decoders.h"
#include "vim/inventory_decode.h"
#include "vim/soap.h"

namespace vcharvest::fuzz {
namespace {

std::string_view Local(const pugi::xml_node& node) {
  std::string_view name = node.name();
  std::size_t colon = name.find(':');
  return colon == std::string_view::npos ? name : name.substr(colon + 1);
}

pugi::xml_node FirstElement(const pugi::xml_node& node, std::string_view local) {
  for (pugi::xml_node child = node.first_child(); child; child = child.next_sibling()) {
    if (child.type() == pugi::node_element && (local.empty() || Local(child) == local)) return child;
  }
  return {};
}

// Character data of the node's own text children, CDATA included.
std::string OwnText(const pugi::xml_node& node) {
  std::string out;
  for (pugi::xml_node child = node.first_child(); child; child = child.next_sibling()) {
    if (child.type() == pugi::node_pcdata || child.type() == pugi::node_cdata) out += child.value();
  }
  return out;
}

// What the answer holds, as read here.
struct Reading {
  std::optional<std::string> fault;  // "<faultcode>: <faultstring>" when the Body starts with a Fault
  std::vector<MoRef> objects;        // the obj of every returnval of the first Body element
  // Per returnval: the text of its "name" property's val; nothing without one, "" marks more than one.
  std::vector<std::optional<std::string>> names;
  std::vector<bool> repeated_name;
};

Reading Read(std::string_view body) {
  Reading reading;
  pugi::xml_document doc;
  if (!doc.load_buffer(body.data(), body.size(), pugi::parse_default, pugi::encoding_utf8)) return reading;
  pugi::xml_node envelope = doc.document_element();
  if (Local(envelope) != "Envelope") return reading;
  pugi::xml_node first = FirstElement(FirstElement(envelope, "Body"), "");
  if (!first) return reading;
  if (Local(first) == "Fault") {
    reading.fault = OwnText(FirstElement(first, "faultcode")) + ": " + OwnText(FirstElement(first, "faultstring"));
    return reading;
  }
  for (pugi::xml_node returnval = first.first_child(); returnval; returnval = returnval.next_sibling()) {
    if (returnval.type() != pugi::node_element || Local(returnval) != "returnval") continue;
    pugi::xml_node obj = FirstElement(returnval, "obj");
    reading.objects.push_back(MoRef{obj.attribute("type").value(), OwnText(obj)});
    std::optional<std::string> name;
    bool repeated = false;
    for (pugi::xml_node prop = returnval.first_child(); prop; prop = prop.next_sibling()) {
      if (prop.type() != pugi::node_element || Local(prop) != "propSet") continue;
      if (OwnText(FirstElement(prop, "name")) != "name") continue;
      repeated = repeated || name.has_value();
      name = OwnText(FirstElement(prop, "val"));
    }
    reading.names.push_back(std::move(name));
    reading.repeated_name.push_back(repeated);
  }
  return reading;
}

// Checks the outcome of one decoder against the reading, and returns whether it succeeded.
template <typename T>
bool CheckOutcome(std::string_view decoder, const T& outcome, const Reading& reading, std::string_view body) {
  if (reading.fault) {
    Check(!outcome.ok() && outcome.error().kind() == ErrorKind::kSoapFault &&
              outcome.error().message() == *reading.fault,
          "an answer with a fault gives that fault", {{"decoder", decoder}, {"body", body}, {"fault", *reading.fault}});
    return false;
  }
  if (outcome.ok()) return true;
  Check(outcome.error().kind() == ErrorKind::kDecode, "an answer without a fault fails only to decode",
        {{"decoder", decoder}, {"body", body}, {"error", outcome.error().message()}});
  return false;
}

template <typename Record>
void CheckRecords(std::string_view decoder, const Result<std::vector<Record>>& records, const Reading& reading,
                  std::string_view body) {
  if (!CheckOutcome(decoder, records, reading, body)) return;
  bool same = records->size() == reading.objects.size();
  for (std::size_t i = 0; same && i < records->size(); ++i) same = (*records)[i].obj == reading.objects[i];
  Check(same, "one record per object content, in answer order, with its obj", {{"decoder", decoder}, {"body", body}});
}

void CheckNames(const Result<std::vector<vim::ObjectName>>& names, const Reading& reading, std::string_view body) {
  if (!names.ok() || names->size() != reading.names.size()) return;  // CheckRecords covers the count
  for (std::size_t i = 0; i < names->size(); ++i) {
    if (reading.repeated_name[i]) continue;
    std::string expected = reading.names[i].value_or("");
    Check((*names)[i].name == expected, "a decoded name is the text of the name property",
          {{"body", body}, {"name", (*names)[i].name}, {"expected", expected}});
  }
}

void CheckHttpLevel(std::string_view body, const Reading& reading) {
  auto ok = vim::CheckAnswer(net::HttpResponse{200, "200 OK", std::string(body)});
  Check(ok.ok() && *ok == body, "a 200 answer is handed on unchanged", {{"body", body}});

  auto failed = vim::CheckAnswer(net::HttpResponse{500, "500 Internal Server Error", std::string(body)});
  Check(!failed.ok(), "a 500 answer is an error", {{"body", body}});
  if (reading.fault) {
    Check(failed.error().kind() == ErrorKind::kSoapFault && failed.error().message() == *reading.fault,
          "a 500 answer with a fault gives that fault", {{"body", body}, {"error", failed.error().message()}});
  } else {
    Check(failed.error().kind() == ErrorKind::kHttpStatus && failed.error().message() == "500 Internal Server Error",
          "a 500 answer without a fault gives its status line", {{"body", body}, {"error", failed.error().message()}});
  }

  auto missing = vim::CheckAnswer(net::HttpResponse{404, "404 Not Found", std::string(body)});
  Check(!missing.ok() && missing.error().kind() == ErrorKind::kHttpStatus &&
            missing.error().message() == "404 Not Found",
        "another status gives its status line", {{"body", body}});
}

}  // namespace
}  // namespace vcharvest::fuzz

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace vcharvest;
  using namespace vcharvest::fuzz;
  namespace internal = vim::internal;
  std::string_view body = AsText(data, size);
  Reading reading = Read(body);

  CheckHttpLevel(body, reading);
  CheckOutcome("DecodeServiceContent", internal::DecodeServiceContent(body), reading, body);
  CheckOutcome("DecodeLogin", internal::DecodeLogin(body), reading, body);
  CheckOutcome("DecodeLogout", internal::DecodeLogout(body), reading, body);
  CheckOutcome("DecodeCreateContainerView", internal::DecodeCreateContainerView(body), reading, body);
  CheckOutcome("DecodePerfCounters", internal::DecodePerfCounters(body, MoRef{"PerformanceManager", "PerfMgr"}),
               reading, body);
  CheckOutcome("DecodeMoRefList view",
               internal::DecodeMoRefList(body, MoRef{"ContainerView", "session[1]view-1"}, "view"), reading, body);
  CheckOutcome("DecodeMoRefList childEntity",
               internal::DecodeMoRefList(body, MoRef{"Folder", "group-d1"}, "childEntity"), reading, body);
  CheckOutcome("DecodeRetrieveProperties", internal::DecodeRetrieveProperties(body), reading, body);
  CheckRecords("DecodeVmSummaries", internal::DecodeVmSummaries(body), reading, body);
  CheckRecords("DecodeHostSummaries", internal::DecodeHostSummaries(body), reading, body);
  CheckRecords("DecodeResourcePools", internal::DecodeResourcePools(body), reading, body);
  CheckRecords("DecodeClusters", internal::DecodeClusters(body), reading, body);
  auto names = internal::DecodeNames(body);
  CheckRecords("DecodeNames", names, reading, body);
  CheckNames(names, reading, body);
  return 0;
}
