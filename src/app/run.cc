#include "app/run.h"

#include <string>
#include <string_view>
#include <vector>

#include "app/command_line.h"
#include "app/pass.h"
#include "app/version.h"
#include "base/log.h"

namespace vcharvest::app {
namespace {

constexpr int kExitPassDone = 0;
constexpr int kExitVersionShown = 0;
constexpr int kExitRefused = 2;

// The name used when the system passes no argument zero at all.
constexpr std::string_view kProgramWithoutName = "vcharvest";

// "vcharvest 0.1.0", and " (commit <hash>)" when it was built from a checkout.
std::string VersionText() {
  std::string text = "vcharvest " + std::string(kVersion);
  if (!kCommit.empty()) text += " (commit " + std::string(kCommit) + ")";
  return text + "\n";
}

}  // namespace

int Run(int argc, char** argv) {
  std::string_view program = argc > 0 && argv[0] != nullptr ? argv[0] : kProgramWithoutName;
  std::vector<std::string_view> arguments;
  for (int i = 1; i < argc; ++i) arguments.emplace_back(argv[i]);

  StandardStreams streams;
  Result<CommandLine> line = ParseCommandLine(program, arguments);
  if (!line.ok()) {
    streams.Write(LogStream::kFailure, line.error().message());
    return kExitRefused;
  }
  if (line->version) {
    streams.Write(LogStream::kProgress, VersionText());
    return kExitVersionShown;
  }
  Log log(streams, line->debug);
  RunPass(program, log, line->config_file);
  return kExitPassDone;
}

}  // namespace vcharvest::app
