#include "app/internal/files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string_view>
#include <system_error>
#include <utility>

#include "base/text.h"

namespace vcharvest::app {
namespace {

// "<action> <name>: <reason>", the operating system's reason for `error_number` in lower case ("no such
// file or directory"), the number kept beside the text.
Error FileError(std::string_view action, const std::string& name, int error_number) {
  std::string reason = std::error_code(error_number, std::generic_category()).message();
  if (!reason.empty()) reason[0] = AsciiLower(reason[0]);
  ErrorParts parts;
  parts.errno_code = error_number;
  return Error(ErrorKind::kConfig, std::string(action) + " " + name + ": " + reason, std::move(parts));
}

// What a file of `mode` is, in the words a message gives it: "a directory", "a named pipe".
std::string_view KindOf(mode_t mode) {
  if (S_ISDIR(mode)) return "a directory";
  if (S_ISFIFO(mode)) return "a named pipe";
  if (S_ISSOCK(mode)) return "a socket";
  if (S_ISCHR(mode)) return "a character device";
  if (S_ISBLK(mode)) return "a block device";
  return "a file of no known kind";
}

}  // namespace

Result<FileSource> FileSource::Open(const std::string& name) {
  // Opening a named pipe waits for a writer that may never come; without the wait, a pipe without a
  // writer reads as an empty file. Reads block again as usual.
  int fd = ::open(name.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return FileError("open", name, errno);
  FileSource file(name, fd);
  const int flags = ::fcntl(fd, F_GETFL);
  if (flags < 0 || ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) < 0) {
    return FileError("open", name, errno);
  }
  return file;
}

FileSource::FileSource(std::string name, int fd) : name_(std::move(name)), fd_(fd) {}

FileSource::FileSource(FileSource&& other) noexcept
    : name_(std::move(other.name_)), fd_(std::exchange(other.fd_, -1)) {}

FileSource::~FileSource() {
  if (fd_ >= 0) ::close(fd_);
}

Status FileSource::RequireRegular() const {
  struct stat status = {};
  if (::fstat(fd_, &status) < 0) return FileError("open", name_, errno);
  if (S_ISREG(status.st_mode)) return Status();
  return Error(ErrorKind::kConfig, "open " + name_ + ": " + std::string(KindOf(status.st_mode)) + ", not a regular file");
}

Result<std::size_t> FileSource::Read(char* buffer, std::size_t size) {
  while (true) {
    ssize_t count = ::read(fd_, buffer, size);
    if (count >= 0) return static_cast<std::size_t>(count);
    if (errno != EINTR) return FileError("read", name_, errno);
  }
}

Result<std::string> ReadFirstLine(const std::string& name) {
  Result<FileSource> file = FileSource::Open(name);
  if (!file.ok()) return file.error();
  // A pipe or device would hand over whatever its writer sends, or nothing yet: a secret is kept in a file.
  if (Status regular = file->RequireRegular(); !regular.ok()) return regular.error();
  std::string line;
  char buffer[4096];
  while (true) {
    Result<std::size_t> count = file->Read(buffer, sizeof buffer);
    if (!count.ok()) return count.error();
    if (*count == 0) break;
    line.append(buffer, *count);
    std::size_t end = line.find('\n');
    if (end != std::string::npos) {
      line.resize(end);
      break;
    }
    if (line.size() > kLongestFirstLine) break;
  }
  if (line.size() > kLongestFirstLine) {
    return Error(ErrorKind::kConfig,
                 "read " + name + ": the first line is longer than " + std::to_string(kLongestFirstLine) + " bytes");
  }
  if (line.ends_with('\r')) line.pop_back();
  return line;
}

}  // namespace vcharvest::app
