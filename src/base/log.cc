#include "base/log.h"

#include <unistd.h>

#include <cerrno>

#include <fmt/format.h>

namespace vcharvest {

std::string LogPrefix(std::time_t when) {
  std::tm local{};
  localtime_r(&when, &local);
  return fmt::format("{:04d}/{:02d}/{:02d} {:02d}:{:02d}:{:02d} ", local.tm_year + 1900, local.tm_mon + 1,
                     local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec);
}

void StandardStreams::Write(LogStream stream, std::string_view text) {
  const int fd = stream == LogStream::kProgress ? STDOUT_FILENO : STDERR_FILENO;
  while (!text.empty()) {
    ssize_t written = ::write(fd, text.data(), text.size());
    if (written < 0) {
      if (errno == EINTR) continue;
      return;
    }
    text.remove_prefix(static_cast<std::size_t>(written));
  }
}

void LogRecorder::Write(LogStream stream, std::string_view text) {
  (stream == LogStream::kProgress ? progress_ : failure_).append(text);
  both_.append(text);
}

}  // namespace vcharvest
