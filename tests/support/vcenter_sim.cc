/*
 * Runs the simulator as a child process and talks to it through files in the fixture's folder. The
 * constructor prepares the certificate and arguments, spawns the process, then polls for the ready
 * file before it reads the port and the inventory names. From then on the request log is read
 * afresh from disk at each query, with nothing cached. Every path that gives up on a running child
 * goes through Stop, which leaves pid_ at -1 once the process is reaped.
 */
#include "support/vcenter_sim.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <stdexcept>
#include <thread>

extern char** environ;

namespace vcharvest::testing {
namespace fs = std::filesystem;

namespace {

// Building 10,000 virtual machines takes a few seconds; a slow sanitizer machine gets ample margin.
constexpr auto kStartTimeout = std::chrono::seconds(180);
constexpr auto kStopGrace = std::chrono::seconds(5);

// Reaps the child if it has exited; true when it has.
bool Reaped(pid_t pid) {
  // WNOHANG makes waitpid return 0 while the child still runs. After a true result the system may
  // reuse the pid, so callers must not signal or wait for it again.
  int status = 0;
  return waitpid(pid, &status, WNOHANG) == pid;
}

// The argument and environment arrays are built before the fork, since the child of a process with
// several threads may only make async-signal-safe calls until execve. On Linux the parent-death
// signal is tied to the thread that forked, so the calling thread has to outlive the simulator.
pid_t Spawn(const std::vector<std::string>& args, const fs::path& out, const fs::path& err, const fs::path& tmp) {
  std::vector<std::string> env;
  for (char** e = environ; *e != nullptr; ++e) {
    // An inherited TMPDIR is dropped so that the one added below is the only entry of that name.
    if (std::string(*e).rfind("TMPDIR=", 0) != 0) env.emplace_back(*e);
  }
  // The simulator's datastore folders go below the fixture's folder, so even a killed run leaves nothing.
  env.push_back("TMPDIR=" + tmp.string());
  std::vector<char*> argv, envp;
  // execve takes pointers to mutable characters, hence the copies. They must not change once the
  // pointers are taken, as growing a vector could move its strings.
  std::vector<std::string> arg_texts = args, env_texts = env;
  for (auto& a : arg_texts) argv.push_back(a.data());
  argv.push_back(nullptr);
  for (auto& e : env_texts) envp.push_back(e.data());
  envp.push_back(nullptr);
  // O_CLOEXEC closes these descriptors at execve, while the copies that dup2 makes on 1 and 2 lack
  // the flag and stay open.
  int out_fd = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  int err_fd = open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (out_fd < 0 || err_fd < 0) throw std::runtime_error("cannot create the simulator's output files");
  const pid_t parent = getpid();
  pid_t pid = fork();
  if (pid < 0) throw std::runtime_error("fork failed");
  if (pid == 0) {
    // The simulator dies with the test process, so a killed test leaves no simulator behind.
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    // If the parent died before prctl took effect, no signal would ever come; a changed parent id
    // reveals that case.
    if (getppid() != parent) _exit(127);
    int devnull = open("/dev/null", O_RDONLY);
    dup2(devnull, 0);
    dup2(out_fd, 1);
    dup2(err_fd, 2);
    execve(argv[0], argv.data(), envp.data());
    // Reached only when execve fails. _exit skips the exit handlers and stream buffers copied from
    // the test process.
    _exit(127);
  }
  close(out_fd);
  close(err_fd);
  return pid;
}

}  // namespace

fs::path VcsimBinary() {
  const char* value = std::getenv("VCHARVEST_VCSIM");
  if (value == nullptr || *value == '\0') throw std::runtime_error("VCHARVEST_VCSIM is not set; run the tests through ctest");
  return value;
}

// dir_ is declared before ca_ and log_, so the folder exists when they use its path and is removed
// after them. The fixture's own authority is created even when options.certificate replaces its
// server certificate.
VcenterSim::VcenterSim(VcenterSimOptions options) : ca_(dir_.path(), "vcenter-ca"), log_(dir_.path() / "requests.jsonl") {
  ServerCertificate cert = options.certificate ? *options.certificate : ca_.Issue("vcenter");
  fs::path ready = dir_.path() / "port";
  fs::path names = dir_.path() / "names.json";
  fs::create_directories(dir_.path() / "tmp");
  std::vector<std::string> args = {VcsimBinary().string(), "-cert", cert.cert.string(), "-key", cert.key.string(),
                                   "-log", log_.string(), "-ready-file", ready.string(),
                                   "-inventory", names.string()};
  if (!options.scenario.empty()) {
    args.push_back("-scenario");
    args.push_back(dir_.Write("scenario.json", options.scenario).string());
  }
  // Checked before the fork, because a failed execve would show up only as an early exit with an
  // empty standard error.
  if (!fs::exists(args[0])) throw std::runtime_error("simulator binary missing: " + args[0]);
  pid_ = Spawn(args, dir_.path() / "stdout", dir_.path() / "stderr", dir_.path() / "tmp");

  auto deadline = std::chrono::steady_clock::now() + kStartTimeout;
  while (!fs::exists(ready)) {
    if (Reaped(pid_)) {
      // The child is already reaped, so there is nothing left to stop.
      pid_ = -1;
      throw std::runtime_error("the simulated vCenter exited at start: " + Stderr());
    }
    if (std::chrono::steady_clock::now() > deadline) {
      // Stopping first lets the message include what the simulator writes while it shuts down.
      Stop();
      throw std::runtime_error("the simulated vCenter did not start in time: " + Stderr());
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  // A constructor that throws runs no destructor: the simulator is stopped here.
  try {
    port_ = std::stoi(ReadFile(ready));
    names_ = nlohmann::json::parse(ReadFile(names));
  } catch (...) {
    Stop();
    throw;
  }
}

SimRef VcenterSim::Ref(const std::string& name, const std::string& type) const {
  // All matches are collected rather than stopping at the first, so that the error can tell "0
  // objects" from "2 objects".
  std::vector<SimRef> found;
  if (names_.contains(name)) {
    for (const auto& r : names_[name]) {
      if (type.empty() || r["type"] == type) found.push_back({r["type"], r["value"]});
    }
  }
  if (found.size() != 1) {
    throw std::runtime_error(std::to_string(found.size()) + " objects named \"" + name + "\"" +
                             (type.empty() ? "" : " of type " + type) + " in the simulated inventory");
  }
  return found[0];
}

VcenterSim::~VcenterSim() { Stop(); }

// Does nothing when no child is left, so a repeated call is harmless. Otherwise it polls for up to
// kStopGrace after SIGTERM, then sends SIGKILL and waits without a limit, so no zombie remains
// either way.
void VcenterSim::Stop() {
  if (pid_ <= 0) return;
  kill(pid_, SIGTERM);
  auto deadline = std::chrono::steady_clock::now() + kStopGrace;
  while (!Reaped(pid_)) {
    if (std::chrono::steady_clock::now() > deadline) {
      kill(pid_, SIGKILL);
      int status = 0;
      waitpid(pid_, &status, 0);
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  pid_ = -1;
}

std::string VcenterSim::hostport() const { return "127.0.0.1:" + std::to_string(port_); }

std::string VcenterSim::url() const { return "https://" + hostport() + "/sdk"; }

std::vector<nlohmann::json> VcenterSim::Requests() const {
  std::vector<nlohmann::json> out;
  std::string text = ReadFile(log_);
  std::size_t start = 0;
  // A line without its line feed is still being written; it is left for the next call.
  for (std::size_t nl; (nl = text.find('\n', start)) != std::string::npos; start = nl + 1) {
    out.push_back(nlohmann::json::parse(text.substr(start, nl - start)));
  }
  // The result follows seq whatever the order of the lines in the file; entries with equal seq
  // keep their file order.
  std::stable_sort(out.begin(), out.end(),
                   [](const nlohmann::json& a, const nlohmann::json& b) { return a["seq"].get<int>() < b["seq"].get<int>(); });
  return out;
}

std::vector<std::string> VcenterSim::Operations() const {
  std::vector<std::string> out;
  // A request without an operation still adds an empty string, so positions match those of
  // Requests().
  for (const auto& r : Requests()) out.push_back(r.value("operation", ""));
  return out;
}

void VcenterSim::ClearRequests() const {
  // The simulator appends, so truncating in place keeps its file handle valid.
  std::ofstream(log_, std::ios::trunc);
}

std::string VcenterSim::Stderr() const { return ReadFile(dir_.path() / "stderr"); }

}  // namespace vcharvest::testing
