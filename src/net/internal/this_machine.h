// Whether a URL's host is this machine, as libcurl will read and reach it.
#pragma once

#include <string>
#include <string_view>

namespace vcharvest::net::internal {

// True when the host that libcurl reads from `url` is this machine whatever its spelling: the names
// "localhost" and those ending in ".localhost" (which libcurl answers itself, without a resolver), with or
// without a final dot and in any letter case; an IPv4 address in 127.0.0.0/8 or 0.0.0.0 in any of the forms
// libcurl takes (127.1, 2130706433, 0x7f.0.0.1, 0177.0.0.1, a final dot); the IPv6 addresses ::1 and ::, and
// those mapped from IPv4 ones (::ffff:127.0.0.1), in any notation. False for every other host and for a URL
// that libcurl refuses (it is sent nowhere).
bool NamesThisMachine(std::string_view url);

// For a URL whose host is this machine spelled with a final dot ("localhost.", "127.0.0.1."), which
// libcurl would hand to the system's resolver as it stands and may not find there: the same host without
// the dot, for libcurl to connect to (CURLOPT_CONNECT_TO). Empty for every other URL.
std::string ThisMachineWithoutFinalDot(std::string_view url);

}  // namespace vcharvest::net::internal
