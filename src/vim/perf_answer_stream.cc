#include "vim/perf_answer_stream.h"

#include <algorithm>
#include <charconv>
#include <cstring>
#include <optional>
#include <utility>

namespace vcharvest::vim {
namespace {

constexpr std::string_view kResponse = "QueryPerfResponse";
constexpr std::string_view kEntity = "returnval";
constexpr std::string_view kEntityEnd = "</returnval>";
// The head's elements: Envelope, Body and the response.
constexpr std::size_t kHeadDepth = 3;
constexpr std::size_t kNone = std::string::npos;

// A start or end tag from its '<': where it ends (past its '>'), and what it is.
struct Tag {
  std::size_t end = kNone;  // kNone: not arrived whole
  bool closing = false;
  bool empty = false;      // <name/>
  bool readable = true;    // false: a '<' inside it, which only the decoder can judge
  std::string_view name;
};

Tag ReadTag(std::string_view text, std::size_t at) {
  Tag tag;
  std::size_t from = at + 1;
  if (from < text.size() && text[from] == '/') {
    tag.closing = true;
    ++from;
  }
  const std::size_t name_end = text.find_first_of(" \t\r\n/><\"'=", from);
  if (name_end == kNone) return tag;
  tag.name = text.substr(from, name_end - from);
  char quote = 0;
  for (std::size_t i = name_end; i < text.size(); ++i) {
    const char c = text[i];
    if (quote != 0) {
      if (c == quote) quote = 0;
      if (c == '<') tag.readable = false;
    } else if (c == '"' || c == '\'') {
      quote = c;
    } else if (c == '<') {
      tag.readable = false;
      return tag;
    } else if (c == '>') {
      tag.end = i + 1;
      tag.empty = !tag.closing && text[i - 1] == '/' && i - 1 >= name_end;
      return tag;
    }
  }
  return tag;
}

// The first `word` in `text` from `from` on. glibc's memmem skips far faster than a search that stops
// at each '<'.
std::size_t Find(std::string_view text, std::size_t from, std::string_view word) {
  const void* found = memmem(text.data() + from, text.size() - from, word.data(), word.size());
  return found == nullptr ? kNone : static_cast<std::size_t>(static_cast<const char*>(found) - text.data());
}

// The last `word` in `text` from `from` on, which ends in '>'. Only the last entity end of new bytes matters,
// and it lies near their end: a search backward touches an entity result's bytes, not the piece's.
std::size_t FindLast(std::string_view text, std::size_t from, std::string_view word) {
  if (text.size() < from + word.size()) return kNone;
  const char* first_close = text.data() + from + word.size() - 1;  // the first place the word's '>' can be
  for (std::size_t length = text.size() - (from + word.size() - 1); length > 0;) {
    const void* found = memrchr(first_close, '>', length);
    if (found == nullptr) return kNone;
    const std::size_t close = static_cast<std::size_t>(static_cast<const char*>(found) - text.data());
    const std::size_t start = close + 1 - word.size();
    if (text.compare(start, word.size(), word) == 0) return start;
    length = static_cast<std::size_t>(static_cast<const char*>(found) - first_close);
  }
  return kNone;
}

// "<name>" for each open element, innermost first.
std::string EndTags(const std::vector<std::string>& open) {
  std::string out;
  for (auto name = open.rbegin(); name != open.rend(); ++name) out.append("</").append(*name).append(">");
  return out;
}

}  // namespace

PerfAnswerStream::PerfAnswerStream(PerfAnswer& answer, std::size_t run_bytes)
    : answer_(answer), run_bytes_(std::max<std::size_t>(run_bytes, 1)) {
  Reset();
}

void PerfAnswerStream::Reset() {
  StartQueryPerf(0, answer_);
  held_.clear();
  rest_.clear();
  ends_.clear();
  open_.clear();
  response_end_.clear();
  head_ = place_ = scan_ = searched_ = run_end_ = before_ = 0;
  splitting_ = true;
}

void PerfAnswerStream::Release() {
  Reset();
  std::string().swap(held_);
  std::string().swap(rest_);
}

void PerfAnswerStream::Announced(std::size_t bytes) { StartQueryPerf(bytes, answer_); }

bool PerfAnswerStream::Consume(std::string_view piece) {
  held_.append(piece);
  if (!splitting_ || (head_ == 0 && !ScanHead())) return true;
  // Only the new bytes are searched, from where an end tag cut by the last piece may start.
  const std::size_t from = std::max(head_, searched_ - std::min(searched_, kEntityEnd.size() - 1));
  if (const std::size_t last = FindLast(held_, from, kEntityEnd); last != kNone) run_end_ = last + kEntityEnd.size();
  searched_ = held_.size();
  if (run_end_ - head_ >= run_bytes_) DecodeRun(run_end_);
  return true;
}

bool PerfAnswerStream::SkipConstruct(std::size_t& at, bool& known) const {
  known = true;
  const std::string_view text(held_);
  const auto opens = [&](std::string_view opener) {
    const std::string_view have = text.substr(at, opener.size());
    if (have.size() < opener.size() && opener.starts_with(have)) return std::optional<bool>();  // wait
    return std::optional<bool>(have == opener);
  };
  // Terminators are sought after the opener, as the reader seeks them.
  const auto past = [&](std::size_t opener, std::string_view terminator) {
    const std::size_t end = text.find(terminator, at + opener);
    if (end == kNone) return false;
    at = end + terminator.size();
    return true;
  };
  std::optional<bool> pi = opens("<?");
  if (!pi) return false;
  if (*pi) return past(2, "?>");
  std::optional<bool> comment = opens("<!--");
  std::optional<bool> cdata = opens("<![CDATA[");
  if (comment.value_or(false)) return past(4, "-->");
  if (cdata.value_or(false)) return past(9, "]]>");
  if (!comment || !cdata) return false;  // not arrived far enough to tell
  known = false;
  return false;
}

bool PerfAnswerStream::ScanHead() {
  const std::string_view text(held_);
  while (splitting_) {
    const std::size_t at = text.find('<', scan_);
    if (at == kNone || at + 1 >= text.size()) {
      scan_ = at == kNone ? text.size() : at;
      return false;
    }
    scan_ = at;
    if (text[at + 1] == '?' || text[at + 1] == '!') {
      std::size_t past = at;
      bool known = true;
      if (!SkipConstruct(past, known)) {
        splitting_ = known;
        return false;
      }
      scan_ = past;
      continue;
    }
    const Tag tag = ReadTag(text, at);
    if (!tag.readable) splitting_ = false;
    if (!tag.readable || tag.end == kNone) return false;
    scan_ = tag.end;
    if (tag.closing) {
      if (open_.empty()) splitting_ = false;
      else open_.pop_back();
      continue;
    }
    if (tag.empty) continue;
    open_.emplace_back(tag.name);
    if (open_.size() < kHeadDepth) continue;
    if (tag.name != kResponse) {
      splitting_ = false;
      return false;
    }
    ends_ = EndTags(open_);
    response_end_ = "</" + std::string(tag.name);
    std::vector<std::string>().swap(open_);
    head_ = run_end_ = searched_ = tag.end;
    place_ = head_;
    return true;
  }
  return false;
}

namespace {

struct AnswerSizes {
  std::size_t entities, series, samples, sample_times, skipped;
};

AnswerSizes SizesOf(const PerfAnswer& answer) {
  return {answer.entities.size(), answer.series.size(), answer.samples.size(), answer.sample_times.size(),
          answer.skipped.size()};
}

void CutBack(PerfAnswer& answer, const AnswerSizes& sizes) {
  answer.entities.resize(sizes.entities);
  answer.series.resize(sizes.series);
  answer.samples.resize(sizes.samples);
  answer.sample_times.resize(sizes.sample_times);
  answer.skipped.resize(sizes.skipped);
}

}  // namespace

void PerfAnswerStream::DecodeRun(std::size_t cut) {
  // A run that holds the response's end tag could close the response and open another: read whole.
  if (const std::size_t end = Find(held_, head_, response_end_); end != kNone && end < cut) {
    splitting_ = false;
    return;
  }
  rest_.assign(held_, cut);
  held_.resize(cut);
  held_.append(ends_);
  const AnswerSizes sizes = SizesOf(answer_);
  std::size_t results = 0;
  const bool read = DecodeQueryPerfPart(held_, answer_, results).ok();
  held_.resize(head_ + (read ? 0 : cut - head_));
  held_.append(rest_);
  if (!read) {
    CutBack(answer_, sizes);
    splitting_ = false;
    return;
  }
  place_ += cut - head_;
  before_ += results;
  searched_ = held_.size();
  run_end_ = head_;
}

Status PerfAnswerStream::Finish() {
  std::size_t results = 0;
  Status decoded = DecodeQueryPerfPart(held_, answer_, results);
  if (decoded.ok()) return decoded;
  return Relocated(decoded.error());
}

// The decoder saw the head and a run as one document; the whole answer numbers the run's entity results
// after those of the earlier runs, and has the run at `place_`.
Error PerfAnswerStream::Relocated(Error error) const {
  if (error.kind() != ErrorKind::kDecode || (before_ == 0 && place_ == head_)) return error;
  std::string text = error.message();
  std::string path = error.parts().path;
  const std::string entity_path = std::string(kResponse) + "/" + std::string(kEntity) + "[";
  const auto renumber = [&](std::string& where) {
    if (!where.starts_with(entity_path)) return;
    const std::size_t digits = entity_path.size();
    const std::size_t close = where.find(']', digits);
    if (close == kNone) return;
    std::size_t index = 0;
    const auto [end, problem] = std::from_chars(where.data() + digits, where.data() + close, index);
    if (problem != std::errc() || end != where.data() + close) return;
    where.replace(digits, close - digits, std::to_string(index + before_));
  };
  renumber(path);
  renumber(text);
  constexpr std::string_view kAtByte = " at byte ";
  if (const std::size_t at = text.rfind(kAtByte); at != kNone) {
    std::size_t offset = 0;
    const char* first = text.data() + at + kAtByte.size();
    const char* last = text.data() + text.size();
    const auto [end, problem] = std::from_chars(first, last, offset);
    if (problem == std::errc() && end == last && offset >= head_) {
      offset = place_ + (offset - head_);
      text.replace(at + kAtByte.size(), kNone, std::to_string(offset));
    }
  }
  return Error::Decode(std::move(text), std::move(path));
}

}  // namespace vcharvest::vim
