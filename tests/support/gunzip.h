// Test support: gzip bodies read back with zlib.
#pragma once

#include <string>
#include <string_view>

namespace vcharvest::testing {

// The bytes of the gzip members in `gzipped`; throws std::runtime_error when it is no complete gzip data.
std::string Gunzip(std::string_view gzipped);

}  // namespace vcharvest::testing
