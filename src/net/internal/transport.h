// Transport decisions taken per request: libcurl's connect limit, whether a proxy may be used, and which
// limit ended a request.
#pragma once

#include <string_view>

#include "net/http.h"

namespace vcharvest::net::internal {

// The value for CURLOPT_CONNECTTIMEOUT_MS. libcurl bounds name resolution, TCP connect and the TLS
// handshake with one limit, so an https URL gets the sum of the connect and handshake limits; a limit
// of 0 (none of our own) yields a limit so far away that only the system's TCP limits remain, since
// libcurl reads 0 as its own default of 300 s.
long ConnectLimitMs(const TransportOptions& options, std::string_view url);

// Whether libcurl may take a proxy from the environment for this URL: only when the options ask for it
// and the host is not this machine in any spelling (NamesThisMachine), which a proxy elsewhere would not
// reach.
bool MayUseEnvironmentProxy(const TransportOptions& options, std::string_view url);

// Whether the total limit (TransportOptions::timeout_ms) ended a request that libcurl timed out: libcurl
// has one code for it and the connect limit. Once the request is being sent only the total limit runs;
// before, the smaller of the two ends the attempt first.
bool TotalLimitEnded(long total_limit_ms, long connect_limit_ms, bool request_sent);

}  // namespace vcharvest::net::internal
