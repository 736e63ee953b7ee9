// One collection pass: the start-up line, the configuration, the preparation of every vCenter, the
// InfluxDB write client, then the query of every vCenter.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "base/log.h"
#include "config/config.h"
#include "influx/client.h"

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
// is written when the client is null).
void queryVCenter(config::VCenter vcenter, const config::Configuration& config, influx::Client* InfluxDBClient,
                  Log& log);

// The whole pass for a program started as `argv0`, reading `config_file` when given, else the file named
// after the program. A vCenter whose PasswordFile cannot be used is logged ("Skipped vcenter: <Hostname>"
// and the fault) and left out of the pass; an InfluxDB PasswordFile or TokenFile that cannot be used
// leaves the pass without a client, as a client that cannot be created does. Relative secret file names
// are taken inside $CREDENTIALS_DIRECTORY when it is set. Failures are logged and the pass goes on.
void RunPass(std::string_view argv0, Log& log, const std::optional<std::string>& config_file = std::nullopt);

}  // namespace vcharvest::app
