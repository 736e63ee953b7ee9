/*
 * Turns one logged request, held as JSON, into a single line of text that a test can compare with
 * an expected string. RequestKind gives the short form and DescribeRequest the one with arguments;
 * both build on the small joining helpers and keep no state. Most fields are read with a default,
 * so an absent one shows up in the text instead of throwing.
 */
#include "support/sim_requests.h"

#include <vector>

namespace vcharvest::testing {
namespace {

using json = nlohmann::json;

std::string Ref(const json& ref) {
  const std::string type = ref.value("type", "");
  return type + ":" + (type == "ContainerView" ? "<view>" : ref.value("value", ""));
}

// The separator is left out while `out` is still empty, not just for the first text: {"a", "b"}
// gives "a,b", but {"", "b"} gives "b".
std::string Join(const std::vector<std::string>& texts, const char* separator) {
  std::string out;
  for (const std::string& text : texts) out += (out.empty() ? "" : separator) + text;
  return out;
}

// The property specs' types, joined by ",".
std::string Types(const json& request) {
  std::vector<std::string> types;
  for (const json& spec : request.value("propSet", json::array())) types.push_back(spec.value("type", ""));
  return Join(types, ",");
}

}  // namespace

std::string RequestKind(const json& request) {
  std::string text = request.value("operation", "");
  // The space is added even when propSet is absent or empty, so the line then ends in a blank.
  if (text == "RetrieveProperties" || text == "RetrievePropertiesEx") text += " " + Types(request);
  if (text == "ContinueRetrievePropertiesEx" || text == "CancelRetrievePropertiesEx") {
    text += " " + request.value("retrievalType", "");
  }
  return text;
}

std::string DescribeRequest(const json& request) {
  const std::string operation = request.value("operation", "");
  std::string out = operation;
  if (operation == "RetrieveProperties" || operation == "RetrievePropertiesEx") {
    // An absent specSet reads as 0 and so is shown, as " specSet=0".
    if (request.value("specSet", 0) != 1) out += " specSet=" + std::to_string(request.value("specSet", 0));
    for (const json& spec : request.value("propSet", json::array())) {
      out += " " + spec.value("type", "");
      if (spec.contains("all")) out += " all=" + spec["all"].get<std::string>();
      // A const json needs the key to exist for operator[], so each spec must carry pathSet; null
      // or an empty array adds nothing.
      if (!spec["pathSet"].empty()) out += " paths=" + Join(spec["pathSet"].get<std::vector<std::string>>(), ",");
    }
    std::vector<std::string> objects;
    for (const json& object : request.value("objectSet", json::array())) {
      std::string entry = Ref(object["obj"]);
      // skip is compared as text: "false" stays silent, "true" gives "(skip=true)" and an absent
      // one "(skip=unset)".
      if (object.value("skip", "") != "false") entry += "(skip=" + object.value("skip", "unset") + ")";
      for (const json& traversal : object.value("traversal", json::array())) {
        entry += "(" + traversal.value("type", "") + "." + traversal.value("path", "") + ")";
      }
      objects.push_back(entry);
    }
    out += " [" + Join(objects, " ") + "]";
    if (request.contains("reportMissingObjectsInResults")) {
      out += " reportMissing=" + request["reportMissingObjectsInResults"].get<std::string>();
    }
    if (request.contains("maxObjects")) out += " max=" + request["maxObjects"].get<std::string>();
  } else if (operation == "CreateContainerView") {
    // A recursive view of virtual machines below group-d1 reads "CreateContainerView
    // Folder:group-d1 types=VirtualMachine recursive=true".
    out += " " + Ref(request["container"]) + " types=" + Join(request.value("types", std::vector<std::string>{}), ",") +
           " recursive=" + request.value("recursive", "unset");
  }
  return out;
}

}  // namespace vcharvest::testing
