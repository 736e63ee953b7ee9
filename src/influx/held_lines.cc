#include "influx/held_lines.h"

#include <zstd.h>

#include <cstring>
#include <memory>
#include <utility>

namespace vcharvest::influx {
namespace {

// The first of zstd's fast levels: the lines' repeated tags give most of the gain at any level. Below level 1
// zstd leaves the literals (mostly the digits of the values) as they are: a pass's lines at 10,000 machines
// take 0.80 MB instead of 0.59 MB, for 12 % fewer instructions packing and unpacking; faster levels still
// cost as much again in room for little more speed (-3: 1.14 MB). A 32 KiB window finds the tags repeated
// from line to line nearly as well as the piece's whole 64 KiB, and with a small hash table each thread's
// context takes about 165 KiB (300 KiB at the level's own sizes, for 3 % less room).
constexpr int kPackLevel = -1;
constexpr int kWindowLog = 15;
constexpr int kHashLog = 12;

struct FreeCompressor {
  void operator()(ZSTD_CCtx* context) const { ZSTD_freeCCtx(context); }
};
struct FreeDecompressor {
  void operator()(ZSTD_DCtx* context) const { ZSTD_freeDCtx(context); }
};

// One context per thread, made once, so that its state is not made again for every piece; and one buffer that takes each piece's packed bytes before they are copied to a string of
// their own size.
using Compressor = std::unique_ptr<ZSTD_CCtx, FreeCompressor>;

Compressor NewCompressor() {
  Compressor context(ZSTD_createCCtx());
  if (context == nullptr) return nullptr;
  for (const auto& [parameter, value] : {std::pair{ZSTD_c_compressionLevel, kPackLevel},
                                        std::pair{ZSTD_c_windowLog, kWindowLog}, std::pair{ZSTD_c_hashLog, kHashLog}}) {
    if (ZSTD_isError(ZSTD_CCtx_setParameter(context.get(), parameter, value))) return nullptr;
  }
  return context;
}

struct Packer {
  Compressor context = NewCompressor();
  std::string out;

  static Packer& OfThisThread() {
    thread_local Packer packer;
    return packer;
  }

  // The packed form of `lines`; false when zstd could not make it (no memory for its state).
  bool Pack(std::string_view lines, std::string& packed) {
    if (context == nullptr) return false;
    out.resize(ZSTD_compressBound(lines.size()));
    const std::size_t size = ZSTD_compress2(context.get(), out.data(), out.size(), lines.data(), lines.size());
    if (ZSTD_isError(size)) return false;
    packed.assign(out.data(), size);
    return true;
  }
};

Error UnpackError(std::string_view cause) { return Error(ErrorKind::kInvalid, "held lines: " + std::string(cause)); }

// The length of each line of `lines`, every one ending at its first line feed.
void AddLengthsAtLineFeeds(std::string_view lines, std::vector<std::uint32_t>& lengths) {
  while (!lines.empty()) {
    const std::size_t end = lines.find('\n') + 1;
    lengths.push_back(static_cast<std::uint32_t>(end));
    lines.remove_prefix(end);
  }
}

// The held form of a piece. A line whose tag text begins and ends with tags that the tag text of the line
// before it in the piece begins and ends with is held short:
//   '#', the lengths of its measurement, of the shared start, of the tags that differ and of the shared end
//   (each in 7-bit groups, the lowest first, the high bit set on all but the last), then the measurement, the
//   tags that differ and the rest of the line.
// Every other line is held as it is: no line's measurement begins with '#' (the line would be a comment),
// and a line that did would be held short.
constexpr char kShortMark = '#';
// The short form is taken when it saves at least this much beyond its own lengths: below that, its own work
// (the lengths, the moves, the expansion: about 300 instructions) costs what zstd spends on the bytes saved
// (about 15 instructions a byte, packing and unpacking).
constexpr std::size_t kMinSaved = 24;
// The most bytes of the mark and the four lengths: each is at most a series key's length.
constexpr std::size_t kMaxHeaderBytes = 1 + 4 * 3;
static_assert(kMaxKeyLength < (std::size_t{1} << 21));

// Where a line's tag text lies: after its escaped measurement (up to its first comma or space that no
// backslash escapes), up to its first space that no backslash escapes; empty at the measurement's end when
// the line has no tags.
struct TagText {
  std::size_t begin = 0;
  std::size_t end = 0;
};

bool Escaped(std::string_view text, std::size_t i) { return i > 0 && text[i - 1] == '\\'; }

TagText TagTextOf(std::string_view line) {
  std::size_t begin = 0;
  while (begin < line.size() && !((line[begin] == ',' || line[begin] == ' ') && !Escaped(line, begin))) ++begin;
  if (begin == line.size() || line[begin] == ' ') return {begin, begin};
  std::size_t end = begin;
  do {
    end = line.find(' ', end + 1);
  } while (end != std::string_view::npos && Escaped(line, end));
  return {begin, end == std::string_view::npos ? begin : end};
}

// The tags a line shares with the line's before it, at the start and at the end of its tag text.
struct SharedTags {
  std::size_t start = 0;
  std::size_t end = 0;
};

char* PutLength(char* out, std::size_t length) {
  for (; length >= 0x80; length >>= 7) *out++ = static_cast<char>(0x80 | (length & 0x7f));
  *out++ = static_cast<char>(length);
  return out;
}

// Reads one length of a short line's header from the front of `held`; false when the held form ends first.
bool TakeLength(std::string_view& held, std::size_t& length) {
  length = 0;
  for (unsigned shift = 0; shift < 7 * 3 && !held.empty(); shift += 7) {
    const auto byte = static_cast<unsigned char>(held.front());
    held.remove_prefix(1);
    length |= static_cast<std::size_t>(byte & 0x7f) << shift;
    if ((byte & 0x80) == 0) return true;
  }
  return false;
}

// The length of the rest of a line from the front of `held`: up to its first line feed when the piece keeps
// no lengths (`line_length` 0), else what the line's length leaves of it; npos when the held form ends first.
std::size_t RestLength(std::string_view held, std::size_t line_length, std::size_t before_rest) {
  if (line_length == 0) {
    const std::size_t line_feed = held.find('\n');
    return line_feed == std::string_view::npos ? line_feed : line_feed + 1;
  }
  return line_length < before_rest ? std::string_view::npos : line_length - before_rest;
}

// Writes the lines of a piece's held form (`count` lines, their lengths as Piece::lengths) over `out`, which
// has room for exactly them; fails when the held form does not make them.
Status Expand(std::string_view held, std::size_t count, std::span<const std::uint32_t> lengths,
              std::span<char> out) {
  const auto damaged = [] { return UnpackError("a piece's held form does not make its lines"); };
  if (!lengths.empty() && lengths.size() != count) return damaged();
  std::size_t at = 0;  // in out
  std::size_t last_line = 0;
  TagText last;  // the tag text of the line at last_line, once found: when a short line needs it
  bool last_found = false;
  for (std::size_t index = 0; index < count; ++index) {
    const std::size_t line_length = lengths.empty() ? 0 : lengths[index];
    if (held.empty() || held.front() != kShortMark) {
      const std::size_t size = RestLength(held, line_length, 0);
      if (size > held.size() || size > out.size() - at) return damaged();
      std::memcpy(out.data() + at, held.data(), size);
      held.remove_prefix(size);
      last_line = at;
      last_found = false;
      at += size;
      continue;
    }
    held.remove_prefix(1);
    std::size_t measurement = 0;
    std::size_t start = 0;
    std::size_t differing = 0;
    std::size_t end = 0;
    if (!TakeLength(held, measurement) || !TakeLength(held, start) || !TakeLength(held, differing) ||
        !TakeLength(held, end) || measurement + differing > held.size()) {
      return damaged();
    }
    if (start + end > 0) {
      if (index == 0) return damaged();
      if (!last_found) last = TagTextOf(std::string_view(out.data() + last_line, at - last_line));
      last_found = true;
      if (start + end > last.end - last.begin) return damaged();
    }
    const std::size_t tags_end = measurement + start + differing + end;
    const std::size_t rest = RestLength(held.substr(measurement + differing), line_length, tags_end);
    if (rest > held.size() - measurement - differing || tags_end + rest > out.size() - at) return damaged();
    char* const line = out.data() + at;
    const char* const last_tags = out.data() + last_line + last.begin;
    const char* const last_tags_end = out.data() + last_line + last.end;
    std::memcpy(line, held.data(), measurement);
    std::memcpy(line + measurement, last_tags, start);
    std::memcpy(line + measurement + start, held.data() + measurement, differing);
    std::memcpy(line + measurement + start + differing, last_tags_end - end, end);
    std::memcpy(line + tags_end, held.data() + measurement + differing, rest);
    held.remove_prefix(measurement + differing + rest);
    last_line = at;
    last = TagText{measurement, tags_end};
    last_found = true;
    at += tags_end + rest;
  }
  if (!held.empty() || at != out.size()) return damaged();
  return {};
}

// Writes the short form of the line at `at`, the end of `held`, over it: `tags` is its tag text, `shared`
// what that shares with the line's before it, which saves more than the short form's header unless it is
// nothing.
void HoldShort(std::string& held, std::size_t at, TagText tags, SharedTags shared) {
  const std::size_t measurement = tags.begin;
  const std::size_t differing = tags.end - tags.begin - shared.start - shared.end;
  const std::size_t rest = held.size() - at - tags.end;
  char header[kMaxHeaderBytes];
  char* header_end = header;
  *header_end++ = kShortMark;
  for (const std::size_t length : {measurement, shared.start, differing, shared.end}) {
    header_end = PutLength(header_end, length);
  }
  const auto header_size = static_cast<std::size_t>(header_end - header);
  if (shared.start + shared.end == 0) {
    held.insert(at, header, header_size);
    return;
  }
  // Each part moves to its place before the next; none lands on bytes still to be moved, since the header
  // takes less room than the shared tags did.
  char* const line = held.data() + at;
  std::memmove(line + header_size + measurement, line + measurement + shared.start, differing);
  std::memmove(line + header_size + measurement + differing, line + tags.end, rest);
  std::memmove(line + header_size, line, measurement);
  std::memcpy(line, header, header_size);
  held.resize(at + header_size + measurement + differing + rest);
}

}  // namespace

Status HeldLines::Add(const PointParts& parts, const LineRenderer& renderer) {
  if (open_.capacity() < kHeldPieceBytes) open_.reserve(kHeldPieceBytes + kHeldPieceBytes / 4);
  const std::size_t before = open_.size();
  const Result<std::size_t> key_length = renderer.Append(parts, open_);
  if (!key_length.ok()) return key_length.error();
  const std::string_view line = std::string_view(open_).substr(before);
  const bool inner_line_feed = line.substr(0, line.size() - 1).find('\n') != std::string_view::npos;
  if (inner_line_feed && open_lengths_.empty()) {
    std::string lines(open_size_, '\0');
    // The held form was made here from these lines: it cannot fail to expand.
    (void)Expand(std::string_view(open_).substr(0, before), open_count_, {}, lines);
    AddLengthsAtLineFeeds(lines, open_lengths_);
  }
  if (inner_line_feed || !open_lengths_.empty()) open_lengths_.push_back(static_cast<std::uint32_t>(line.size()));
  open_size_ += line.size();
  HoldShortWhereShared(before, *key_length, parts.tags);
  ++count_;
  ++open_count_;
  if (open_.size() >= kHeldPieceBytes || open_size_ >= kHeldRunBytes) Pack();
  return {};
}

void HeldLines::HoldShortWhereShared(std::size_t at, std::size_t key_length, const TagSet& tags) {
  // The points of one object share the tags but their varying one, which is what they are told apart by:
  // those are looked for in the last line's tags.
  const TagSet::TextRuns runs = tags.Text();
  const std::size_t tags_size = runs.before.size() + runs.varying.size() + runs.after.size();
  const TagText text{key_length - tags_size, key_length};
  const std::string_view last = last_tags_;
  const bool shared = open_count_ > 0 && runs.before.size() + runs.after.size() <= last.size() &&
                      last.starts_with(runs.before) && last.ends_with(runs.after);
  if (shared) {
    last_tags_.replace(runs.before.size(), last.size() - runs.before.size() - runs.after.size(), runs.varying);
  } else {
    last_tags_.assign(std::string_view(open_).substr(at + text.begin, tags_size));
  }
  if (shared && runs.before.size() + runs.after.size() >= kMaxHeaderBytes + kMinSaved) {
    HoldShort(open_, at, text, {runs.before.size(), runs.after.size()});
    open_shortened_ = true;
  } else if (open_[at] == kShortMark) {
    HoldShort(open_, at, text, {});
    open_shortened_ = true;
  }
}

void HeldLines::Pack() {
  if (open_.empty()) return;
  Piece piece;
  piece.held = static_cast<std::uint32_t>(open_.size());
  piece.size = static_cast<std::uint32_t>(open_size_);
  piece.count = static_cast<std::uint32_t>(open_count_);
  piece.shortened = open_shortened_;
  piece.packed = Packer::OfThisThread().Pack(open_, piece.bytes);
  // Without zstd's state the lines stay in their held form: holding them costs room, losing them the pass.
  if (!piece.packed) piece.bytes = open_;
  piece.lengths = std::move(open_lengths_);
  pieces_.push_back(std::move(piece));
  open_.clear();
  open_size_ = 0;
  open_shortened_ = false;
  open_lengths_.clear();
  open_count_ = 0;
  last_tags_.clear();
}

void HeldLines::Seal() {
  Pack();
  std::string().swap(open_);
  std::vector<std::uint32_t>().swap(open_lengths_);
  std::string().swap(last_tags_);
}

std::size_t HeldLines::held_bytes() const {
  std::size_t bytes = open_.size() + open_lengths_.size() * sizeof(std::uint32_t);
  for (const Piece& piece : pieces_) bytes += piece.bytes.size() + piece.lengths.size() * sizeof(std::uint32_t);
  return bytes;
}

Status HeldLines::ForEach(const std::function<void(std::string_view line)>& line) const {
  return ForEachRun([&line](const LineRun& run) { run.EachLine(line); });
}

Status HeldLines::ForEachRun(const std::function<void(const LineRun& run)>& run) const {
  std::unique_ptr<ZSTD_DCtx, FreeDecompressor> context;
  std::string unpacked;
  std::string lines;
  // Hands over the lines of a held form.
  const auto run_lines = [&](std::string_view held, std::size_t size, std::size_t count, bool shortened,
                             std::span<const std::uint32_t> lengths) -> Status {
    if (!shortened) {
      run({held, count, lengths});
      return {};
    }
    lines.resize(size);
    if (Status expanded = Expand(held, count, lengths, lines); !expanded.ok()) return expanded;
    run({lines, count, lengths});
    return {};
  };
  for (const Piece& piece : pieces_) {
    if (!piece.packed) {
      if (Status ran = run_lines(piece.bytes, piece.size, piece.count, piece.shortened, piece.lengths); !ran.ok()) {
        return ran;
      }
      continue;
    }
    if (context == nullptr) {
      context.reset(ZSTD_createDCtx());
      if (context == nullptr) return UnpackError("no memory to unpack");
    }
    unpacked.resize(piece.held);
    const std::size_t size =
        ZSTD_decompressDCtx(context.get(), unpacked.data(), unpacked.size(), piece.bytes.data(), piece.bytes.size());
    if (ZSTD_isError(size)) return UnpackError(ZSTD_getErrorName(size));
    if (size != piece.held) return UnpackError("a piece unpacked to another length");
    if (Status ran = run_lines(unpacked, piece.size, piece.count, piece.shortened, piece.lengths); !ran.ok()) {
      return ran;
    }
  }
  if (!open_.empty()) return run_lines(open_, open_size_, open_count_, open_shortened_, open_lengths_);
  return {};
}

}  // namespace vcharvest::influx
