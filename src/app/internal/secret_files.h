// Passwords and tokens kept out of the configuration file: PasswordFile in a VCenters entry and in
// InfluxDB, TokenFile in InfluxDB. The secret is the first line of a regular file without its line end.
#pragma once

#include <string>
#include <string_view>

#include "base/error.h"
#include "config/config.h"

namespace vcharvest::app {

// The file a PasswordFile or TokenFile names: an absolute name as it stands; a relative one inside
// `credentials_directory` when that is not empty (systemd's LoadCredential= sets CREDENTIALS_DIRECTORY),
// else as given, in the working folder.
std::string SecretFilePath(std::string_view name, std::string_view credentials_directory);

// Sets Password from PasswordFile when that is given, percent-encoded: the file's text is the exact password
// sent, whatever it holds ("%", "/", "@", ":"), where Password written in the configuration is read as URL
// text. Fails (kConfig) with
//   "Password and PasswordFile are both given"
//   "PasswordFile: open <path>: <reason>" (or read; see ReadFirstLine)
//   "PasswordFile: read <path>: the first line is empty"
// and then changes nothing. No failure text holds a password or any of a file's content.
Status UsePasswordFile(config::VCenter& vcenter, std::string_view credentials_directory);

// The same for the InfluxDB record, and Token from TokenFile; the texts start with "InfluxDB." and name
// the key ("InfluxDB.TokenFile: open ...", "InfluxDB: Token and TokenFile are both given").
Status UseSecretFiles(config::InfluxDB& influx, std::string_view credentials_directory);

}  // namespace vcharvest::app
