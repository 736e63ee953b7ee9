// The files a run reads: the configuration, and the password and token files it names.
#pragma once

#include <cstddef>
#include <string>

#include "base/error.h"
#include "config/decode.h"

namespace vcharvest::app {

// An open file, read on demand; closed on destruction. A named pipe without a writer reads as empty
// instead of blocking the open.
class FileSource final : public config::Source {
 public:
  // Fails (kConfig) with "open <name>: <reason>", the reason in the operating system's words, lower-cased
  // ("no such file or directory"), and errno in parts().errno_code.
  static Result<FileSource> Open(const std::string& name);

  FileSource(FileSource&& other) noexcept;
  FileSource& operator=(FileSource&&) = delete;
  ~FileSource() override;

  // Fails (kConfig) with "open <name>: a named pipe, not a regular file" (or "a directory", "a socket",
  // "a character device", "a block device") unless the file is a regular one.
  Status RequireRegular() const;

  // Fails (kConfig) with "read <name>: <reason>", errno in parts().errno_code.
  Result<std::size_t> Read(char* buffer, std::size_t size) override;

 private:
  FileSource(std::string name, int fd);

  std::string name_;
  int fd_;
};

// The longest first line ReadFirstLine takes.
inline constexpr std::size_t kLongestFirstLine = 64 * 1024;

// The first line of the named regular file without its line end ("\n" or "\r\n"): the whole file when it
// holds no line feed, "" for an empty file. Fails (kConfig) with FileSource's texts (RequireRegular's for a
// pipe, a folder or a device, which is never read) or with "read <name>: the first line is longer than 65536
// bytes"; no failure text holds any of the file's content.
Result<std::string> ReadFirstLine(const std::string& name);

}  // namespace vcharvest::app
