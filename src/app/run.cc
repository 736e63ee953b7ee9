#include "app/run.h"

#include <atomic>
#include <memory>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "app/internal/command_line.h"
#include "app/internal/open_files.h"
#include "app/internal/pass.h"
#include "app/internal/stop.h"
#include "app/internal/version.h"
#include "base/log.h"

namespace vcharvest::app {
namespace {

constexpr int kExitPassDone = 0;
constexpr int kExitVersionShown = 0;
constexpr int kExitOutputFailed = 1;
constexpr int kExitNoNetwork = 1;
constexpr int kExitRefused = 2;
constexpr int kExitSignalBase = 128;  // and the number of the signal that stopped the pass

// The name used when the system passes no argument zero at all.
constexpr std::string_view kProgramWithoutName = "vcharvest";

// "vcharvest 0.1.0", and " (commit <hash>)" when it was built from a checkout.
std::string VersionText() {
  std::string text = "vcharvest " + std::string(kVersion);
  if (!kCommit.empty()) text += " (commit " + std::string(kCommit) + ")";
  return text + "\n";
}

}  // namespace

int Run(int argc, char** argv, const Status& network) {
  std::string_view program = argc > 0 && argv[0] != nullptr ? argv[0] : kProgramWithoutName;
  std::vector<std::string_view> arguments;
  for (int i = 1; i < argc; ++i) arguments.emplace_back(argv[i]);

  RaiseOpenFileLimit();
  auto stop = std::make_shared<net::AbortSignal>();
  const StopSignals signals(stop);
  // Output that cannot be written ends the pass as a signal does.
  std::atomic<int> output_error = 0;
  StandardStreams streams([&](int error_number) {
    output_error = error_number;
    stop->Abort();
  });
  Result<CommandLine> line = ParseCommandLine(program, arguments);
  if (!line.ok()) {
    streams.Write(LogStream::kFailure, line.error().message());
    return kExitRefused;
  }
  if (line->version) {
    streams.Write(LogStream::kProgress, VersionText());
    return kExitVersionShown;
  }
  if (!network.ok()) {
    Log(streams, line->debug).err.Println(network.error());
    return kExitNoNetwork;
  }
  MaskingSink output(streams);
  RunPass(program, {.output = output, .debug = line->debug, .config_file = line->config_file, .stop = stop});

  Log log(output, line->debug);
  if (const int signal_number = signals.received(); signal_number != 0) {
    log.err.Println("Stopped by", SignalName(signal_number));
    return kExitSignalBase + signal_number;
  }
  if (const int error_number = output_error; error_number != 0) {
    log.err.Println("Could not write to standard output:", std::error_code(error_number, std::generic_category()).message());
    return kExitOutputFailed;
  }
  return kExitPassDone;
}

}  // namespace vcharvest::app
