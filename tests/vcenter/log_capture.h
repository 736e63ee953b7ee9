// Test helper: stdlog and errlog captured for the life of the object, with log prefixes made comparable.
#pragma once

#include <string>
#include <vector>

#include "base/log.h"
#include "support/process.h"

namespace vcharvest::vcenter {

class LogCapture {
 public:
  LogCapture() {
    stdlog.CaptureInto(&out_);
    errlog.CaptureInto(&err_);
  }
  ~LogCapture() {
    stdlog.CaptureInto(nullptr);
    errlog.CaptureInto(nullptr);
  }
  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;

  // Each line with its "YYYY/MM/DD HH:MM:SS " prefix replaced by "LOG ", unprefixed lines as they are.
  std::vector<std::string> Out() const { return Marked(out_); }
  std::vector<std::string> Err() const { return Marked(err_); }

  static std::vector<std::string> Marked(const std::string& text) {
    std::vector<std::string> lines = testing::Lines(text);
    for (std::string& line : lines) {
      if (testing::HasLogPrefix(line)) line = "LOG " + line.substr(20);
    }
    return lines;
  }

 private:
  std::string out_;
  std::string err_;
};

}  // namespace vcharvest::vcenter
