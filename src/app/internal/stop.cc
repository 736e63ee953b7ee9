#include "app/internal/stop.h"

#include <signal.h>

#include <atomic>
#include <iterator>
#include <string>
#include <utility>

namespace vcharvest::app {
namespace {

constexpr int kStopSignals[] = {SIGTERM, SIGINT};

// A handler reaches nothing but these; both are lock-free, as a handler needs.
std::atomic<int> g_received{0};
std::atomic<net::AbortSignal*> g_stop{nullptr};
static_assert(std::atomic<int>::is_always_lock_free && std::atomic<net::AbortSignal*>::is_always_lock_free);

struct sigaction g_before[std::size(kStopSignals)];
struct sigaction g_pipe_before;

void OnStopSignal(int signal_number) {
  int none = 0;
  g_received.compare_exchange_strong(none, signal_number);
  // The next one ends the process: an operator who asks twice does not wait for the Logouts.
  struct sigaction fallback = {};
  fallback.sa_handler = SIG_DFL;
  sigemptyset(&fallback.sa_mask);
  for (int stop_signal : kStopSignals) sigaction(stop_signal, &fallback, nullptr);
  if (net::AbortSignal* stop = g_stop.load()) stop->Abort();
}

}  // namespace

StopSignals::StopSignals(std::shared_ptr<net::AbortSignal> stop) : stop_(std::move(stop)) {
  g_received = 0;
  g_stop = stop_.get();
  struct sigaction handler = {};
  handler.sa_handler = OnStopSignal;
  sigemptyset(&handler.sa_mask);
  handler.sa_flags = SA_RESTART;
  for (std::size_t i = 0; i < std::size(kStopSignals); ++i) sigaction(kStopSignals[i], &handler, &g_before[i]);
  struct sigaction ignore = {};
  ignore.sa_handler = SIG_IGN;
  sigemptyset(&ignore.sa_mask);
  sigaction(SIGPIPE, &ignore, &g_pipe_before);
}

StopSignals::~StopSignals() {
  for (std::size_t i = 0; i < std::size(kStopSignals); ++i) sigaction(kStopSignals[i], &g_before[i], nullptr);
  sigaction(SIGPIPE, &g_pipe_before, nullptr);
  g_stop = nullptr;
}

int StopSignals::received() const { return g_received.load(); }

std::string SignalName(int signal_number) {
  if (signal_number == SIGTERM) return "SIGTERM";
  if (signal_number == SIGINT) return "SIGINT";
  return "signal " + std::to_string(signal_number);
}

}  // namespace vcharvest::app
