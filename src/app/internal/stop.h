// A pass ended before its time by SIGTERM or SIGINT.
#pragma once

#include <memory>
#include <string>

#include "net/http.h"

namespace vcharvest::app {

// While it lives, SIGTERM and SIGINT abort `stop` (the pass starts nothing more, and its transfers end
// except the Logouts that follow) and are remembered; a second one of either ends the process at once, as
// it would without a handler, after the log line "Stopped at once by a second SIGTERM" (or SIGINT) on
// standard error. SIGPIPE is ignored, so that output to a closed pipe fails its write instead
// of ending the process without a word. The dispositions before it are put back when it goes. One at a time.
class StopSignals {
 public:
  explicit StopSignals(std::shared_ptr<net::AbortSignal> stop);
  ~StopSignals();
  StopSignals(const StopSignals&) = delete;
  StopSignals& operator=(const StopSignals&) = delete;

  // The signal that stopped the pass; 0 when none came.
  int received() const;

 private:
  std::shared_ptr<net::AbortSignal> stop_;
};

// "SIGTERM" and "SIGINT"; "signal <number>" for others.
std::string SignalName(int signal_number);

}  // namespace vcharvest::app
