#include "support/collector.h"

#include <algorithm>
#include <fstream>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string_view>

#include <gtest/gtest.h>

#include "base/percent.h"
#include "base/text.h"

namespace vcharvest::testing {
namespace fs = std::filesystem;
using nlohmann::json;
namespace {

constexpr std::size_t kShortestSecret = 3;  // shorter texts occur in any output by chance

// Every member of `object` that fills `field`: the collector matches keys without regard to letter case, and a
// repeated key is decoded again, so all of them count.
std::vector<const json*> Members(const json& object, std::string_view field) {
  std::vector<const json*> members;
  if (!object.is_object()) return members;
  for (const auto& [key, value] : object.items())
    if (EqualsIgnoringAsciiCase(key, field)) members.push_back(&value);
  return members;
}

std::string XmlEscaped(const std::string& text) {
  std::string out;
  for (char c : text) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      case '\'': out += "&apos;"; break;
      default: out += c;
    }
  }
  return out;
}

void Add(std::vector<NamedSecret>& secrets, const std::string& name, const std::string& value) {
  if (value.size() < kShortestSecret) return;
  secrets.push_back({name, value});
  // The vCenter credentials travel inside SOAP bodies, where a dump would show them escaped.
  if (std::string xml = XmlEscaped(value); xml != value) secrets.push_back({name + " (XML-escaped)", xml});
}

// The last text among `members`, as the decoder leaves it; "" when there is none.
std::string LastText(const std::vector<const json*>& members) {
  std::string text;
  for (const json* member : members)
    if (member->is_string()) text = member->get<std::string>();
  return text;
}

void AddTexts(std::vector<NamedSecret>& secrets, const std::string& name, const std::vector<const json*>& members) {
  for (const json* member : members)
    if (member->is_string()) Add(secrets, name, member->get<std::string>());
}

// The first line of a file without its line end, as the collector reads a password or token file.
std::string FirstLine(const std::string& content) {
  std::string line = content.substr(0, content.find('\n'));
  if (line.ends_with('\r')) line.pop_back();
  return line;
}

// Adds the content of each file that `key` names among `record`'s members, whole and as its first line, under
// "<name>.<key> content"; returns the first line of the last one read ("" when none could be read).
std::string AddFileSecrets(std::vector<NamedSecret>& secrets, const std::string& name, const json& record,
                           const std::string& key, const SecretFileReader& read_file) {
  std::string first_line;
  if (!read_file) return first_line;
  for (const json* member : Members(record, key)) {
    if (!member->is_string()) continue;
    std::optional<std::string> content = read_file(member->get<std::string>());
    if (!content) continue;
    first_line = FirstLine(*content);
    Add(secrets, name + "." + key + " content", *content);
    if (first_line != *content) Add(secrets, name + "." + key + " first line", first_line);
  }
  return first_line;
}

void AddInfluxSecrets(std::vector<NamedSecret>& secrets, const json& influx, const SecretFileReader& read_file) {
  AddTexts(secrets, "InfluxDB.Username", Members(influx, "Username"));
  AddTexts(secrets, "InfluxDB.Password", Members(influx, "Password"));
  AddTexts(secrets, "InfluxDB.Token", Members(influx, "Token"));
  AddFileSecrets(secrets, "InfluxDB", influx, "TokenFile", read_file);
  std::string user = LastText(Members(influx, "Username"));
  std::string password = LastText(Members(influx, "Password"));
  if (std::string from_file = AddFileSecrets(secrets, "InfluxDB", influx, "PasswordFile", read_file);
      !from_file.empty()) {
    password = from_file;
  }

  // User information in the address ("http://user:password@host") is sent when Username is empty.
  std::string address = LastText(Members(influx, "Hostname"));
  std::size_t authority = address.find("://");
  std::size_t at = authority == std::string::npos ? authority : address.find('@', authority + 3);
  std::size_t end = authority == std::string::npos ? authority : address.find_first_of("/?#", authority + 3);
  if (at != std::string::npos && at < end) {
    std::string info = address.substr(authority + 3, at - authority - 3);
    std::size_t colon = info.find(':');
    std::string info_user = PercentDecode(info.substr(0, colon));
    std::string info_password = colon == std::string::npos ? "" : PercentDecode(info.substr(colon + 1));
    Add(secrets, "InfluxDB.Hostname user name", info_user);
    Add(secrets, "InfluxDB.Hostname password", info_password);
    if (user.empty()) {
      user = info_user;
      password = info_password;
    }
  }
  if (!user.empty()) secrets.push_back({"InfluxDB credentials (Base64)", Base64(user + ":" + password)});
}

}  // namespace

std::string ConfigFileName(const std::string& argv0) {
  std::string name = argv0;
  while (name.size() > 1 && name.back() == '/') name.pop_back();
  if (name.empty()) name = ".";
  if (name == "/") throw std::runtime_error("argument zero \"" + argv0 + "\" names no file inside the run's folder");
  return name.substr(name.rfind('/') + 1) + ".json";
}

std::vector<NamedSecret> SecretsOf(const std::string& configuration, const SecretFileReader& read_file) {
  json document;
  try {
    std::istringstream in(configuration);
    in >> document;  // the first value only, as the collector reads it
  } catch (const json::exception&) {
    return {};
  }
  std::vector<NamedSecret> secrets;
  for (const json* vcenters : Members(document, "VCenters")) {
    if (!vcenters->is_array()) continue;
    for (std::size_t i = 0; i < vcenters->size(); ++i) {
      std::string prefix = "VCenters[" + std::to_string(i) + "].";
      AddTexts(secrets, prefix + "Username", Members((*vcenters)[i], "Username"));
      AddTexts(secrets, prefix + "Password", Members((*vcenters)[i], "Password"));
      AddFileSecrets(secrets, "VCenters[" + std::to_string(i) + "]", (*vcenters)[i], "PasswordFile", read_file);
    }
  }
  for (const json* influx : Members(document, "InfluxDB")) AddInfluxSecrets(secrets, *influx, read_file);
  return secrets;
}

SecretFileReader SecretFilesIn(const fs::path& folder, const std::map<std::string, std::string>& env) {
  auto credentials = env.find("CREDENTIALS_DIRECTORY");
  fs::path base = credentials != env.end() && !credentials->second.empty() ? fs::path(credentials->second) : folder;
  return [base](const std::string& name) -> std::optional<std::string> {
    std::error_code not_a_file;
    fs::path path = name.starts_with('/') ? fs::path(name) : base / name;
    if (name.empty() || !fs::is_regular_file(path, not_a_file)) return std::nullopt;
    return ReadFile(path);
  };
}

std::vector<std::string> LeakedSecrets(const std::vector<NamedSecret>& secrets, const ProcessResult& result) {
  std::vector<std::string> leaks;
  auto note = [&](const NamedSecret& secret, const std::string& stream, const char* where) {
    if (secret.value.empty() || stream.find(secret.value) == std::string::npos) return;
    std::string line = secret.name + " appears on " + where;
    if (std::find(leaks.begin(), leaks.end(), line) == leaks.end()) leaks.push_back(line);
  };
  for (const auto& secret : secrets) {
    note(secret, result.out, "standard output");
    note(secret, result.err, "standard error");
  }
  return leaks;
}

void ExpectNoSecretLeaked(const std::vector<NamedSecret>& secrets, const ProcessResult& result) {
  for (const auto& leak : LeakedSecrets(secrets, result)) ADD_FAILURE() << "credential leak: " << leak;
}

ProcessResult RunCollectorIn(const fs::path& folder, const CollectorOptions& options) {
  for (const auto& [name, content] : options.files) std::ofstream(folder / name, std::ios::binary) << content;
  std::vector<NamedSecret> secrets = options.extra_secrets;
  fs::path config = folder / ConfigFileName(options.argv0);
  // The file may be anything a test made of it, a loop of links included.
  std::error_code not_a_file;
  if (fs::is_regular_file(config, not_a_file)) {
    std::vector<NamedSecret> configured = SecretsOf(ReadFile(config), SecretFilesIn(folder, options.env));
    secrets.insert(secrets.end(), configured.begin(), configured.end());
  }
  fs::path program = options.program.empty() ? CollectorBinary() : options.program;
  ProcessResult result = RunProcess(program, options.args,
                                    {.working_dir = folder,
                                     .extra_env = options.env,
                                     .timeout = options.timeout,
                                     .argv0 = options.argv0,
                                     .while_running = options.while_running,
                                     .close_stdout = options.close_stdout,
                                     .open_file_limit = options.open_file_limit});
  if (result.timed_out && !options.allow_timeout)
    ADD_FAILURE() << program << " did not end within " << options.timeout.count() << " ms; standard error:\n"
                  << result.err;
  ExpectNoSecretLeaked(secrets, result);
  return result;
}

ProcessResult RunCollector(const std::string& configuration, const CollectorOptions& options) {
  TempDir dir;
  dir.Write(ConfigFileName(options.argv0), configuration);
  return RunCollectorIn(dir.path(), options);
}

ProcessResult RunCollector(const char* configuration, const CollectorOptions& options) {
  return RunCollector(std::string(configuration), options);
}

ProcessResult RunCollector(const json& configuration, const CollectorOptions& options) {
  return RunCollector(configuration.dump(), options);
}

}  // namespace vcharvest::testing
