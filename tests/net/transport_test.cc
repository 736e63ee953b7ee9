#include "net/internal/transport.h"
#include "net/internal/this_machine.h"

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
      // Every other spelling libcurl reads as this machine.
      {true, "https://localhost.:8443/sdk", false},
      {true, "https://vc.localhost/sdk", false},
      {true, "https://VC.LOCALHOST./sdk", false},
      {true, "https://2130706433:8443/sdk", false},
      {true, "https://0x7f.0.0.1:8443/sdk", false},
      {true, "https://0x7F000001/sdk", false},
      {true, "https://0177.0.0.1/sdk", false},
      {true, "https://017700000001/sdk", false},
      {true, "https://127.0.0.1./sdk", false},
      {true, "https://%6cocalhost/sdk", false},
      {true, "https://0.0.0.0/sdk", false},
      {true, "https://0/sdk", false},
      {true, "https://[0:0:0:0:0:0:0:1]/sdk", false},
      {true, "https://[::]/sdk", false},
      {true, "https://[::ffff:127.0.0.1]/sdk", false},
      {true, "https://[::ffff:7f01:203]/sdk", false},
      {true, "https://[::1%25lo]/sdk", false},
      // Look-alikes that name other hosts.
      {true, "https://localhost.example/sdk", true},
      {true, "https://notlocalhost/sdk", true},
      {true, "https://2147483648/sdk", true},
      {true, "https://0x80.0.0.1/sdk", true},
      {true, "https://128.0.0.1/sdk", true},
      {true, "https://[::2]/sdk", true},
      {true, "https://[::ffff:10.0.0.1]/sdk", true},
      {true, "https://[fe80::1]/sdk", true},
      {true, "https://127.0.0.1.example/sdk", true},
  };
  for (const Case& row : cases) {
    TransportOptions options;
    options.use_environment_proxy = row.use_environment_proxy;
    EXPECT_EQ(MayUseEnvironmentProxy(options, row.url), row.expected)
        << row.url << " with use_environment_proxy " << row.use_environment_proxy;
  }
}

TEST(ThisMachineWithoutFinalDot, OnlyForThisMachineSpelledWithAFinalDot) {
  const struct {
    const char* url;
    const char* expected;
  } cases[] = {
      {"https://localhost.:8443/sdk", "localhost"},
      {"https://LocalHost./sdk", "LocalHost"},
      {"https://vc.localhost./sdk", "vc.localhost"},
      {"https://127.0.0.1.:8443/sdk", "127.0.0.1"},
      {"https://localhost:8443/sdk", ""},
      {"https://127.0.0.1/sdk", ""},
      {"https://vc.example./sdk", ""},
      {"https://[::1]/sdk", ""},
  };
  for (const auto& row : cases) EXPECT_EQ(ThisMachineWithoutFinalDot(row.url), row.expected) << row.url;
}

TEST(TotalLimitEnded, TellsTheTotalLimitFromTheConnectLimit) {
  struct Case {
    long total;
    long connect;
    bool sent;
    bool expected;
  };
  const Case cases[] = {
      {300000, 40000, true, true},    // connected: only the total limit was running
      {300000, 40000, false, false},  // still connecting: the connect limit came first
      {5000, 40000, false, true},     // a total limit below the connect limit ends the attempt
      {40000, 40000, false, true},
      {0, 40000, true, false},        // no total limit: only libcurl's connect limit times out
      {0, 40000, false, false},
  };
  for (const Case& row : cases) {
    EXPECT_EQ(TotalLimitEnded(row.total, row.connect, row.sent), row.expected)
        << row.total << " against " << row.connect << (row.sent ? ", sent" : ", connecting");
  }
}

}  // namespace
}  // namespace vcharvest::net::internal
