#include "influx/held_lines.h"

#include <zstd.h>

#include <memory>
#include <utility>

namespace vcharvest::influx {
namespace {

// The fastest regular level: the lines' repeated tags give most of the gain at any level, and at this one
// zstd packs a pass's lines about four times faster than deflate's fastest, into a fifth less room.
constexpr int kPackLevel = 1;

struct FreeCompressor {
  void operator()(ZSTD_CCtx* context) const { ZSTD_freeCCtx(context); }
};
struct FreeDecompressor {
  void operator()(ZSTD_DCtx* context) const { ZSTD_freeDCtx(context); }
};

// One context per thread, made once, so that its state (about 300 KiB for a piece) is not made again for
// every piece; and one buffer that takes each piece's packed bytes before they are copied to a string of
// their own size.
struct Packer {
  std::unique_ptr<ZSTD_CCtx, FreeCompressor> context{ZSTD_createCCtx()};
  std::string out;

  static Packer& OfThisThread() {
    thread_local Packer packer;
    return packer;
  }

  // The packed form of `lines`; false when zstd could not make it (no memory for its state).
  bool Pack(std::string_view lines, std::string& packed) {
    if (context == nullptr) return false;
    out.resize(ZSTD_compressBound(lines.size()));
    const std::size_t size =
        ZSTD_compressCCtx(context.get(), out.data(), out.size(), lines.data(), lines.size(), kPackLevel);
    if (ZSTD_isError(size)) return false;
    packed.assign(out.data(), size);
    return true;
  }
};

Error UnpackError(std::string_view cause) { return Error(ErrorKind::kInvalid, "held lines: " + std::string(cause)); }

}  // namespace

Status HeldLines::Add(const PointParts& parts, const LineRenderer& renderer) {
  if (open_.capacity() < kHeldPieceBytes) open_.reserve(kHeldPieceBytes + kHeldPieceBytes / 4);
  const std::size_t before = open_.size();
  if (Status added = renderer.Append(parts, open_); !added.ok()) return added;
  lengths_.push_back(static_cast<std::uint32_t>(open_.size() - before));
  if (open_.size() >= kHeldPieceBytes) Pack();
  return {};
}

void HeldLines::Pack() {
  if (open_.empty()) return;
  Piece piece;
  piece.size = static_cast<std::uint32_t>(open_.size());
  piece.packed = Packer::OfThisThread().Pack(open_, piece.bytes);
  // Without zstd's state the lines stay as they are: holding them costs room, losing them the pass.
  if (!piece.packed) piece.bytes = open_;
  pieces_.push_back(std::move(piece));
  open_.clear();
}

void HeldLines::Seal() {
  Pack();
  std::string().swap(open_);
  lengths_.shrink_to_fit();
}

std::size_t HeldLines::held_bytes() const {
  std::size_t bytes = open_.size() + lengths_.size() * sizeof(std::uint32_t);
  for (const Piece& piece : pieces_) bytes += piece.bytes.size();
  return bytes;
}

Status HeldLines::ForEach(const std::function<void(std::string_view line)>& line) const {
  std::size_t next = 0;  // the next line's place in lengths_
  const auto hand_over = [&](std::string_view lines) {
    while (!lines.empty()) {
      const std::uint32_t length = lengths_[next++];
      line(lines.substr(0, length));
      lines.remove_prefix(length);
    }
  };
  std::unique_ptr<ZSTD_DCtx, FreeDecompressor> context;
  std::string unpacked;
  for (const Piece& piece : pieces_) {
    if (!piece.packed) {
      hand_over(piece.bytes);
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
    hand_over(unpacked);
  }
  hand_over(open_);
  return {};
}

}  // namespace vcharvest::influx
