// Whole passes whose environment names a proxy for every scheme while the vCenters are on this machine, named
// in the spellings libcurl reads as loopback: each is reached directly, and the proxy sees nothing.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "faults/fault_pass.h"
#include "support/recorder.h"
#include "support/vcenter_sim.h"

namespace vcharvest::faults {
namespace {

using testing::VcenterSim;

constexpr char kScenario[] = R"({
  "username": "local-user", "password": "local-Pa55",
  "datacenters": [{"clusters": [{"name": "C1", "hosts": [{"name": "h1", "cores": 2, "threads": 8}], "vms": 0}]}],
  "perf": {"default": [7]}
})";

TEST(ProxyTest, AVCenterOnThisMachineIsReachedDirectlyInEverySpelling) {
  VcenterSim vcenter(kScenario);
  const std::string port = std::to_string(vcenter.port());
  // The simulator's certificate names 127.0.0.1 and localhost.
  const char* const hosts[] = {"localhost.", "LocalHost", "2130706433", "0x7f.0.0.1", "0177.0.0.1", "127.1",
                               "0x7f000001", "127.0.0.1"};
  for (const std::string host : hosts) {
    SCOPED_TRACE(host);
    testing::Recorder proxy;
    // A request that reached it fails at once instead of waiting for a tunnel.
    testing::RecorderReply refusal;
    refusal.close_without_answer = true;
    proxy.SetReply(refusal);
    testing::Recorder influx;
    testing::CollectorOptions options;
    for (const char* name : {"https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY", "http_proxy"}) {
      options.env[name] = proxy.Url();
    }
    options.env["no_proxy"] = "";
    options.env["NO_PROXY"] = "";
    const std::string hostname = host + ":" + port;
    const Pass pass = faults::RunPass(Configuration(json::array({VCenterRecord(hostname, "local-user", "local-Pa55")}),
                                                    {{"Hostname", influx.Url()}, {"Database", "perf"}}),
                                      {vcenter.ca_file()}, options);
    EXPECT_EQ(pass.err, Lines{});
    EXPECT_EQ(proxy.Connections(), 0u);
    const std::vector<testing::RecordedRequest> writes = influx.Requests();
    EXPECT_EQ(writes.size(), 1u);
    if (!writes.empty()) {
      EXPECT_TRUE(writes[0].body.starts_with("hostsystem,host=" + hostname + ",name=h1 cpu_corecount_total=8i"))
          << writes[0].body;
    }
  }
}

}  // namespace
}  // namespace vcharvest::faults
