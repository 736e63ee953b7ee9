// The pieces of the write request that need no network: the query string and the compressed body.
#pragma once

#include <string>
#include <string_view>

#include "base/error.h"

namespace vcharvest::influx::internal {

struct WriteParameters {
  std::string_view database;
  std::string_view precision;
};

// The write's query string: the parameters of `raw_query` (as written in the address, form-decoded; a
// "%" without two hexadecimal digits stays as it is), with "db", "rp", "precision" and "consistency" set
// (replacing any of the same name, sent even when empty; "rp" and "consistency" always are, leaving the
// server's defaults), sorted by name (the values of one name keep their order) and form-encoded, joined
// by "&".
std::string WriteQuery(std::string_view raw_query, const WriteParameters& parameters);

// The gzip member (RFC 1952) of `bytes`, by zlib. Fails (kInvalid) only when zlib does, with its text.
Result<std::string> Gzip(std::string_view bytes);

}  // namespace vcharvest::influx::internal
