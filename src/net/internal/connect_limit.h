// How the transport's time limits map onto libcurl's single connect limit.
#pragma once

#include <string_view>

#include "net/http.h"

namespace vcharvest::net::internal {

// The value for CURLOPT_CONNECTTIMEOUT_MS. libcurl bounds name resolution, TCP connect and the TLS
// handshake with one limit, so an https URL gets the sum of the connect and handshake limits; a limit
// of 0 (none of our own) yields a limit so far away that only the system's TCP limits remain, since
// libcurl reads 0 as its own default of 300 s.
long ConnectLimitMs(const TransportOptions& options, std::string_view url);

}  // namespace vcharvest::net::internal
