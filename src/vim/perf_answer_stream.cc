#include "vim/perf_answer_stream.h"

#include <algorithm>
#include <charconv>
#include <optional>
#include <utility>

namespace vcharvest::vim {
namespace {

constexpr std::string_view kResponse = "QueryPerfResponse";
constexpr std::string_view kEntity = "returnval";
// The head's elements: Envelope, Body and the response.
constexpr std::size_t kHeadDepth = 3;
constexpr std::size_t kNone = std::string::npos;

// A start or end tag from its '<': where it ends (past its '>'), and what it is.
struct Tag {
  std::size_t end = kNone;  // kNone: not arrived whole
  bool closing = false;
  bool empty = false;      // <name/>
  bool declares = false;   // holds "xmlns" anywhere: it may bind a namespace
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
      tag.declares = text.substr(at, i - at).find("xmlns") != kNone;
      return tag;
    }
  }
  return tag;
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
  head_ = place_ = scan_ = run_end_ = depth_ = before_ = in_run_ = 0;
  splitting_ = true;
  failure_ = {};
}

void PerfAnswerStream::Release() {
  Reset();
  std::string().swap(held_);
  std::string().swap(rest_);
}

void PerfAnswerStream::Announced(std::size_t bytes) { StartQueryPerf(bytes, answer_); }

bool PerfAnswerStream::Consume(std::string_view piece) {
  if (!failure_.ok()) return true;  // the answer is read to its end, as a whole one would be
  held_.append(piece);
  if (splitting_ && (head_ != 0 || ScanHead())) ScanRuns();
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
    std::vector<std::string>().swap(open_);
    // Runs are read after the head alone when the decoder reads the head, closed, as an answer without
    // entities; else the decoder must see the head as it goes on.
    splitting_ = HeadReads(tag.end);
    if (!splitting_) return false;
    head_ = run_end_ = tag.end;
    place_ = head_;
    return true;
  }
  return false;
}

bool PerfAnswerStream::HeadReads(std::size_t head_end) {
  std::string closed = held_.substr(0, head_end) + ends_;
  PerfAnswer empty;
  return DecodeQueryPerfPart(closed, empty).ok();
}

void PerfAnswerStream::ScanRuns() {
  while (splitting_) {
    const std::string_view text(held_);
    const std::size_t at = text.find('<', scan_);
    if (at == kNone || at + 1 >= text.size()) {
      scan_ = at == kNone ? text.size() : at;
      return;
    }
    scan_ = at;
    if (text[at + 1] == '?' || text[at + 1] == '!') {
      std::size_t past = at;
      bool known = true;
      if (!SkipConstruct(past, known)) {
        splitting_ = known;
        return;
      }
      scan_ = past;
      continue;
    }
    const Tag tag = ReadTag(text, at);
    if (!tag.readable) splitting_ = false;
    if (!tag.readable || tag.end == kNone) return;
    if (depth_ == 0) {
      // Between the response's children: the response's own end, or a child that can be read on its own.
      if (tag.closing || tag.name != kEntity || tag.declares) {
        splitting_ = false;
        return;
      }
    }
    scan_ = tag.end;
    if (tag.closing) {
      --depth_;
    } else if (!tag.empty) {
      ++depth_;
    }
    if (depth_ != 0) continue;
    run_end_ = tag.end;
    ++in_run_;
    if (run_end_ - head_ >= run_bytes_) DecodeRun();
  }
}

void PerfAnswerStream::DecodeRun() {
  rest_.assign(held_, run_end_);
  held_.resize(run_end_);
  held_.append(ends_);
  if (Status decoded = DecodeHeld(run_end_); !decoded.ok()) {
    failure_ = std::move(decoded);
    splitting_ = false;
    held_.clear();
    return;
  }
  place_ += run_end_ - head_;
  scan_ = scan_ - run_end_ + head_;
  held_.resize(head_);
  held_.append(rest_);
  run_end_ = head_;
  before_ += in_run_;
  in_run_ = 0;
}

Status PerfAnswerStream::DecodeHeld(std::size_t content_end) {
  Status decoded = DecodeQueryPerfPart(held_, answer_);
  if (decoded.ok()) return decoded;
  return Relocated(decoded.error(), content_end);
}

Status PerfAnswerStream::Finish() {
  if (!failure_.ok()) return failure_;
  return DecodeHeld(held_.size());
}

// The decoder saw the head and a run as one document; the whole answer numbers the run's entity results
// after those of the earlier runs, and has the run at `place_`.
Error PerfAnswerStream::Relocated(Error error, std::size_t content_end) const {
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
      // An offset in the end tags that close a run stands for the run's end.
      offset = place_ + (std::min(offset, content_end) - head_);
      text.replace(at + kAtByte.size(), kNone, std::to_string(offset));
    }
  }
  return Error::Decode(std::move(text), std::move(path));
}

}  // namespace vcharvest::vim
