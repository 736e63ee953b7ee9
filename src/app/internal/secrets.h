// The texts the output must never show: the configured credentials in every form a peer or a library
// may give them back.
#pragma once

#include <span>
#include <string>
#include <vector>

#include "config/config.h"

namespace vcharvest::app {

// Each vCenter's user name and password as written and as its endpoint reads them (percent-decoded), the
// InfluxDB user name, password and token and the credentials its address carries; each of these as it is,
// XML-escaped, percent-encoded (with upper- and lower-case digits, and form-encoded) and in Base64, and
// each user name and password pair in Base64 as Basic credentials carry it. Read from the decoded
// configuration, so a secret counts whatever its source; the vCenters left out of the pass (`skipped`)
// count too, since their lines name them.
std::vector<std::string> SecretTexts(const config::Configuration& config,
                                     std::span<const config::VCenter> skipped);

}  // namespace vcharvest::app
