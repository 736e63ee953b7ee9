// The program-wide log writers: every line starts with the local date and time, the operands of one call
// are joined by single spaces, and each line is one unbuffered write.
#pragma once

#include <concepts>
#include <cstdint>
#include <ctime>
#include <string>
#include <string_view>

#include "base/error.h"

namespace vcharvest {

// "YYYY/MM/DD HH:MM:SS " in local time.
std::string LogPrefix(std::time_t when);

class LogWriter {
 public:
  explicit LogWriter(int fd) : fd_(fd) {}

  // One log line: prefix, operands joined by one space, one line feed.
  template <typename... Operands>
  void Println(const Operands&... operands) {
    std::string line = LogPrefix(std::time(nullptr));
    bool first = true;
    ((AppendOperand(line, operands, first)), ...);
    line.push_back('\n');
    Write(line);
  }

  // Text written as it stands, without prefix (diagnostic dumps, bare error texts on standard output).
  void Raw(std::string_view text) { Write(text); }

  // Tests send the writer's output to a string instead of its descriptor; nullptr restores it.
  void CaptureInto(std::string* sink) { capture_ = sink; }

 private:
  static void AppendText(std::string& line, std::string_view text, bool& first) {
    if (!first) line.push_back(' ');
    first = false;
    line.append(text);
  }
  static void AppendOperand(std::string& line, std::string_view text, bool& first) {
    AppendText(line, text, first);
  }
  static void AppendOperand(std::string& line, const Error& error, bool& first) {
    AppendText(line, error.message(), first);
  }
  template <std::integral N>
    requires(!std::same_as<N, char> && !std::same_as<N, bool>)
  static void AppendOperand(std::string& line, N number, bool& first) {
    AppendText(line, std::to_string(number), first);
  }

  void Write(std::string_view text);

  int fd_;
  std::string* capture_ = nullptr;
};

extern LogWriter stdlog;  // progress, on standard output
extern LogWriter errlog;  // failures, on standard error
extern bool debug;        // the command line's "debug" option

}  // namespace vcharvest
