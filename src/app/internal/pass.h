// One collection pass: the start-up line, the configuration, the preparation of every vCenter, the
// InfluxDB write client, then the query of every vCenter.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "base/log.h"
#include "collect/self_metrics.h"
#include "config/config.h"
#include "influx/client.h"
#include "net/http.h"
#include "vcenter/session.h"

namespace vcharvest::app {

// The last element of argument zero: trailing "/" stripped, then the text after the last "/". Only the
// forward slash separates; "" gives "." and a text of slashes only gives "/".
std::string LastElement(std::string_view argv0);

// The configuration file's name: the last element of argument zero with ".json" appended, to be opened
// as it stands (a name without a folder is looked up in the working folder).
std::string ConfigurationFileName(std::string_view argv0);

// Opens and decodes the named file. Notes about skipped null entries are logged first, as they are.
// Failures are logged as a sentence and a line with the bare error text: "open <name>: <reason>",
// "read <name>: <reason>", the decoder's fault, or "invalid argument" for the decode after a failed
// open. Returns what was decoded, possibly empty or partial.
config::Configuration LoadConfiguration(const std::string& file_name, Log& log);

// Logs "Querying vcenter", then queries the vCenter and writes its points through the client (nothing
// is written when the client is null); with SelfMetrics its self-metrics point follows in a request of its
// own, whether the query succeeded or not, unless the pass was stopped.
void queryVCenter(config::VCenter vcenter, const config::Configuration& config, influx::Client* InfluxDBClient,
                  const collect::Resolution& resolution, const vcenter::SessionControl& control, Log& log);

// What a pass runs with beside its configuration.
struct PassContext {
  // The mask in front of the process's streams; the pass gives it the configuration's secrets before it
  // writes its first line.
  MaskingSink& output;
  bool debug = true;  // the command line's "debug" option
  // Read in place of the file named after the program, when given.
  std::optional<std::string> config_file{};
  // Stops the pass: no vCenter or phase is started after it, the transfers in flight end, and the sessions
  // are logged out. None: the pass runs to its end.
  std::shared_ptr<net::AbortSignal> stop{};
};

// The whole pass for a program started as `argv0`: the configuration, then the counter resolution of
// every vCenter, the InfluxDB client, and the query of every vCenter; the vCenters are handled up to
// VCenterConcurrency at once in each phase, and every resolution ends before the first query starts. A
// vCenter whose PasswordFile cannot be used is logged ("Skipped vcenter: <Hostname>" and the fault) and left
// out of the pass; an InfluxDB PasswordFile or TokenFile that cannot be used leaves the pass without a
// client, as a client that cannot be created does. Relative secret file names are taken inside
// $CREDENTIALS_DIRECTORY when it is set. Every request to a vCenter or InfluxDB is bounded by Timeout.
// With SelfMetrics and a client, every vCenter gets its self-metrics point, a skipped one too (after the
// query phase, every count 0 and ok 0). Failures are logged and the pass goes on.
void RunPass(std::string_view argv0, const PassContext& context);

}  // namespace vcharvest::app
