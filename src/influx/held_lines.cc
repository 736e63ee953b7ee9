#include "influx/held_lines.h"

#include <zlib.h>

#include <memory>
#include <utility>

namespace vcharvest::influx {
namespace {

// Raw deflate data, without header or trailer: each piece is unpacked by the process that packed it. A
// 16 KiB window finds the tags repeated from line to line as well as a larger one, with half the state.
constexpr int kRawWindowBits = -14;

struct DeflateEnd {
  void operator()(z_stream* stream) const {
    deflateEnd(stream);
    delete stream;
  }
};
struct InflateEnd {
  void operator()(z_stream* stream) const {
    inflateEnd(stream);
    delete stream;
  }
};
using DeflateStream = std::unique_ptr<z_stream, DeflateEnd>;
using InflateStream = std::unique_ptr<z_stream, InflateEnd>;

// The fastest level: the lines' repeated tags give most of the gain at any level.
DeflateStream NewDeflateStream() {
  auto stream = std::make_unique<z_stream>();
  constexpr int kMemoryLevel = 7;
  if (deflateInit2(stream.get(), 1, Z_DEFLATED, kRawWindowBits, kMemoryLevel, Z_DEFAULT_STRATEGY) != Z_OK) {
    return nullptr;
  }
  return DeflateStream(stream.release());
}

// One stream per thread, reset for every piece, so that its state (about 128 KiB) is made once per thread
// and not once per piece; and one buffer that takes each piece's deflated bytes before they are copied to
// a string of their own size.
struct Packer {
  DeflateStream stream = NewDeflateStream();
  std::string out;

  static Packer& OfThisThread() {
    thread_local Packer packer;
    return packer;
  }

  // The deflated form of `lines`; false when zlib could not make it (no memory for its state).
  bool Deflate(std::string_view lines, std::string& deflated) {
    if (stream == nullptr || deflateReset(stream.get()) != Z_OK) return false;
    out.resize(deflateBound(stream.get(), static_cast<uLong>(lines.size())));
    stream->next_in = reinterpret_cast<Bytef*>(const_cast<char*>(lines.data()));
    stream->avail_in = static_cast<uInt>(lines.size());
    stream->next_out = reinterpret_cast<Bytef*>(out.data());
    stream->avail_out = static_cast<uInt>(out.size());
    if (deflate(stream.get(), Z_FINISH) != Z_STREAM_END) return false;
    deflated.assign(out.data(), out.size() - stream->avail_out);
    return true;
  }
};

std::string ZlibText(const z_stream& stream, int code) {
  return std::string("held lines: ") + (stream.msg != nullptr ? stream.msg : zError(code));
}

}  // namespace

void HeldLines::Add(const Point& point, const LineRenderer& renderer) {
  if (open_.capacity() < kHeldPieceBytes) open_.reserve(kHeldPieceBytes + kHeldPieceBytes / 4);
  const std::size_t before = open_.size();
  renderer.Append(point, open_);
  lengths_.push_back(static_cast<std::uint32_t>(open_.size() - before));
  if (open_.size() >= kHeldPieceBytes) Pack();
}

void HeldLines::Pack() {
  if (open_.empty()) return;
  Piece piece;
  piece.size = static_cast<std::uint32_t>(open_.size());
  piece.packed = Packer::OfThisThread().Deflate(open_, piece.bytes);
  // Without zlib's state the lines stay as they are: holding them costs room, losing them the pass.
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
  InflateStream stream;
  std::string unpacked;
  for (const Piece& piece : pieces_) {
    if (!piece.packed) {
      hand_over(piece.bytes);
      continue;
    }
    if (stream == nullptr) {
      auto made = std::make_unique<z_stream>();
      if (const int code = inflateInit2(made.get(), kRawWindowBits); code != Z_OK) {
        return Error(ErrorKind::kInvalid, ZlibText(*made, code));
      }
      stream.reset(made.release());
    } else if (const int code = inflateReset(stream.get()); code != Z_OK) {
      return Error(ErrorKind::kInvalid, ZlibText(*stream, code));
    }
    unpacked.resize(piece.size);
    stream->next_in = reinterpret_cast<Bytef*>(const_cast<char*>(piece.bytes.data()));
    stream->avail_in = static_cast<uInt>(piece.bytes.size());
    stream->next_out = reinterpret_cast<Bytef*>(unpacked.data());
    stream->avail_out = static_cast<uInt>(unpacked.size());
    if (const int code = inflate(stream.get(), Z_FINISH); code != Z_STREAM_END || stream->avail_out != 0) {
      return Error(ErrorKind::kInvalid, ZlibText(*stream, code == Z_STREAM_END ? Z_DATA_ERROR : code));
    }
    hand_over(unpacked);
  }
  hand_over(open_);
  return {};
}

}  // namespace vcharvest::influx
