#include "base/log.h"

#include <unistd.h>

#include <cerrno>

#include <fmt/format.h>

namespace vcharvest {

LogWriter stdlog(STDOUT_FILENO);
LogWriter errlog(STDERR_FILENO);
bool debug = true;

std::string LogPrefix(std::time_t when) {
  std::tm local{};
  localtime_r(&when, &local);
  return fmt::format("{:04d}/{:02d}/{:02d} {:02d}:{:02d}:{:02d} ", local.tm_year + 1900, local.tm_mon + 1,
                     local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec);
}

void LogWriter::Write(std::string_view text) {
  if (capture_ != nullptr) {
    capture_->append(text);
    return;
  }
  // One write per line keeps lines whole when standard output and error share a file.
  while (!text.empty()) {
    ssize_t written = ::write(fd_, text.data(), text.size());
    if (written < 0) {
      if (errno == EINTR) continue;
      return;
    }
    text.remove_prefix(static_cast<std::size_t>(written));
  }
}

}  // namespace vcharvest
