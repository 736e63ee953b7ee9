// Test support: a throwaway certificate authority and server certificates, made with the openssl command line.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace vcharvest::testing {

struct ServerCertificate {
  std::filesystem::path cert;  // PEM certificate
  std::filesystem::path key;   // PEM private key, unencrypted
};

// A certificate authority whose key and self-signed certificate live in `dir` (which must outlive it).
// Throws std::runtime_error with openssl's standard error when a command fails.
class TestCa {
 public:
  // `name` keeps several authorities apart in one folder and appears in the subject ("vcharvest test CA <name>").
  explicit TestCa(std::filesystem::path dir, std::string name = "ca");

  // The authority's certificate: the file to trust (SSL_CERT_FILE, curl --cacert).
  const std::filesystem::path& ca_file() const { return ca_cert_; }

  // A server certificate signed by this authority, for the given subjectAltName entries. `name` names the
  // files; the default entries fit a server on the loopback address.
  ServerCertificate Issue(const std::string& name,
                          const std::vector<std::string>& alt_names = {"IP:127.0.0.1", "DNS:localhost"}) const;

 private:
  std::filesystem::path dir_;
  std::string name_;
  std::filesystem::path ca_cert_;
  std::filesystem::path ca_key_;
};

}  // namespace vcharvest::testing
