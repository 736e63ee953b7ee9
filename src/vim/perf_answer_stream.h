// A QueryPerf answer decoded while it arrives: no thread holds a whole answer envelope, only its head (the
// markup up to the QueryPerfResponse start tag) and the entity results that have not been decoded yet.
// As soon as a run of whole entity results (the response's `returnval` children) has arrived, it is decoded
// as a document of its own (the head, the run, the end tags of the head's elements) into the answer, and
// dropped. Whatever does not look like such a run (another child, a document type declaration, markup the
// split cannot follow) is held to the end and decoded with the rest, so that the decoder alone judges it.
// Errors are those DecodeQueryPerf gives for the whole envelope: the same text, element path (entities
// numbered over the whole answer) and byte offset.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "net/http.h"
#include "vim/perf_answer.h"

namespace vcharvest::vim {

class PerfAnswerStream final : public net::BodySink {
 public:
  // A run is decoded once it holds at least this many bytes, so that the head is read again seldom.
  static constexpr std::size_t kRunBytes = std::size_t{64} << 10;

  // Decodes into `answer`, emptied first; its vectors keep their capacity. The stream's buffers keep theirs
  // from one answer to the next as well (Reset starts the next answer).
  explicit PerfAnswerStream(PerfAnswer& answer, std::size_t run_bytes = kRunBytes);

  // Starts a new answer into the same PerfAnswer.
  void Reset();
  bool Consume(std::string_view piece) override;
  void Announced(std::size_t bytes) override;
  // Decodes what is left once the whole answer has arrived: the first failure of the answer's decoding.
  Status Finish();

  // Frees the buffers.
  void Release();

 private:
  bool ScanHead();
  bool HeadReads(std::size_t head_end);
  void ScanRuns();
  void DecodeRun();
  Status DecodeHeld(std::size_t content_end);
  Error Relocated(Error error, std::size_t content_end) const;
  // Passes over the markup construct (comment, CDATA section, processing instruction) at `at`, or returns
  // false: not one of these (`known` false) or not arrived whole.
  bool SkipConstruct(std::size_t& at, bool& known) const;

  PerfAnswer& answer_;
  std::size_t run_bytes_;
  std::string held_;   // the head, then the bytes of the answer from `place_` on
  std::string rest_;   // the bytes after a run while it is decoded
  std::string ends_;   // the end tags of the head's open elements
  std::vector<std::string> open_;  // the head's open elements, while it is read
  std::size_t head_ = 0;           // bytes of the head, once it is whole; 0 before
  std::size_t place_ = 0;          // the answer's offset of held_[head_]
  std::size_t scan_ = 0;           // where scanning goes on in held_
  std::size_t run_end_ = 0;        // the end of the last whole entity result in held_; head_ when none
  std::size_t depth_ = 0;          // elements open at scan_, below the response element
  std::size_t before_ = 0;         // entity results decoded in earlier runs
  std::size_t in_run_ = 0;         // whole entity results in held_
  bool splitting_ = true;          // false: the rest is held to the end
  Status failure_;                 // the first failure of a run; later bytes are not decoded
};

}  // namespace vcharvest::vim
