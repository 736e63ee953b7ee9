// Test support: one run of the collector binary in a fresh folder with a configuration written for it.
//
// Every run also checks that no configured credential (vCenter user names and passwords, the InfluxDB user
// name, password and token, user information in the InfluxDB address, and the content of every file that a
// PasswordFile or TokenFile names, whole and as its first line; each at least three bytes long) appears on
// standard output or standard error, nor the Base64 form of the InfluxDB credentials; a leak adds a GoogleTest
// failure that names the secret, never its value.
#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "config/config.h"
#include "support/process.h"

namespace vcharvest::testing {

// A text that must not show in the output, with the name that a failure shows instead of it.
struct NamedSecret {
  std::string name;   // e.g. "VCenters[1].Password"
  std::string value;
};

struct CollectorOptions {
  std::vector<std::string> args;             // after argument zero, e.g. {"-debug=false"}
  std::map<std::string, std::string> env;    // added to (or replacing in) the inherited environment
  std::chrono::milliseconds timeout{120000};
  bool allow_timeout = false;                // unless set, a run that needs the SIGKILL is a test failure
  std::string argv0 = "vcharvest";           // argument zero; the configuration file is named after it
  std::filesystem::path program;             // empty: the collector under test (CollectorBinary())
  std::map<std::string, std::string> files;  // more files to write into the run's folder: name, content
  std::vector<NamedSecret> extra_secrets;    // checked besides those of the configuration
  std::function<void(pid_t)> while_running;  // see ProcessOptions
  bool close_stdout = false;                 // see ProcessOptions
  std::optional<OpenFileLimit> open_file_limit;  // see ProcessOptions
};

// The configuration file's name for argument zero: its last "/"-separated element (trailing "/" stripped) and
// ".json".
std::string ConfigFileName(const std::string& argv0);

// Writes `configuration` (text or a JSON document) into a fresh folder under the name that
// ConfigFileName(options.argv0) gives, runs the program there, removes the folder and returns what it did.
ProcessResult RunCollector(const std::string& configuration, const CollectorOptions& options = {});
ProcessResult RunCollector(const char* configuration, const CollectorOptions& options = {});
ProcessResult RunCollector(const nlohmann::json& configuration, const CollectorOptions& options = {});
// Runs the program in `folder` as the caller prepared it (the configuration file may be missing on purpose);
// the secrets are read from the configuration file there, when it exists. `options.files` are written first.
ProcessResult RunCollectorIn(const std::filesystem::path& folder, const CollectorOptions& options = {});

// Reads the file a PasswordFile or TokenFile names; nullopt when there is none to read.
using SecretFileReader = std::function<std::optional<std::string>(const std::string& name)>;

// The reader of a run in `folder` with `env`: a relative name inside CREDENTIALS_DIRECTORY when `env` sets it,
// else inside `folder`, as the collector resolves them.
SecretFileReader SecretFilesIn(const std::filesystem::path& folder, const std::map<std::string, std::string>& env);

// The secrets in a configuration text, with the content of the files it names when `read_file` is given. Keys
// match without regard to letter case, as the collector reads them; only the first JSON value of the text
// counts. A text that is no JSON holds no secrets.
std::vector<NamedSecret> SecretsOf(const std::string& configuration, const SecretFileReader& read_file = {});
// One line per secret that appears in the output, e.g. "InfluxDB.Password appears on standard error".
std::vector<std::string> LeakedSecrets(const std::vector<NamedSecret>& secrets, const ProcessResult& result);
// Adds a GoogleTest failure for each line of LeakedSecrets.
void ExpectNoSecretLeaked(const std::vector<NamedSecret>& secrets, const ProcessResult& result);

}  // namespace vcharvest::testing
