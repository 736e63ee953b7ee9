// Test support: the simulated vCenter's request log entries as short lines, for tables of expected requests.
#pragma once

#include <string>

#include <nlohmann/json.hpp>

namespace vcharvest::testing {

// The operation and, for RetrieveProperties, the type of its first property spec: "RetrieveProperties
// HostSystem".
std::string RequestKind(const nlohmann::json& request);

// The request as a line of the arguments a pass decides: for RetrieveProperties each property spec's type,
// "all=" when sent, "paths=" and the object specs in brackets ("(skip=...)" unless false, "(selectSet)" when
// present), "specSet=" when not 1, "reportMissing=" when sent; for CreateContainerView the container,
// "types=" and "recursive=". A container view is shown as "ContainerView:<view>" (its value is the
// simulator's choice).
std::string DescribeRequest(const nlohmann::json& request);

}  // namespace vcharvest::testing
