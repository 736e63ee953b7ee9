// Test support: the simulated vCenter's request log entries as short lines, for tables of expected requests.
#pragma once

#include <string>

#include <nlohmann/json.hpp>

namespace vcharvest::testing {

// The operation and, for RetrieveProperties(Ex), its property specs' types joined by ",": "RetrieveProperties
// HostSystem", "RetrievePropertiesEx VirtualMachine,HostSystem"; for Continue and CancelRetrievePropertiesEx
// those of the retrieval its token continues.
std::string RequestKind(const nlohmann::json& request);

// The request as a line of the arguments a pass decides: for RetrieveProperties(Ex) each property spec's type,
// "all=" when sent, "paths=" and the object specs in brackets ("(skip=...)" unless false, each traversal as
// "(ContainerView.view)"), "specSet=" when not 1, "reportMissing=" when sent, "max=" (maxObjects) when sent; for CreateContainerView the container,
// "types=" and "recursive=". A container view is shown as "ContainerView:<view>" (its value is the
// simulator's choice).
std::string DescribeRequest(const nlohmann::json& request);

}  // namespace vcharvest::testing
