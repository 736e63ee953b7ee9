// The one place that writes the lines of a vCenter's failures: every failure of a pass arrives here as an
// Error named by its step (vcenter/failures.h, collect/query.h), returned or handed to the reporter as it
// happens, and becomes its lines on the vCenter's log.
#pragma once

#include <string_view>

#include "base/error.h"
#include "base/log.h"
#include "config/config.h"
#include "vcenter/failures.h"

namespace vcharvest::app {

// The step of a vCenter left out of the pass because its PasswordFile cannot be used.
inline constexpr std::string_view kPasswordFileStep = "password_file";

// Writes the lines of `failure` of `vcenter`'s pass, by its step:
//   "connect"       "Could not parse vcenter url: " (an endpoint that cannot be read) or "Could not connect
//                   to vcenter: " with the Hostname, then "Error: " and the text; then once more
//                   "Could not connect to vcenter: " and "Error: ";
//   "counters"      "Could not get performance manager", then "Error: " and the text;
//   "view_manager", "root_folder", "container_view", "view", "names": the step's sentence directly followed
//                   by the Hostname, then "Error: " and the text;
//   an object type's retrieval: the text alone on standard output;
//   "queryperf"     "Could not request perfs from vcenter: " and the Hostname, then "Error: " and the text;
//   "influx_client" "No InfluxDB client, nothing written for vcenter: " and the Hostname;
//   "password_file" "Skipped vcenter:" and the Hostname, then the text;
//   any other       the text alone.
// Every line but the retrieval's goes to the failure stream.
void ReportFailure(Log& log, const config::VCenter& vcenter, const Error& failure);

// The reporter of one vCenter's pass: ReportFailure on its log.
class VCenterReporter final : public vcenter::Reporter {
 public:
  VCenterReporter(Log& log, const config::VCenter& vcenter) : log_(log), vcenter_(vcenter) {}
  void Report(const Error& failure) override { ReportFailure(log_, vcenter_, failure); }

 private:
  Log& log_;
  const config::VCenter& vcenter_;
};

}  // namespace vcharvest::app
