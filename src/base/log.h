// The log the modules write to: progress lines (standard output) and failure lines (standard error). Every
// line starts with the local date and time it was made, the operands of one call are joined by single
// spaces, and each line reaches its sink as one piece. The log is passed in from the program's entry point;
// nothing here is global.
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

enum class LogStream { kProgress, kFailure };

// Where the log's text goes, one line (or one raw text) per call.
class LogSink {
 public:
  virtual ~LogSink() = default;
  virtual void Write(LogStream stream, std::string_view text) = 0;
};

// Standard output and standard error; each piece is one unbuffered write, so that lines stay whole when
// both streams share a file.
class StandardStreams final : public LogSink {
 public:
  void Write(LogStream stream, std::string_view text) override;
};

// Keeps what is written: each stream's text, and both in the order written.
class LogRecorder final : public LogSink {
 public:
  void Write(LogStream stream, std::string_view text) override;

  const std::string& progress() const { return progress_; }
  const std::string& failure() const { return failure_; }
  const std::string& both() const { return both_; }
  void Clear() {
    progress_.clear();
    failure_.clear();
    both_.clear();
  }

 private:
  std::string progress_;
  std::string failure_;
  std::string both_;
};

class LogWriter {
 public:
  LogWriter(LogSink& sink, LogStream stream) : sink_(&sink), stream_(stream) {}

  // One log line: prefix, operands joined by one space, one line feed.
  template <typename... Operands>
  void Println(const Operands&... operands) {
    std::string line = LogPrefix(std::time(nullptr));
    bool first = true;
    ((AppendOperand(line, operands, first)), ...);
    line.push_back('\n');
    sink_->Write(stream_, line);
  }

  // Text written as it stands, without prefix (diagnostic dumps, bare error texts on standard output).
  void Raw(std::string_view text) { sink_->Write(stream_, text); }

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

  LogSink* sink_;
  LogStream stream_;
};

// What a module logs to: progress on `out`, failures on `err`, and whether the discovery diagnostics are
// wanted (the command line's "debug" option).
struct Log {
  Log(LogSink& sink, bool debug_wanted)
      : out(sink, LogStream::kProgress), err(sink, LogStream::kFailure), debug(debug_wanted) {}

  LogWriter out;
  LogWriter err;
  bool debug;
};

}  // namespace vcharvest
