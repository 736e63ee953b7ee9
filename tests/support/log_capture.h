// Test support: a log whose lines are kept for the test, with their prefixes made comparable.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/log.h"
#include "support/process.h"

namespace vcharvest::testing {

// Keeps what is written: each stream's text, and both in the order written.
class LogRecorder final : public LogSink {
 public:
  void Write(LogStream stream, std::string_view text) override {
    (stream == LogStream::kProgress ? progress_ : failure_).append(text);
    both_.append(text);
  }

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

class LogCapture {
 public:
  explicit LogCapture(bool debug = true) : log_(recorder_, debug) {}
  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;

  // The log to hand to the code under test.
  Log& log() { return log_; }

  // Each line with its "YYYY/MM/DD HH:MM:SS " prefix replaced by "LOG ", unprefixed lines as they are.
  std::vector<std::string> Out() const { return Marked(recorder_.progress()); }
  std::vector<std::string> Err() const { return Marked(recorder_.failure()); }
  // The text of each stream as written.
  const std::string& out_text() const { return recorder_.progress(); }
  const std::string& err_text() const { return recorder_.failure(); }
  void Clear() { recorder_.Clear(); }

  static std::vector<std::string> Marked(const std::string& text) {
    std::vector<std::string> lines = Lines(text);
    for (std::string& line : lines) {
      if (std::optional<std::string> rest = AfterLogPrefix(line)) line = "LOG " + *rest;
    }
    return lines;
  }

 private:
  LogRecorder recorder_;
  Log log_;
};

}  // namespace vcharvest::testing
