// The object types that have statistics and properties to write, and the checks of the Properties entries.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "config/config.h"

namespace vcharvest::config {

// The managed object types a metric group or a Properties entry may name.
inline constexpr std::array<std::string_view, 6> kMeasuredTypes = {
    "VirtualMachine", "HostSystem", "Datastore", "ClusterComputeResource", "ResourcePool", "Datacenter"};

bool IsMeasuredType(std::string_view type);

// The shortest HistoricalLookback: a vCenter's shortest historical interval can be set to one minute at the
// least, so a shorter window can never hold a sample.
inline constexpr std::int64_t kShortestLookback = 60;

// Whether `path` is a property path as vSphere spells one: names of ASCII letters, digits and underscores,
// each starting with a letter or underscore, joined by single dots ("summary.quickStats.uptimeSeconds").
bool IsPropertyPath(std::string_view path);

// The first fault of the entries (kConfig), as "<path>: <problem>" with the document's field names and
// positions, e.g. "Properties[1].ObjectType[0]: expected one of VirtualMachine, HostSystem, ...", the path
// in parts().path; nullopt when every entry names at least one measured type and at least one property
// path. The texts given are not echoed.
std::optional<Error> PropertiesFault(const std::vector<PropertySet>& properties);

// The paths the entries name for `type`, each once, in the order they first appear (views of the entries'
// texts).
std::vector<std::string_view> PropertyPathsOf(const std::vector<PropertySet>& properties, std::string_view type);

}  // namespace vcharvest::config
