// The Debian package that scripts/package makes, built once from this build with cpack: its files and their
// modes, its control data, lintian's verdict, the maintainer scripts, the systemd units and the manual page.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <regex>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "support/influx_server.h"
#include "support/pass.h"
#include "support/process.h"
#include "support/vcenter_sim.h"

namespace vcharvest {
namespace {

namespace fs = std::filesystem;
using testing::Lines;
using testing::ProcessResult;
using testing::RunProcess;
using testing::TempDir;

constexpr char kVersion[] = VCHARVEST_VERSION;
constexpr char kUnitDir[] = VCHARVEST_UNIT_DIR;

std::string Shown(const ProcessResult& run) { return "status " + std::to_string(run.exit_status) + "\n" + run.out + run.err; }

// The first value of `key` in a unit file ("Key=value") or in control data ("Key: value"); "" when none.
std::string FieldValue(const std::string& text, const std::string& key, const std::string& separator) {
  std::smatch match;
  return std::regex_search(text, match, std::regex("(^|\n)" + key + separator + "([^\n]*)")) ? match[2].str() : "";
}
std::string UnitValue(const std::string& unit, const std::string& key) { return FieldValue(unit, key, "="); }
std::string ControlValue(const std::string& control, const std::string& key) {
  return FieldValue(control, key, ": ");
}

testing::ProcessOptions In(const fs::path& folder, std::map<std::string, std::string> env = {}) {
  testing::ProcessOptions options;
  options.working_dir = folder;
  options.extra_env = std::move(env);
  return options;
}

std::string Architecture() { return Lines(RunProcess("/usr/bin/dpkg", {"--print-architecture"}).out).at(0); }

// The package, built by cpack from this build and unpacked; throws when that fails. Built once for all tests.
struct Package {
  Package() {
    ProcessResult cpack = RunProcess(VCHARVEST_CPACK, {"-G", "DEB", "-B", dir.path().string()}, In(testing::BuildDir()));
    if (cpack.exit_status != 0) throw std::runtime_error("cpack failed: " + Shown(cpack));
    deb = dir.path() / ("vcharvest_" + std::string(kVersion) + "_" + Architecture() + ".deb");
    if (!fs::exists(deb)) throw std::runtime_error("cpack made no " + deb.string() + "\n" + cpack.out);
    for (auto [option, folder] : {std::pair{"-x", "root"}, std::pair{"-e", "control"}}) {
      ProcessResult unpack = RunProcess(VCHARVEST_DPKG_DEB, {option, deb.string(), (dir.path() / folder).string()});
      if (unpack.exit_status != 0) throw std::runtime_error("dpkg-deb failed: " + Shown(unpack));
    }
  }

  fs::path Root() const { return dir.path() / "root"; }
  fs::path Control() const { return dir.path() / "control"; }
  std::string Unit(const std::string& name) const {
    return testing::ReadFile(Root() / fs::path(kUnitDir).relative_path() / name);
  }

  TempDir dir;
  fs::path deb;
};

class PackageTest : public ::testing::Test {
 protected:
  static const Package& ThePackage() {
    if (!package_) package_ = std::make_unique<Package>();
    return *package_;
  }

  static std::unique_ptr<Package> package_;
};

std::unique_ptr<Package> PackageTest::package_;

TEST_F(PackageTest, HoldsTheProgramItsDocumentationUnitsAndARootOnlyConfiguration) {
  const Package& package = ThePackage();
  ProcessResult list = RunProcess(VCHARVEST_DPKG_DEB, {"--contents", package.deb.string()});
  ASSERT_EQ(list.exit_status, 0) << Shown(list);
  // "mode owner path" of every file; folders only show which trees the package reaches into.
  std::vector<std::string> files;
  std::vector<std::string> folders;
  for (const std::string& line : Lines(list.out)) {
    std::smatch match;
    ASSERT_TRUE(std::regex_match(line, match, std::regex(R"((\S+) (\S+) +\d+ \S+ \S+ \./(.*))"))) << line;
    (match[1].str()[0] == 'd' ? folders : files).push_back(match[1].str() + " " + match[2].str() + " /" + match[3].str());
  }
  const std::string unit_dir = kUnitDir;
  std::vector<std::string> expected = {
      "-rw------- root/root /etc/vcharvest/vcharvest.json",
      "-rw-r--r-- root/root " + unit_dir + "/vcharvest.service",
      "-rw-r--r-- root/root " + unit_dir + "/vcharvest.timer",
      "-rwxr-xr-x root/root /usr/bin/vcharvest",
      "-rw-r--r-- root/root /usr/share/doc/vcharvest/README.md",
      "-rw-r--r-- root/root /usr/share/doc/vcharvest/changelog.gz",
      "-rw-r--r-- root/root /usr/share/doc/vcharvest/copyright",
      "-rw-r--r-- root/root /usr/share/doc/vcharvest/examples/vcharvest.json",
      "-rw-r--r-- root/root /usr/share/doc/vcharvest/grafana/vcharvest-dashboard.json",
      "-rw-r--r-- root/root /usr/share/lintian/overrides/vcharvest",
      "-rw-r--r-- root/root /usr/share/man/man1/vcharvest.1.gz",
  };
  std::sort(files.begin(), files.end());
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(files, expected);
  for (const std::string& folder : folders) EXPECT_TRUE(folder.starts_with("drwxr-xr-x root/root ")) << folder;

  EXPECT_EQ(testing::ReadFile(package.Control() / "conffiles"), "/etc/vcharvest/vcharvest.json\n");
  EXPECT_EQ(testing::ReadFile(package.Root() / "etc/vcharvest/vcharvest.json"),
            testing::ReadFile(testing::SourceDir() / "examples/vcharvest.json"));
}

TEST_F(PackageTest, ControlDataNamesTheVersionAndTheComputedLibraryDependencies) {
  const Package& package = ThePackage();
  const std::string control = testing::ReadFile(package.Control() / "control");
  EXPECT_EQ(ControlValue(control, "Package"), "vcharvest");
  EXPECT_EQ(ControlValue(control, "Version"), kVersion);
  EXPECT_EQ(ControlValue(control, "Architecture"), Architecture());
  // dpkg-shlibdeps' list: every library the binary links, with the versions its symbols need.
  const std::string depends = ControlValue(control, "Depends");
  for (const char* dependency : {"adduser", "libc6 (>= ", "libcurl4 (>= ", "libstdc++6 (>= ", "libzstd1 (>= ", "zlib1g (>= "}) {
    EXPECT_NE(depends.find(dependency), std::string::npos) << dependency << " missing from: " << depends;
  }

  // The release the binary, the changelog and the manual page name is the project's.
  ProcessResult version = RunProcess(package.Root() / "usr/bin/vcharvest", {"-version"});
  EXPECT_TRUE(version.out.starts_with("vcharvest " + std::string(kVersion))) << Shown(version);
  ProcessResult changelog = RunProcess("/bin/sh", {"-c", "gzip -dc " + (package.Root() / "usr/share/doc/vcharvest/changelog.gz").string()});
  EXPECT_TRUE(changelog.out.starts_with("vcharvest (" + std::string(kVersion) + ") ")) << Shown(changelog);
  ProcessResult manual = RunProcess("/bin/sh", {"-c", "gzip -dc " + (package.Root() / "usr/share/man/man1/vcharvest.1.gz").string()});
  EXPECT_NE(manual.out.find("\"vcharvest " + std::string(kVersion) + "\""), std::string::npos) << Lines(manual.out).at(0);
}

TEST_F(PackageTest, LintianFindsNeitherErrorsNorWarnings) {
  testing::ProcessOptions options;
  options.timeout = std::chrono::minutes(4);
  ProcessResult lintian = RunProcess(VCHARVEST_LINTIAN, {"--fail-on", "error,warning", ThePackage().deb.string()}, options);
  EXPECT_EQ(lintian.exit_status, 0) << Shown(lintian);
  for (const std::string& line : Lines(lintian.out)) {
    EXPECT_FALSE(line.starts_with("E:") || line.starts_with("W:")) << line;
  }
}

// The maintainer scripts run with stand-ins for the commands they call, which record their arguments.
class MaintainerScriptTest : public PackageTest {
 protected:
  std::string Run(const std::string& script, const std::string& argument, bool user_exists) {
    TempDir bin;
    const fs::path log = bin.path() / "calls";
    for (const char* command : {"adduser", "systemctl", "deb-systemd-invoke", "deb-systemd-helper"}) {
      fs::path stand_in = bin.Write(command, "#!/bin/sh\necho \"" + std::string(command) + " $*\" >> " + log.string() + "\n");
      fs::permissions(stand_in, fs::perms::owner_all);
    }
    fs::path getent = bin.Write("getent", user_exists ? "#!/bin/sh\necho 'vcharvest:x:999:999::/nonexistent:/usr/sbin/nologin'\n"
                                                      : "#!/bin/sh\nexit 2\n");
    fs::permissions(getent, fs::perms::owner_all);
    ProcessResult run = RunProcess("/bin/sh", {(ThePackage().Control() / script).string(), argument},
                                   In(bin.path(), {{"PATH", bin.path().string() + ":/usr/bin:/bin"}}));
    EXPECT_EQ(run.exit_status, 0) << script << " " << argument << ": " << Shown(run);
    return testing::ReadFile(log);
  }
};

TEST_F(MaintainerScriptTest, PostinstCreatesTheSystemUserOnce) {
  EXPECT_EQ(Run("postinst", "configure", /*user_exists=*/false),
            "adduser --system --group --quiet --no-create-home --home /nonexistent vcharvest\n");
  EXPECT_EQ(Run("postinst", "configure", /*user_exists=*/true), "");
  EXPECT_EQ(Run("postrm", "purge", /*user_exists=*/true), "deb-systemd-helper purge vcharvest.timer\n");
}

TEST_F(PackageTest, UnitsPassSystemdsChecksAndTheServiceIsHardened) {
  const Package& package = ThePackage();
  // verify looks for the command and the manual page on this machine: point them at the unpacked package.
  TempDir units;
  std::string service = package.Unit("vcharvest.service");
  const std::string packaged = (package.Root() / "usr/bin/vcharvest").string();
  units.Write("vcharvest.service", std::regex_replace(service, std::regex("/usr/bin/vcharvest"), packaged));
  units.Write("vcharvest.timer", package.Unit("vcharvest.timer"));
  ProcessResult verify = RunProcess(VCHARVEST_SYSTEMD_ANALYZE, {"verify", "./vcharvest.service", "./vcharvest.timer"},
                                    In(units.path(), {{"MANPATH", (package.Root() / "usr/share/man").string()}}));
  EXPECT_EQ(verify.exit_status, 0) << Shown(verify);
  EXPECT_EQ(verify.out + verify.err, "");

  ProcessResult security =
      RunProcess(VCHARVEST_SYSTEMD_ANALYZE, {"security", "--offline=true", "./vcharvest.service"}, In(units.path()));
  std::smatch level;
  ASSERT_TRUE(std::regex_search(security.out, level, std::regex(R"(Overall exposure level for vcharvest.service: ([0-9.]+))")))
      << Shown(security);
  EXPECT_LE(std::stod(level[1].str()), 2.0) << security.out;

  EXPECT_EQ(UnitValue(service, "Type"), "oneshot");
  EXPECT_EQ(UnitValue(service, "User"), "vcharvest");
  EXPECT_EQ(UnitValue(service, "WorkingDirectory"), "/etc/vcharvest");
  EXPECT_EQ(UnitValue(service, "LoadCredential"), "vcharvest.json:/etc/vcharvest/vcharvest.json");
  EXPECT_EQ(UnitValue(service, "ExecStart"), "/usr/bin/vcharvest -debug=false -config=%d/vcharvest.json");
  EXPECT_EQ(UnitValue(service, "RestrictAddressFamilies"), "AF_INET AF_INET6 AF_UNIX");
  // A pass that hangs ends before the timer's next start.
  EXPECT_EQ(UnitValue(service, "TimeoutStartSec"), "55s");
  // Many vCenters at once need many connections.
  EXPECT_EQ(UnitValue(service, "LimitNOFILE"), "65536");
  // Sessions are kept in the unit's own state folder, which nobody else may write.
  EXPECT_EQ(UnitValue(service, "StateDirectory"), "vcharvest");
  EXPECT_EQ(UnitValue(service, "StateDirectoryMode"), "0700");

  const std::string timer = package.Unit("vcharvest.timer");
  EXPECT_EQ(UnitValue(timer, "Persistent"), "false");
  ProcessResult calendar = RunProcess(VCHARVEST_SYSTEMD_ANALYZE, {"calendar", "--iterations=2", UnitValue(timer, "OnCalendar")});
  std::smatch next;
  ASSERT_TRUE(std::regex_search(calendar.out, next, std::regex(R"(Next elapse: \S+ \S+ (\d+):(\d+):(\d+)[\s\S]*Iter\. #2: \S+ \S+ (\d+):(\d+):(\d+))")))
      << Shown(calendar);
  auto seconds = [&](int first) {
    return std::stoi(next[first].str()) * 3600 + std::stoi(next[first + 1].str()) * 60 + std::stoi(next[first + 2].str());
  };
  EXPECT_EQ(seconds(1) % 60, 0) << calendar.out;
  EXPECT_EQ((seconds(4) - seconds(1) + 86400) % 86400, 60) << calendar.out;
}

// The system calls of each group `systemd-analyze syscall-filter` lists, groups expanded.
std::set<std::string> SyscallGroup(const std::map<std::string, std::vector<std::string>>& groups,
                                   const std::string& name) {
  std::set<std::string> calls;
  auto group = groups.find(name);
  if (group == groups.end()) throw std::runtime_error("systemd-analyze lists no group " + name);
  for (const std::string& member : group->second) {
    if (member.starts_with('@')) {
      std::set<std::string> nested = SyscallGroup(groups, member);
      calls.insert(nested.begin(), nested.end());
    } else {
      calls.insert(member);
    }
  }
  return calls;
}

// What the unit's SystemCallFilter= lines allow: @system-service without @privileged and @resources.
std::set<std::string> AllowedSyscalls() {
  ProcessResult listing = RunProcess(VCHARVEST_SYSTEMD_ANALYZE, {"syscall-filter"});
  std::map<std::string, std::vector<std::string>> groups;
  std::string current;
  for (const std::string& line : Lines(listing.out)) {
    if (line.starts_with('@')) {
      current = line;
      groups[current];
    } else if (line.starts_with("    ") && !current.empty() && line.find('#') == std::string::npos) {
      groups[current].push_back(line.substr(4));
    }
  }
  std::set<std::string> allowed = SyscallGroup(groups, "@system-service");
  for (const char* denied : {"@privileged", "@resources"}) {
    for (const std::string& call : SyscallGroup(groups, denied)) allowed.erase(call);
  }
  return allowed;
}

// A whole pass under strace does nothing the unit's sandbox refuses: every system call is one SystemCallFilter=
// allows, every socket of a family RestrictAddressFamilies= allows, no file is opened for writing
// (ProtectSystem=strict), no mapping is both writable and executable (MemoryDenyWriteExecute=), and only the
// devices PrivateDevices= and the /proc entries ProcSubset=pid leave are opened.
TEST(ServiceSandbox, APassDoesNothingTheUnitRefuses) {
  testing::VcenterSim sim;
  testing::InfluxServer& influx = testing::SharedInfluxServer();
  influx.CreateDatabase("sandbox");
  TempDir trace_dir;
  const fs::path trace = trace_dir.path() / "trace";
  testing::CollectorOptions options;
  options.program = VCHARVEST_STRACE;
  options.args = {"-f", "-qq", "-o", trace.string(), "--", testing::CollectorBinary().string(), "-debug=false",
                  "-config=vcharvest.json"};
  // Names rather than addresses, so that name resolution runs too.
  const nlohmann::json configuration = testing::PassConfiguration(
      {{{"Hostname", "localhost:" + std::to_string(sim.port())}, {"Username", "user"}, {"Password", "pass"}}}, "",
      {{"Hostname", "http://localhost:" + std::to_string(influx.port())}, {"Database", "sandbox"}, {"Gzip", true}});
  const testing::Pass pass = testing::RunPass(configuration, {sim.ca_file()}, options);
  ASSERT_EQ(pass.process.exit_status, 0) << pass.process.err;
  ASSERT_NE(pass.process.out.find("sent data to Influxdb"), std::string::npos) << pass.process.out;

  const std::set<std::string> allowed = AllowedSyscalls();
  ASSERT_GT(allowed.size(), 100u);
  static const std::regex kCall(R"(^\d+ +([a-z0-9_]+)\((.*))");
  static const std::regex kOpened(R"re(^"([^"]*)", ([A-Z_|]+))re");
  static const std::regex kWritable(R"(O_WRONLY|O_RDWR|O_CREAT|O_TRUNC)");
  static const std::regex kWriteAndExecute(R"(PROT_WRITE\|PROT_EXEC|PROT_EXEC\|PROT_WRITE)");
  // Besides what the sandbox leaves, glibc's allocator reads the overcommit mode when a thread gets an arena of
  // its own; hidden by ProcSubset=pid, the read fails and the allocator does without it.
  static const std::regex kSandboxedPath(
      R"(/dev/(null|zero|full|random|urandom|tty|pts/.*|ptmx|shm/.*)|/proc/(self|thread-self|[0-9]+)(/.*)?)"
      R"(|/proc/sys/vm/overcommit_memory)");
  std::set<std::string> denied;
  std::set<std::string> families;
  std::vector<std::string> refused;  // opens and mappings the sandbox would refuse
  std::size_t opens = 0;             // how many opens were read, so that a trace misread shows
  for (const std::string& line : Lines(testing::ReadFile(trace))) {
    std::smatch call;
    if (!std::regex_search(line, call, kCall)) continue;
    const std::string name = call[1].str();
    const std::string arguments = call[2].str();
    if (!allowed.contains(name)) denied.insert(name);
    if (name == "socket") families.insert(arguments.substr(0, arguments.find(',')));
    if (name == "mmap" || name == "mprotect") {
      if (std::regex_search(arguments, kWriteAndExecute)) refused.push_back(line);
    }
    if (name == "openat" || name == "open" || name == "creat") {
      std::string path_and_flags = name == "openat" ? arguments.substr(arguments.find(", ") + 2) : arguments;
      std::smatch opened;
      if (!std::regex_search(path_and_flags, opened, kOpened)) continue;
      ++opens;
      const std::string path = opened[1].str();
      if (std::regex_search(opened[2].str(), kWritable)) refused.push_back(line);
      if ((path.starts_with("/dev/") || path.starts_with("/proc/")) && !std::regex_match(path, kSandboxedPath)) {
        refused.push_back(line);
      }
    }
  }
  EXPECT_GT(opens, 10u) << "the libraries and the trusted authorities are opened";
  EXPECT_EQ(denied, std::set<std::string>{});
  EXPECT_TRUE(families.contains("AF_INET"));
  for (const std::string& family : families) {
    EXPECT_TRUE(family == "AF_INET" || family == "AF_INET6" || family == "AF_UNIX") << family;
  }
  EXPECT_EQ(refused, std::vector<std::string>{});
}

TEST(ManualPage, PassesTheLinter) {
  const fs::path page = testing::SourceDir() / "packaging/vcharvest.1";
  ProcessResult lint = RunProcess(VCHARVEST_MANDOC, {"-Tlint", "-Wall", page.string()});
  EXPECT_EQ(lint.exit_status, 0) << Shown(lint);
  EXPECT_EQ(lint.out + lint.err, "");
}

}  // namespace
}  // namespace vcharvest
