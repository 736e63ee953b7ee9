#include "app/internal/secret_files.h"

#include <fmt/format.h>

#include <utility>

#include "app/internal/files.h"
#include "base/percent.h"

namespace vcharvest::app {
namespace {

// Reads the file `file_key` names into the field `secret_key` names. `record` ("" or "InfluxDB") leads the
// failure texts.
Status UseFile(std::string& secret, const std::string& file, std::string_view secret_key, std::string_view file_key,
               std::string_view record, std::string_view credentials_directory) {
  if (file.empty()) return Status();
  if (!secret.empty()) {
    return Error(ErrorKind::kConfig, fmt::format("{}{}{} and {} are both given", record, record.empty() ? "" : ": ",
                                                 secret_key, file_key));
  }
  const std::string path = SecretFilePath(file, credentials_directory);
  Result<std::string> line = ReadFirstLine(path);
  // An empty secret is a file written before its content, or one that lost it: never what was meant.
  if (line.ok() && line->empty()) line = Error(ErrorKind::kConfig, "read " + path + ": the first line is empty");
  if (!line.ok()) {
    return Error(ErrorKind::kConfig,
                 fmt::format("{}{}{}: {}", record, record.empty() ? "" : ".", file_key, line.error().message()));
  }
  secret = std::move(*line);
  return Status();
}

}  // namespace

std::string SecretFilePath(std::string_view name, std::string_view credentials_directory) {
  if (name.starts_with('/') || credentials_directory.empty()) return std::string(name);
  std::string path(credentials_directory);
  if (!path.ends_with('/')) path.push_back('/');
  return path.append(name);
}

Status UsePasswordFile(config::VCenter& vcenter, std::string_view credentials_directory) {
  std::string password = vcenter.Password;
  Status status = UseFile(password, vcenter.PasswordFile, "Password", "PasswordFile", "", credentials_directory);
  if (!status.ok() || vcenter.PasswordFile.empty()) return status;
  // Password is read as part of the session's address (a "%" and two digits are a byte, "/" ends the
  // credentials): encoded, the file's text comes back from that reading as it stands.
  vcenter.Password = PercentEncode(password);
  return Status();
}

Status UseSecretFiles(config::InfluxDB& influx, std::string_view credentials_directory) {
  std::string password = influx.Password;
  std::string token = influx.Token;
  Status status = UseFile(password, influx.PasswordFile, "Password", "PasswordFile", "InfluxDB", credentials_directory);
  if (status.ok()) status = UseFile(token, influx.TokenFile, "Token", "TokenFile", "InfluxDB", credentials_directory);
  if (!status.ok()) return status;
  influx.Password = std::move(password);
  influx.Token = std::move(token);
  return Status();
}

}  // namespace vcharvest::app
