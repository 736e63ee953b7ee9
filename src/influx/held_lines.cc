#include "influx/held_lines.h"

#include <zstd.h>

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

}  // namespace

namespace {

// The length of each line of `lines`, every one ending at its first line feed.
void AddLengthsAtLineFeeds(std::string_view lines, std::vector<std::uint32_t>& lengths) {
  while (!lines.empty()) {
    const std::size_t end = lines.find('\n') + 1;
    lengths.push_back(static_cast<std::uint32_t>(end));
    lines.remove_prefix(end);
  }
}

}  // namespace

Status HeldLines::Add(const PointParts& parts, const LineRenderer& renderer) {
  if (open_.capacity() < kHeldPieceBytes) open_.reserve(kHeldPieceBytes + kHeldPieceBytes / 4);
  const std::size_t before = open_.size();
  if (Status added = renderer.Append(parts, open_); !added.ok()) return added;
  const std::string_view line = std::string_view(open_).substr(before);
  const bool inner_line_feed = line.substr(0, line.size() - 1).find('\n') != std::string_view::npos;
  if (inner_line_feed && open_lengths_.empty()) {
    AddLengthsAtLineFeeds(std::string_view(open_).substr(0, before), open_lengths_);
  }
  if (inner_line_feed || !open_lengths_.empty()) open_lengths_.push_back(static_cast<std::uint32_t>(line.size()));
  ++count_;
  ++open_count_;
  if (open_.size() >= kHeldPieceBytes) Pack();
  return {};
}

void HeldLines::Pack() {
  if (open_.empty()) return;
  Piece piece;
  piece.size = static_cast<std::uint32_t>(open_.size());
  piece.count = static_cast<std::uint32_t>(open_count_);
  piece.packed = Packer::OfThisThread().Pack(open_, piece.bytes);
  // Without zstd's state the lines stay as they are: holding them costs room, losing them the pass.
  if (!piece.packed) piece.bytes = open_;
  piece.lengths = std::move(open_lengths_);
  pieces_.push_back(std::move(piece));
  open_.clear();
  open_lengths_.clear();
  open_count_ = 0;
}

void HeldLines::Seal() {
  Pack();
  std::string().swap(open_);
  std::vector<std::uint32_t>().swap(open_lengths_);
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
  for (const Piece& piece : pieces_) {
    if (!piece.packed) {
      run({piece.bytes, piece.count, piece.lengths});
      continue;
    }
    if (context == nullptr) {
      context.reset(ZSTD_createDCtx());
      if (context == nullptr) return UnpackError("no memory to unpack");
    }
    unpacked.resize(piece.size);
    const std::size_t size =
        ZSTD_decompressDCtx(context.get(), unpacked.data(), unpacked.size(), piece.bytes.data(), piece.bytes.size());
    if (ZSTD_isError(size)) return UnpackError(ZSTD_getErrorName(size));
    if (size != piece.size) return UnpackError("a piece unpacked to another length");
    run({unpacked, piece.count, piece.lengths});
  }
  if (!open_.empty()) run({open_, open_count_, open_lengths_});
  return {};
}

}  // namespace vcharvest::influx
