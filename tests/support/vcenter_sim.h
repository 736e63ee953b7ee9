// Test support: the simulated vCenter (tests/peers/vcenter) as a fixture. Each instance runs its own
// simulator process on a free loopback port with a certificate from its own throwaway authority, and stops it
// (SIGTERM, then SIGKILL, always waited for) when destroyed. Instances are independent, so several may run
// at once, and one may live for a whole test suite (create it in SetUpTestSuite).
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "support/process.h"
#include "support/test_ca.h"

namespace vcharvest::testing {

// A managed object reference of the simulated inventory.
struct SimRef {
  std::string type;   // "VirtualMachine", "HostSystem", "ClusterComputeResource", "ResourcePool", ...
  std::string value;  // "vm-42"
  bool operator==(const SimRef&) const = default;
};

struct VcenterSimOptions {
  // The scenario file's JSON text (tests/peers/vcenter/README.md); empty: the built-in small inventory.
  std::string scenario;
  // Served instead of the fixture's own certificate (which its ca_file() authority signed for 127.0.0.1 and
  // localhost), e.g. one for another host name or from an untrusted authority.
  std::optional<ServerCertificate> certificate;
};

class VcenterSim {
 public:
  // Starts the simulator and waits until it listens. Throws std::runtime_error, with the simulator's
  // standard error, when the binary (VCHARVEST_VCSIM) is missing, refuses the scenario or exits early.
  explicit VcenterSim(VcenterSimOptions options = {});
  explicit VcenterSim(std::string scenario) : VcenterSim(VcenterSimOptions{std::move(scenario), std::nullopt}) {}
  ~VcenterSim();
  VcenterSim(const VcenterSim&) = delete;
  VcenterSim& operator=(const VcenterSim&) = delete;

  int port() const { return port_; }
  pid_t pid() const { return pid_; }
  // "127.0.0.1:PORT", the form of a configuration's Hostname.
  std::string hostport() const;
  // "https://127.0.0.1:PORT/sdk".
  std::string url() const;
  // The authority that signed the served certificate: the value for SSL_CERT_FILE or curl's --cacert.
  const std::filesystem::path& ca_file() const { return ca_.ca_file(); }
  // The folder this instance keeps its files in (certificates, scenario, log); removed on destruction.
  const std::filesystem::path& dir() const { return dir_.path(); }

  // The reference of the object the scenario named `name` (datacenters, folders, clusters, hosts, resource
  // pools, virtual machines, datastores); `type` picks one when several objects share the name. Throws
  // std::runtime_error when no object, or more than one, fits.
  SimRef Ref(const std::string& name, const std::string& type = "") const;

  // The request log so far, one JSON object per SOAP request, in arrival order ("seq").
  std::vector<nlohmann::json> Requests() const;
  // The "operation" of every logged request, in arrival order.
  std::vector<std::string> Operations() const;
  // Forgets the requests logged so far (for a suite-wide instance between tests).
  void ClearRequests() const;
  // What the simulator wrote on its standard error so far.
  std::string Stderr() const;

 private:
  void Stop();

  TempDir dir_;
  TestCa ca_;
  std::filesystem::path log_;
  nlohmann::json names_;
  pid_t pid_ = -1;
  int port_ = 0;
};

// The simulator binary (from the VCHARVEST_VCSIM environment variable that CTest sets).
std::filesystem::path VcsimBinary();

}  // namespace vcharvest::testing
