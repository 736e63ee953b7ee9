/*
 * Text flows through sinks that wrap one another: MaskingSink replaces secrets and passes the
 * result on, HeldLog stores pieces until it is told to release them, and StandardStreams hands
 * bytes to the process's descriptors. Mask prepares a sorted list and a first-byte index, which
 * Masked then uses to scan each text once from left to right.
 */
#include "base/log.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include <fmt/chrono.h>
#include <fmt/format.h>

namespace vcharvest {

std::string LogPrefix(const std::tm& time) { return fmt::format("{:%Y/%m/%d %H:%M:%S} ", time); }

std::string LogPrefixNow() {
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  // Fills a buffer of the caller's own, so several threads can make prefixes at once.
  localtime_r(&now, &local);
  return LogPrefix(local);
}

void StandardStreams::Write(LogStream stream, std::string_view text) {
  const bool output = stream == LogStream::kProgress;
  if (output && output_failed_) return;
  const int fd = output ? STDOUT_FILENO : STDERR_FILENO;
  while (!text.empty()) {
    ssize_t written = ::write(fd, text.data(), text.size());
    if (written < 0) {
      if (errno == EINTR) continue;
      // Standard error has nowhere to report its own failure.
      if (output) {
        // Set before the callback runs, so that progress the callback itself logs returns at the
        // check above instead of failing again.
        output_failed_ = true;
        if (on_output_failure_) on_output_failure_(errno);
      }
      return;
    }
    // A write may take only part of the text: if 60 of 100 bytes went out, the next round sends
    // the other 40.
    text.remove_prefix(static_cast<std::size_t>(written));
  }
}

void HeldLog::Write(LogStream stream, std::string_view text) {
  std::lock_guard lock(mutex_);
  pieces_.emplace_back(stream, std::string(text));
}

void HeldLog::Release(LogSink& sink) {
  std::vector<std::pair<LogStream, std::string>> pieces;
  {
    std::lock_guard lock(mutex_);
    // Swapped out under the lock and written after it, so a slow sink never blocks writers; pieces
    // arriving meanwhile wait for the next Release.
    pieces.swap(pieces_);
  }
  for (const auto& [stream, text] : pieces) sink.Write(stream, text);
}

void MaskingSink::Mask(const std::vector<std::string>& secrets) {
  std::vector<std::string> texts;
  for (const std::string& secret : secrets) {
    // This also keeps empty strings out, which the index below needs to read a first byte.
    if (secret.size() < kShortestSecret) continue;
    texts.push_back(secret);
    if (std::string escaped = EscapeForMessage(secret); escaped != secret) texts.push_back(std::move(escaped));
    const std::string quoted = QuoteForMessage(secret);
    if (std::string inner = quoted.substr(1, quoted.size() - 2); inner != secret) texts.push_back(std::move(inner));
  }
  // Longest first, so that "abcd" is tried before "abc" and no "d" is left over; the byte order
  // among equal lengths brings duplicates together for unique.
  std::sort(texts.begin(), texts.end(),
            [](const std::string& a, const std::string& b) { return a.size() != b.size() ? a.size() > b.size() : a < b; });
  texts.erase(std::unique(texts.begin(), texts.end()), texts.end());

  std::lock_guard lock(mutex_);
  secrets_ = std::move(texts);
  for (std::vector<std::size_t>& list : by_first_byte_) list.clear();
  for (std::size_t i = 0; i < secrets_.size(); ++i) {
    by_first_byte_[static_cast<unsigned char>(secrets_[i][0])].push_back(i);
  }
}

// The caller holds mutex_ and has checked that secrets_ is not empty. With the secret "hunter2"
// and `before` ending in " hunt", lengths 7 to 5 fail and 4 is returned.
std::size_t MaskingSink::CutSecretLength(std::string_view before) const {
  // secrets_ is longest first.
  for (std::size_t length = std::min(before.size(), secrets_.front().size()); length >= kShortestSecret; --length) {
    const std::string_view start = before.substr(before.size() - length);
    for (std::size_t index : by_first_byte_[static_cast<unsigned char>(start[0])]) {
      if (std::string_view(secrets_[index]).starts_with(start)) return length;
    }
  }
  return 0;
}

std::string MaskingSink::Masked(std::string_view text) const {
  std::lock_guard lock(mutex_);
  if (secrets_.empty()) return std::string(text);
  std::string out;
  out.reserve(text.size());
  std::size_t copied = 0;  // text before this is in `out`
  for (std::size_t at = 0; at < text.size();) {
    if (text.substr(at).starts_with(kCutMark)) {
      // Only what is not yet masked can hold the start of a secret.
      if (const std::size_t cut = CutSecretLength(text.substr(copied, at - copied)); cut != 0) {
        out.append(text.substr(copied, at - copied - cut));
        out.append("xxxxx");
        copied = at;
      }
    }
    std::size_t matched = 0;
    for (std::size_t index : by_first_byte_[static_cast<unsigned char>(text[at])]) {
      if (text.substr(at).starts_with(secrets_[index])) {
        matched = secrets_[index].size();
        break;
      }
    }
    if (matched == 0) {
      ++at;
      continue;
    }
    out.append(text.substr(copied, at - copied));
    out.append("xxxxx");
    at += matched;
    copied = at;
  }
  out.append(text.substr(copied));
  return out;
}

void MaskingSink::Write(LogStream stream, std::string_view text) {
  // Masked has released mutex_ by the time write_mutex_ is taken, so the two are never held
  // together.
  const std::string masked = Masked(text);
  std::lock_guard lock(write_mutex_);
  next_.Write(stream, masked);
}

}  // namespace vcharvest
