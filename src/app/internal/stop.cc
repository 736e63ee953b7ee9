#include "app/internal/stop.h"

#include <signal.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <ctime>
#include <iterator>
#include <string>
#include <string_view>
#include <utility>

namespace vcharvest::app {
namespace {

constexpr int kStopSignals[] = {SIGTERM, SIGINT};

// A handler reaches nothing but these; both are lock-free, as a handler needs.
std::atomic<int> g_received{0};
std::atomic<net::AbortSignal*> g_stop{nullptr};
static_assert(std::atomic<int>::is_always_lock_free && std::atomic<net::AbortSignal*>::is_always_lock_free);

// Seconds east of UTC when the handlers were set: a handler may not read the time zone (localtime_r
// takes a lock), and a pass is over long before the offset changes.
std::atomic<long> g_utc_offset{0};
static_assert(std::atomic<long>::is_always_lock_free);

struct sigaction g_before[std::size(kStopSignals)];
struct sigaction g_pipe_before;

// Writes the number with `width` digits, zeros in front, and returns the end.
char* PutDigits(char* out, long number, int width) {
  for (int i = width - 1; i >= 0; --i) {
    out[i] = static_cast<char>('0' + number % 10);
    number /= 10;
  }
  return out + width;
}

// "Stopped at once by a second SIGTERM" as a log line, in one write and with nothing a handler may not call:
// the local time from the clock and the offset, the date by arithmetic alone (days to civil dates, as the
// proleptic Gregorian calendar counts them).
void WriteStoppedAtOnce(int signal_number) {
  timespec now = {};
  clock_gettime(CLOCK_REALTIME, &now);
  const long long local = static_cast<long long>(now.tv_sec) + g_utc_offset.load();
  long long days = local / 86400;
  long long seconds = local % 86400;
  if (seconds < 0) {
    seconds += 86400;
    --days;
  }
  days += 719468;
  const long long era = (days >= 0 ? days : days - 146096) / 146097;
  const long long day_of_era = days - era * 146097;
  const long long year_of_era = (day_of_era - day_of_era / 1460 + day_of_era / 36524 - day_of_era / 146096) / 365;
  const long long day_of_year = day_of_era - (365 * year_of_era + year_of_era / 4 - year_of_era / 100);
  const long long month_index = (5 * day_of_year + 2) / 153;
  const long day = static_cast<long>(day_of_year - (153 * month_index + 2) / 5 + 1);
  const long month = static_cast<long>(month_index < 10 ? month_index + 3 : month_index - 9);
  const long year = static_cast<long>(year_of_era + era * 400 + (month <= 2 ? 1 : 0));

  char line[64];
  char* at = PutDigits(line, year, 4);
  *at++ = '/';
  at = PutDigits(at, month, 2);
  *at++ = '/';
  at = PutDigits(at, day, 2);
  *at++ = ' ';
  at = PutDigits(at, static_cast<long>(seconds / 3600), 2);
  *at++ = ':';
  at = PutDigits(at, static_cast<long>(seconds / 60 % 60), 2);
  *at++ = ':';
  at = PutDigits(at, static_cast<long>(seconds % 60), 2);
  constexpr std::string_view kText = " Stopped at once by a second ";
  const std::string_view name = signal_number == SIGTERM ? "SIGTERM\n" : "SIGINT\n";
  for (char c : kText) *at++ = c;
  for (char c : name) *at++ = c;
  (void)!::write(STDERR_FILENO, line, static_cast<std::size_t>(at - line));
}

void OnStopSignal(int signal_number) {
  int none = 0;
  if (!g_received.compare_exchange_strong(none, signal_number)) {
    // The second one ends the process at once, as the signal itself would: an operator who asks twice does
    // not wait for the Logouts. It is blocked until this handler returns.
    WriteStoppedAtOnce(signal_number);
    struct sigaction fallback = {};
    fallback.sa_handler = SIG_DFL;
    sigemptyset(&fallback.sa_mask);
    sigaction(signal_number, &fallback, nullptr);
    raise(signal_number);
    return;
  }
  if (net::AbortSignal* stop = g_stop.load()) stop->Abort();
}

}  // namespace

StopSignals::StopSignals(std::shared_ptr<net::AbortSignal> stop) : stop_(std::move(stop)) {
  g_received = 0;
  g_stop = stop_.get();
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  g_utc_offset = local.tm_gmtoff;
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
