#include "net/internal/connect_limit.h"

#include <gtest/gtest.h>

#include <limits>

namespace vcharvest::net::internal {
namespace {

TEST(ConnectLimitMs, AddsTheHandshakeLimitForTlsOnly) {
  constexpr long kUnlimited = std::numeric_limits<int>::max();
  struct Case {
    long connect;
    long handshake;
    const char* url;
    long expected;
  };
  const Case cases[] = {
      {30000, 10000, "https://vc.local/sdk", 40000},
      {30000, 10000, "HTTPS://vc.local/sdk", 40000},
      {30000, 10000, "http://vc.local/sdk", 30000},
      {0, 10000, "https://vc.local/sdk", kUnlimited},
      {30000, 0, "https://vc.local/sdk", kUnlimited},
      {30000, 0, "http://vc.local/sdk", 30000},
      {0, 0, "http://localhost:8086/write", kUnlimited},
  };
  for (const Case& row : cases) {
    TransportOptions options;
    options.connect_timeout_ms = row.connect;
    options.tls_handshake_timeout_ms = row.handshake;
    EXPECT_EQ(ConnectLimitMs(options, row.url), row.expected)
        << row.connect << " + " << row.handshake << " for " << row.url;
  }
}

}  // namespace
}  // namespace vcharvest::net::internal
