// How the failures of a vCenter's pass travel: every failure is an Error named by the step that failed
// (Error::parts().step, one of the names below or an object type's retrieval step, object_types.h). A
// failure that ends the vCenter's pass is returned (Result, Status) and reported by the caller once; one
// that the pass goes on after is handed to a Reporter the moment it happens, so that its lines stand where
// they always stood among the progress and debug lines. The application's reporter (app/internal/report.h) writes
// the lines of every step.
#pragma once

#include <string_view>

#include "base/error.h"

namespace vcharvest::vcenter {

namespace step {
inline constexpr std::string_view kConnect = "connect";              // the service content or the login
inline constexpr std::string_view kCounters = "counters";            // the performance manager's counters
inline constexpr std::string_view kViewManager = "view_manager";
inline constexpr std::string_view kRootFolder = "root_folder";
inline constexpr std::string_view kContainerView = "container_view";  // a datacenter's view (not fatal)
inline constexpr std::string_view kView = "view";                     // the list of a datacenter's view (not fatal)
inline constexpr std::string_view kNames = "names";
inline constexpr std::string_view kQueryPerf = "queryperf";
// The tag sources' own calls (vcenter/tag_plan.h). The datacenters' names also give the tag "datacenter" of
// the measured clusters, pools, datastores and datacenters; their chosen values are a row's retrieval.
inline constexpr std::string_view kDatacenters = "datacenters";    // the datacenters' names and VM folders
inline constexpr std::string_view kCustomFields = "custom_fields";  // the custom attribute definitions
inline constexpr std::string_view kVsphereTags = "vsphere_tags";    // the Automation API's calls (not fatal)
inline constexpr std::string_view kTagNames = "tag_names";          // names left out as tags (not fatal)
}  // namespace step

// Receives the failures after which the vCenter's pass goes on, as they happen. Called on the thread that
// runs the vCenter's pass.
class Reporter {
 public:
  virtual ~Reporter() = default;
  virtual void Report(const Error& failure) = 0;
};

}  // namespace vcharvest::vcenter
