// Test support: temporary folders, reading files, running a program with a time bound, and running a piece of
// the test in a child process.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vcharvest::testing {

// A fresh folder under the system's temporary folder, removed with everything in it on destruction.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::filesystem::path& path() const { return path_; }
  // Writes `content` to `name` inside the folder and returns its path.
  std::filesystem::path Write(const std::string& name, const std::string& content) const;

 private:
  std::filesystem::path path_;
};

// The whole content of a file; empty when it cannot be read.
std::string ReadFile(const std::filesystem::path& path);

struct ProcessResult {
  int exit_status = -1;  // the exit code, or 128 + signal
  bool timed_out = false;
  long peak_rss_kb = 0;  // the child's largest resident set, from the system's accounting of it
  std::string out;
  std::string err;
};

// RLIMIT_NOFILE's soft and hard values.
struct OpenFileLimit {
  std::uint64_t soft = 0;
  std::uint64_t hard = 0;
};

struct ProcessOptions {
  std::filesystem::path working_dir;                // empty: the current folder
  std::map<std::string, std::string> extra_env;     // added to (or replacing in) the inherited environment
  std::chrono::milliseconds timeout{120000};        // killed with SIGKILL when exceeded
  std::string argv0;                                // empty: the program's path
  // Called on a thread of its own once the child runs, with its process id (to signal it, say); joined
  // after the child has ended, so it must return by itself.
  std::function<void(pid_t)> while_running;
  bool close_stdout = false;  // the child's standard output is a pipe whose reading end is closed at once
  std::optional<OpenFileLimit> open_file_limit;  // set in the child before it runs the program
};

// Runs `program` with `args`; standard input is empty. Never leaves the child behind.
ProcessResult RunProcess(const std::filesystem::path& program, const std::vector<std::string>& args,
                         const ProcessOptions& options = {});

// The collector binary under test (from the VCHARVEST_BINARY environment variable that CTest sets).
std::filesystem::path CollectorBinary();
// The source tree's root (VCHARVEST_SOURCE_DIR) and the build folder (VCHARVEST_BUILD_DIR).
std::filesystem::path SourceDir();
std::filesystem::path BuildDir();

// Splits text into lines at line feeds; a final line feed ends the last line.
std::vector<std::string> Lines(const std::string& text);
// What follows the line's "YYYY/MM/DD HH:MM:SS " prefix; none when it has no such prefix.
std::optional<std::string> AfterLogPrefix(std::string_view line);
// Whether the line starts with that prefix.
bool HasLogPrefix(std::string_view line);
// A log line without its "YYYY/MM/DD HH:MM:SS " prefix; fails the current test when the prefix is missing.
std::string WithoutLogPrefix(const std::string& line);
// WithoutLogPrefix of every line of `text`.
std::vector<std::string> LogLines(const std::string& text);

}  // namespace vcharvest::testing
