// The log the modules write to: progress lines (standard output) and failure lines (standard error). Every
// line starts with the local date and time it was made, the operands of one call are joined by single
// spaces, and each line reaches its sink as one piece. The log is passed in from the program's entry point;
// nothing here is global.
//
// One call is one line whatever the operands hold: an operand that is a string literal is the program's
// own text and written as it stands; every other text (names, a peer's answers, error texts) has its
// control characters written as escapes (EscapeForMessage), so that no peer can end a line or forge one.
#pragma once

#include <array>
#include <concepts>
#include <cstddef>
#include <cstdint>
#include <ctime>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/error.h"
#include "base/text.h"

namespace vcharvest {

// "YYYY/MM/DD HH:MM:SS " of a broken-down time.
std::string LogPrefix(const std::tm& time);
// The same for now, in local time.
std::string LogPrefixNow();

enum class LogStream { kProgress, kFailure };

// Where the log's text goes, one line (or one raw text) per call.
class LogSink {
 public:
  virtual ~LogSink() = default;
  virtual void Write(LogStream stream, std::string_view text) = 0;
};

// Standard output and standard error; each piece is one unbuffered write, so that lines stay whole when
// both streams share a file. The first write to standard output that fails (a closed pipe, a full disk)
// calls `on_output_failure` with the system's error number; nothing more is written there after it.
class StandardStreams final : public LogSink {
 public:
  explicit StandardStreams(std::function<void(int error_number)> on_output_failure = {})
      : on_output_failure_(std::move(on_output_failure)) {}
  void Write(LogStream stream, std::string_view text) override;

 private:
  std::function<void(int)> on_output_failure_;
  bool output_failed_ = false;
};

// Keeps the pieces written, each with its stream, in the order written, until Release passes them on: the
// output of one vCenter, held while the vCenters before it in the configuration are still being handled.
// Safe to write from several threads.
class HeldLog final : public LogSink {
 public:
  void Write(LogStream stream, std::string_view text) override;
  // Writes the pieces held so far to `sink`, in their order, and forgets them.
  void Release(LogSink& sink);

 private:
  std::mutex mutex_;
  std::vector<std::pair<LogStream, std::string>> pieces_;
};

// The one place every piece of output passes before `next`: each secret in it is replaced by "xxxxx", the
// longest first where two overlap. A secret is also found in the forms a log line gives it
// (EscapeForMessage, and QuoteForMessage inside its quotes). Where a peer's text was cut short (kCutMark),
// the longest start of a secret of at least kShortestSecret bytes that ends just before the mark is
// replaced too, so that no cut leaves the beginning of a secret in a line. Secrets shorter than
// kShortestSecret bytes are left alone: masking them would blot out ordinary words and protect nothing a
// guess would not find. Safe to write from several threads.
class MaskingSink final : public LogSink {
 public:
  static constexpr std::size_t kShortestSecret = 3;

  explicit MaskingSink(LogSink& next) : next_(next) {}
  // The secrets from now on, in place of those given before.
  void Mask(const std::vector<std::string>& secrets);
  void Write(LogStream stream, std::string_view text) override;

 private:
  // `text` with every secret masked.
  std::string Masked(std::string_view text) const;
  // The length of the longest start of a secret, at least kShortestSecret bytes, that `before` ends with.
  std::size_t CutSecretLength(std::string_view before) const;

  LogSink& next_;
  std::mutex write_mutex_;  // one piece at a time reaches `next`
  mutable std::mutex mutex_;
  std::vector<std::string> secrets_;  // longest first, each once
  // Per first byte, the indexes into secrets_ of those that start with it, longest first.
  std::array<std::vector<std::size_t>, 256> by_first_byte_;
};

class LogWriter {
 public:
  LogWriter(LogSink& sink, LogStream stream) : sink_(&sink), stream_(stream) {}

  // One log line: prefix, operands joined by one space, one line feed.
  template <typename... Operands>
  void Println(const Operands&... operands) {
    std::string line = LogPrefixNow();
    bool first = true;
    ((AppendOperand(line, operands, first)), ...);
    line.push_back('\n');
    sink_->Write(stream_, line);
  }

  // Text written as it stands, without prefix (diagnostic dumps, bare error texts on standard output). Its
  // line breaks are kept: text from outside in it must be escaped by the caller.
  void Raw(std::string_view text) { sink_->Write(stream_, text); }

 private:
  static void AppendText(std::string& line, std::string_view text, bool& first) {
    if (!first) line.push_back(' ');
    first = false;
    line.append(text);
  }
  // The program's own text.
  template <std::size_t N>
  static void AppendOperand(std::string& line, const char (&literal)[N], bool& first) {
    AppendText(line, std::string_view(literal), first);
  }
  // Text from outside: a name, an answer, an error.
  static void AppendOperand(std::string& line, std::string_view text, bool& first) {
    AppendText(line, EscapeForMessage(text), first);
  }
  static void AppendOperand(std::string& line, const Error& error, bool& first) {
    AppendText(line, EscapeForMessage(error.message()), first);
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
  Log(LogSink& log_sink, bool debug_wanted)
      : sink(log_sink), out(log_sink, LogStream::kProgress), err(log_sink, LogStream::kFailure), debug(debug_wanted) {}

  LogSink& sink;  // where both writers go
  LogWriter out;
  LogWriter err;
  bool debug;
};

}  // namespace vcharvest
