/*
 * Makes a certificate authority and the server certificates it signs by running openssl as a child
 * process, with files in one folder passing data from step to step. The constructor writes the
 * authority's key and certificate, which Issue later reads from disk to sign with. Both go through
 * one helper that throws on failure, so a command runs only if the one before it succeeded.
 */
#include "support/test_ca.h"

#include <atomic>
#include <fstream>
#include <stdexcept>

#include <unistd.h>

#include "support/process.h"

namespace vcharvest::testing {
namespace fs = std::filesystem;

namespace {

void Openssl(const std::vector<std::string>& args) {
  ProcessOptions options;
  options.timeout = std::chrono::seconds(60);
  ProcessResult r = RunProcess("/usr/bin/openssl", args, options);
  if (r.exit_status != 0 || r.timed_out) {
    std::string command = "openssl";
    for (const auto& a : args) command += " " + a;
    throw std::runtime_error(command + " failed: " + r.err);
  }
}

// Serial numbers only need to differ between the certificates one authority issues.
std::string NextSerial() {
  // The process id fills the digits above the last five: process 1234 starts at 123400001. The
  // atomic counter keeps concurrent calls apart.
  static std::atomic<unsigned> counter{1};
  return std::to_string(static_cast<unsigned long long>(getpid()) * 100000ULL + counter++);
}

// With -nodes the key is written unencrypted, so openssl never stops to ask for a passphrase.
const std::vector<std::string> kEcKey = {"-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes"};

}  // namespace

// The two paths are built from dir_ and name_, so those members must stay declared before them.
TestCa::TestCa(fs::path dir, std::string name)
    : dir_(std::move(dir)), name_(std::move(name)), ca_cert_(dir_ / (name_ + ".pem")), ca_key_(dir_ / (name_ + ".key")) {
  std::vector<std::string> args = {"req", "-x509"};
  args.insert(args.end(), kEcKey.begin(), kEcKey.end());
  args.insert(args.end(), {"-keyout", ca_key_.string(), "-out", ca_cert_.string(), "-days", "2", "-subj",
                           "/CN=vcharvest test CA " + name_, "-addext", "basicConstraints=critical,CA:TRUE",
                           "-addext", "keyUsage=critical,keyCertSign,cRLSign"});
  Openssl(args);
}

ServerCertificate TestCa::Issue(const std::string& name, const std::vector<std::string>& alt_names) const {
  ServerCertificate out{dir_ / (name + ".pem"), dir_ / (name + ".key")};
  fs::path csr = dir_ / (name + ".csr");
  fs::path ext = dir_ / (name + ".ext");
  std::string san;
  for (const auto& n : alt_names) san += (san.empty() ? "" : ",") + n;
  // The temporary stream closes at the end of this statement, which puts the text on disk before
  // openssl reads it.
  std::ofstream(ext) << "subjectAltName=" << san << "\nbasicConstraints=CA:FALSE\n"
                     << "keyUsage=critical,digitalSignature,keyEncipherment\nextendedKeyUsage=serverAuth\n";
  std::vector<std::string> req = {"req"};
  req.insert(req.end(), kEcKey.begin(), kEcKey.end());
  req.insert(req.end(), {"-keyout", out.key.string(), "-out", csr.string(), "-subj", "/CN=" + name});
  Openssl(req);
  // The extensions come from -extfile because signing a request this way does not by default copy
  // any from the request.
  Openssl({"x509", "-req", "-in", csr.string(), "-CA", ca_cert_.string(), "-CAkey", ca_key_.string(), "-set_serial",
           NextSerial(), "-days", "2", "-extfile", ext.string(), "-out", out.cert.string()});
  return out;
}

}  // namespace vcharvest::testing
