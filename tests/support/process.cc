/*
 * Gives tests their temporary folders, child processes and log line helpers. RunProcess prepares
 * arguments and environment, forks, collects both output streams through pipes until they close or
 * time runs out, and then reaps the child and reads its status and memory use. The log helpers all
 * rest on Lines, which splits a stream, and AfterLogPrefix, which recognises the date prefix by
 * its shape.
 */
#include "support/process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <random>
#include <sstream>
#include <stdexcept>
#include <thread>

#include <gtest/gtest.h>

extern char** environ;

namespace vcharvest::testing {
namespace fs = std::filesystem;

TempDir::TempDir() {
  // mkdtemp writes the chosen name over the X characters, so it needs a string of its own to
  // change.
  std::string pattern = (fs::temp_directory_path() / "vcharvest-test-XXXXXX").string();
  if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  path_ = pattern;
}

TempDir::~TempDir() {
  std::error_code ignored;
  // A test may have taken rights away from the folder, and without them its entries cannot be
  // removed. Errors are dropped because a destructor must not throw.
  fs::permissions(path_, fs::perms::owner_all, fs::perm_options::add, ignored);
  fs::remove_all(path_, ignored);
}

fs::path TempDir::Write(const std::string& name, const std::string& content) const {
  fs::path file = path_ / name;
  // The name may hold folders of its own, as in "a/b.txt".
  fs::create_directories(file.parent_path());
  // The stream is a temporary that closes at the end of this statement, so the content is written
  // out before the path is returned.
  std::ofstream(file, std::ios::binary) << content;
  return file;
}

std::string ReadFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

namespace {

std::vector<std::string> BuildEnvironment(const std::map<std::string, std::string>& extra) {
  std::vector<std::string> env;
  for (char** entry = environ; *entry != nullptr; ++entry) {
    std::string text(*entry);
    std::string name = text.substr(0, text.find('='));
    // An inherited entry that is being replaced is left out, as two entries with one name would
    // leave the choice to the program.
    if (extra.count(name) == 0) env.push_back(text);
  }
  for (const auto& [name, value] : extra) env.push_back(name + "=" + value);
  return env;
}

// The pointers lead into the strings of `texts`, which must stay alive and unchanged while the
// result is in use. The null pointer at the end is what execve stops at.
std::vector<char*> Pointers(std::vector<std::string>& texts) {
  std::vector<char*> out;
  for (auto& text : texts) out.push_back(text.data());
  out.push_back(nullptr);
  return out;
}

// Tells on standard error why the program could not be started, with only what a forked child of a
// process with threads may call: "execve failed: errno N".
void WriteExecFailure(int error) {
  constexpr char kPrefix[] = "execve failed: errno ";
  char text[48];
  // The terminating zero counts in sizeof but must not be written.
  std::size_t size = sizeof kPrefix - 1;
  std::memcpy(text, kPrefix, size);
  char digits[12];
  std::size_t count = 0;
  unsigned value = error < 0 ? 0u : static_cast<unsigned>(error);
  // Digits come out last first, so 13 is stored as '3', '1' and turned round when copied. Testing
  // at the end gives 0 its one digit.
  do {
    digits[count++] = static_cast<char>('0' + value % 10);
    value /= 10;
  } while (value != 0 && count < sizeof digits);
  while (count > 0) text[size++] = digits[--count];
  text[size++] = '\n';
  (void)!write(2, text, size);
}

}  // namespace

ProcessResult RunProcess(const fs::path& program, const std::vector<std::string>& args,
                         const ProcessOptions& options) {
  std::vector<std::string> argv_texts{options.argv0.empty() ? program.string() : options.argv0};
  argv_texts.insert(argv_texts.end(), args.begin(), args.end());
  std::vector<std::string> env_texts = BuildEnvironment(options.extra_env);
  // Argument and environment arrays are complete before the fork, because the child of a process
  // with threads must not allocate memory: another thread may have held the allocator's lock.
  std::vector<char*> argv = Pointers(argv_texts);
  std::vector<char*> envp = Pointers(env_texts);

  int out_pipe[2], err_pipe[2];
  // Close-on-exec keeps the original pipe ends out of the program. The copies dup2 makes on 1 and
  // 2 do not carry the flag and stay open.
  if (pipe2(out_pipe, O_CLOEXEC) != 0 || pipe2(err_pipe, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
  pid_t pid = fork();
  if (pid < 0) throw std::runtime_error("fork");
  if (pid == 0) {
    // The child dies with the test process, so a killed test leaves no collector behind.
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    int devnull = open("/dev/null", O_RDONLY);
    dup2(devnull, 0);
    dup2(out_pipe[1], 1);
    dup2(err_pipe[1], 2);
    // Each step that fails before the program runs has its own exit code: 126 for the folder, 125
    // for the file limit, 127 for execve.
    if (!options.working_dir.empty() && chdir(options.working_dir.c_str()) != 0) _exit(126);
    if (options.open_file_limit) {
      const rlimit limit = {options.open_file_limit->soft, options.open_file_limit->hard};
      if (setrlimit(RLIMIT_NOFILE, &limit) != 0) _exit(125);
    }
    execve(program.c_str(), argv.data(), envp.data());
    // Descriptor 2 is already the pipe here, so the message reaches the caller in `err`.
    WriteExecFailure(errno);
    _exit(127);
  }
  // The parent must give up its writing ends, or the reads below would never see the end of the
  // streams.
  close(out_pipe[1]);
  close(err_pipe[1]);
  if (options.close_stdout) {
    close(out_pipe[0]);
    // poll skips negative descriptors, and the loops below neither read nor close them.
    out_pipe[0] = -1;
  }
  std::thread watcher;
  if (options.while_running) watcher = std::thread(options.while_running, pid);

  ProcessResult result;
  auto deadline = std::chrono::steady_clock::now() + options.timeout;
  pollfd fds[2] = {{out_pipe[0], POLLIN, 0}, {err_pipe[0], POLLIN, 0}};
  std::string* sinks[2] = {&result.out, &result.err};
  int open_count = options.close_stdout ? 1 : 2;
  char buffer[65536];
  while (open_count > 0) {
    // The time left is worked out anew in each round from one fixed deadline, so a child that
    // keeps writing cannot stretch its time.
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) {
      result.timed_out = true;
      kill(pid, SIGKILL);
      break;
    }
    if (poll(fds, 2, static_cast<int>(left.count())) < 0 && errno != EINTR) break;
    for (int i = 0; i < 2; ++i) {
      // A hang-up also leads to a read, since the pipe may still hold data; only a read without
      // data closes the stream.
      if (fds[i].fd < 0 || (fds[i].revents & (POLLIN | POLLHUP | POLLERR)) == 0) continue;
      ssize_t n = read(fds[i].fd, buffer, sizeof buffer);
      if (n > 0) {
        sinks[i]->append(buffer, static_cast<std::size_t>(n));
      } else {
        close(fds[i].fd);
        fds[i].fd = -1;
        --open_count;
      }
    }
  }
  for (auto& fd : fds)
    if (fd.fd >= 0) close(fd.fd);
  int status = 0;
  rusage usage{};
  // wait4 gives the resource use of this one child, where getrusage would mix in the others
  // already reaped.
  wait4(pid, &status, 0, &usage);
  if (watcher.joinable()) watcher.join();
  // A child killed for its timeout shows as 128 + 9 = 137.
  result.exit_status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  result.peak_rss_kb = usage.ru_maxrss;
  return result;
}

namespace {
fs::path FromEnvironment(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr || *value == '\0') throw std::runtime_error(std::string(name) + " is not set; run the tests through ctest");
  return value;
}
}  // namespace

fs::path CollectorBinary() { return FromEnvironment("VCHARVEST_BINARY"); }
fs::path SourceDir() { return FromEnvironment("VCHARVEST_SOURCE_DIR"); }
fs::path BuildDir() { return FromEnvironment("VCHARVEST_BUILD_DIR"); }

// Empty lines are kept: "a\n\nb" gives "a", "" and "b", while an empty text gives no lines.
std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t nl = text.find('\n', start);
    if (nl == std::string::npos) {
      lines.push_back(text.substr(start));
      break;
    }
    lines.push_back(text.substr(start, nl - start));
    start = nl + 1;
  }
  return lines;
}


std::optional<std::string> AfterLogPrefix(std::string_view line) {
  static constexpr std::string_view kShape = "dddd/dd/dd dd:dd:dd ";
  if (line.size() < kShape.size()) return std::nullopt;
  for (std::size_t i = 0; i < kShape.size(); ++i) {
    bool digit = line[i] >= '0' && line[i] <= '9';
    // Only the shape counts: a 'd' stands for one digit and other characters must match exactly,
    // so a month of 99 would pass.
    if (kShape[i] == 'd' ? !digit : line[i] != kShape[i]) return std::nullopt;
  }
  return std::string(line.substr(kShape.size()));
}

bool HasLogPrefix(std::string_view line) { return AfterLogPrefix(line).has_value(); }

std::string WithoutLogPrefix(const std::string& line) {
  std::optional<std::string> rest = AfterLogPrefix(line);
  if (!rest) {
    ADD_FAILURE() << "no log prefix in: " << line;
    return line;
  }
  return *rest;
}

std::vector<std::string> LogLines(const std::string& text) {
  std::vector<std::string> lines;
  for (const std::string& line : Lines(text)) lines.push_back(WithoutLogPrefix(line));
  return lines;
}

}  // namespace vcharvest::testing
