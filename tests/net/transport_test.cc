#include "net/internal/transport.h"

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

TEST(MayUseEnvironmentProxy, OnlyWhenAskedAndNotForThisMachine) {
  struct Case {
    bool use_environment_proxy;
    const char* url;
    bool expected;
  };
  const Case cases[] = {
      {false, "https://vc.example/sdk", false},
      {false, "http://127.0.0.1:8086/write", false},
      {true, "https://vc.example/sdk", true},
      {true, "https://10.0.0.1/sdk", true},
      {true, "https://127.example/sdk", true},
      {true, "https://127.0.0.1:8443/sdk", false},
      {true, "https://127.1.2.3/sdk", false},
      {true, "https://LocalHost:8443/sdk", false},
      {true, "https://[::1]:8443/sdk", false},
  };
  for (const Case& row : cases) {
    TransportOptions options;
    options.use_environment_proxy = row.use_environment_proxy;
    EXPECT_EQ(MayUseEnvironmentProxy(options, row.url), row.expected)
        << row.url << " with use_environment_proxy " << row.use_environment_proxy;
  }
}

}  // namespace
}  // namespace vcharvest::net::internal
