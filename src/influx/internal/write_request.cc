/*
 * Decodes the raw query into name and value pairs, swaps in the write's own settings, and encodes
 * the sorted result. Separately, turns a body into one gzip member with a loop that feeds zlib
 * bounded pieces and grows the output when it is full. The two functions share no state.
 */
#include "influx/internal/write_request.h"

#include <zlib.h>

#include <algorithm>
#include <utility>
#include <vector>

#include "base/percent.h"
#include "net/url.h"

namespace vcharvest::influx::internal {
namespace {

using Parameter = std::pair<std::string, std::string>;

std::vector<Parameter> ParseQuery(std::string_view raw_query) {
  std::vector<Parameter> parameters;
  for (const std::string_view piece : net::QueryParameters(raw_query)) {
    // An empty piece would otherwise become a nameless parameter, written back as "=".
    if (piece.empty()) continue;
    // Split before decoding, so that an encoded "=" stays in the name: "a%3Db=c=d" gives the name
    // "a=b" and the value "c=d".
    const std::size_t eq = piece.find('=');
    if (eq == std::string_view::npos) {
      parameters.emplace_back(FormDecode(piece), std::string());
    } else {
      parameters.emplace_back(FormDecode(piece.substr(0, eq)), FormDecode(piece.substr(eq + 1)));
    }
  }
  return parameters;
}

}  // namespace

std::string WriteQuery(std::string_view raw_query, const WriteParameters& parameters) {
  const Parameter kSet[] = {
      {"db", std::string(parameters.database)},
      {"rp", ""},
      {"precision", std::string(parameters.precision)},
      {"consistency", ""},
  };
  std::vector<Parameter> all = ParseQuery(raw_query);
  // Runs before the insertion below, which it would otherwise undo. Names are compared decoded, so
  // "d%62" is dropped as "db" is.
  std::erase_if(all, [&](const Parameter& p) {
    return std::any_of(std::begin(kSet), std::end(kSet), [&](const Parameter& set) { return set.first == p.first; });
  });
  all.insert(all.end(), std::begin(kSet), std::end(kSet));
  std::stable_sort(all.begin(), all.end(), [](const Parameter& a, const Parameter& b) { return a.first < b.first; });

  std::string query;
  for (const auto& [name, value] : all) {
    if (!query.empty()) query.push_back('&');
    query.append(FormEncode(name)).append("=").append(FormEncode(value));
  }
  return query;
}

Result<std::string> Gzip(std::string_view bytes) {
  z_stream stream{};
  // 15 window bits plus 16: a gzip header and trailer around the deflate data.
  constexpr int kGzipWindowBits = 15 + 16;
  constexpr int kMemoryLevel = 8;
  if (int code = deflateInit2(&stream, Z_DEFAULT_COMPRESSION, Z_DEFLATED, kGzipWindowBits, kMemoryLevel,
                              Z_DEFAULT_STRATEGY);
      code != Z_OK) {
    return Error(ErrorKind::kInvalid, std::string("gzip: ") + (stream.msg != nullptr ? stream.msg : zError(code)));
  }
  std::string out(deflateBound(&stream, static_cast<uLong>(bytes.size())), '\0');
  // Fed in pieces that fit zlib's 32-bit counters, whatever the batch's size.
  constexpr std::size_t kPiece = std::size_t{1} << 30;
  std::size_t in_at = 0;
  std::size_t out_at = 0;
  int code = Z_OK;
  while (code == Z_OK) {
    const std::size_t in_piece = std::min(kPiece, bytes.size() - in_at);
    // The bound above is only a starting size: a full buffer of 1000 bytes grows to 1564.
    if (out_at == out.size()) out.resize(out.size() + out.size() / 2 + 64);
    const std::size_t out_piece = std::min(kPiece, out.size() - out_at);
    // Set anew each round, since the resize may have moved the buffer. The cast only satisfies
    // zlib's non-const pointer; deflate does not write to its input.
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(bytes.data() + in_at));
    stream.avail_in = static_cast<uInt>(in_piece);
    stream.next_out = reinterpret_cast<Bytef*>(out.data() + out_at);
    stream.avail_out = static_cast<uInt>(out_piece);
    // True at once for an empty input, which still yields a whole gzip member. Once true it stays
    // true, as zlib wants Z_FINISH repeated until the stream ends.
    const bool last = in_at + in_piece == bytes.size();
    code = deflate(&stream, last ? Z_FINISH : Z_NO_FLUSH);
    in_at += in_piece - stream.avail_in;
    out_at += out_piece - stream.avail_out;
    if (code == Z_BUF_ERROR) code = Z_OK;  // no progress possible with this piece: the next one has room
  }
  // Taken first because deflateEnd may set a message of its own.
  const char* message = stream.msg;
  deflateEnd(&stream);
  if (code != Z_STREAM_END) {
    return Error(ErrorKind::kInvalid, std::string("gzip: ") + (message != nullptr ? message : zError(code)));
  }
  out.resize(out_at);
  return out;
}

}  // namespace vcharvest::influx::internal
