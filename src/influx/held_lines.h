// Rendered lines held until they may be written. A large pass holds a hundred thousand of them while the
// rest of its query runs; their tags repeat from line to line, so they are kept packed (zstd), in pieces small
// enough to stay in the processor's cache while they are packed and unpacked. The points of one object share
// their tags but the one that varies between them: a line whose tags share a long start or end with the
// line's before it holds only its own measurement, the tags that differ and the rest of the line, so that the
// shared tags are neither packed nor unpacked again.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "influx/point.h"

namespace vcharvest::influx {

// The held form of the lines gathered in one piece before it is packed.
inline constexpr std::size_t kHeldPieceBytes = 64 * 1024;
// The text a piece's lines expand to is packed before it passes this, so that a run of ForEachRun stays
// bounded however many lines share a long tag text; a line longer than this makes a piece of its own.
inline constexpr std::size_t kHeldRunBytes = 4 * kHeldPieceBytes;

// Whole lines of a HeldLines in one text, as they were added.
struct LineRun {
  std::string_view text;  // each line with its line feed
  std::size_t count = 0;  // the lines
  // The length of each line; empty when each ends at its first line feed.
  std::span<const std::uint32_t> lengths;

  // Calls `line` with each line of the run, in order.
  template <typename Line>
  void EachLine(Line&& line) const {
    std::string_view rest = text;
    for (std::size_t next = 0; !rest.empty(); ++next) {
      const std::size_t length = lengths.empty() ? rest.find('\n') + 1 : lengths[next];
      line(rest.substr(0, length));
      rest.remove_prefix(length);
    }
  }
};

class HeldLines {
 public:
  // Appends the line of the point `parts` make, as `renderer` writes it; fails as LineRenderer::Append does,
  // holding nothing then.
  Status Add(const PointParts& parts, const LineRenderer& renderer);
  // Packs what is not packed yet and gives up the room kept for the next lines; Add may follow.
  void Seal();

  // The lines held.
  std::size_t size() const { return count_; }
  bool empty() const { return count_ == 0; }
  // The bytes the lines take while held.
  std::size_t held_bytes() const;

  // Calls `line` with each line, its line feed included, in the order added. The text holds only during
  // the call. Fails (kInvalid) only when a piece cannot be unpacked, with zstd's text; the lines before it
  // have been handed over.
  Status ForEach(const std::function<void(std::string_view line)>& line) const;
  // The same a piece at a time: `run` gets the lines in order, in runs of whole lines that hold only
  // during the call.
  Status ForEachRun(const std::function<void(const LineRun& run)>& run) const;

 private:
  // Lines end at their line feeds, but a string field may hold line feeds of its own: only the pieces with
  // such a line keep the length of each of their lines.
  struct Piece {
    std::string bytes;       // packed, or the held form itself when `packed` is false
    std::uint32_t held = 0;  // the bytes of its held form
    std::uint32_t size = 0;  // the bytes of its lines
    std::uint32_t count = 0;  // its lines
    bool packed = false;
    bool shortened = false;  // some of its lines are held short
    std::vector<std::uint32_t> lengths;  // of each line, in order; empty when each ends at its first line feed
  };

  // Holds the line just rendered at `at`, the end of open_, with its series key of `key_length` and its
  // `tags`, short when that saves enough.
  void HoldShortWhereShared(std::size_t at, std::size_t key_length, const TagSet& tags);
  void Pack();

  std::vector<Piece> pieces_;
  std::string open_;  // the held form of the lines not packed yet
  std::size_t open_size_ = 0;  // the bytes of those lines
  bool open_shortened_ = false;
  std::vector<std::uint32_t> open_lengths_;  // as Piece::lengths, for the lines in open_
  std::size_t open_count_ = 0;               // the lines in open_
  std::string last_tags_;  // the tag text of the last line in open_
  std::size_t count_ = 0;
};

}  // namespace vcharvest::influx
