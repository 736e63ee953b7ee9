// A QueryPerf answer decoded while it arrives: no thread holds a whole answer envelope, only its head (the
// markup up to the QueryPerfResponse start tag) and what has not been decoded yet. Once at least a run's
// bytes have arrived, the part up to the last "</returnval>" in them is decoded as a document of its own
// (the head, that part, the end tags of the head's elements) into the answer, and dropped. That document
// reads only when the part ends where an entity result ends among the response's children: cut anywhere
// else, an element, comment or section is left open and the end tags do not match. A part that does not
// read (a cut elsewhere, or a fault in it) is taken back out of the answer, and from there on the answer is
// held to its end and decoded with the rest, so that its error is found where the whole answer has it.
// Errors are those DecodeQueryPerf gives for the whole envelope: the same text, element path (entity
// results numbered over the whole answer) and byte offset.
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
  static constexpr std::size_t kRunBytes = std::size_t{128} << 10;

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
  void DecodeRun(std::size_t cut);
  Error Relocated(Error error) const;
  // Passes over the markup construct (comment, CDATA section, processing instruction) at `at`, or returns
  // false: not one of these (`known` false) or not arrived whole.
  bool SkipConstruct(std::size_t& at, bool& known) const;

  PerfAnswer& answer_;
  std::size_t run_bytes_;
  std::string held_;   // the head, then the bytes of the answer from `place_` on
  std::string rest_;   // the bytes after a run while it is decoded
  std::string ends_;   // the end tags of the head's open elements
  std::string response_end_;       // "</" and the response element's name as the head writes it
  std::vector<std::string> open_;  // the head's open elements, while it is read
  std::size_t head_ = 0;           // bytes of the head, once it is whole; 0 before
  std::size_t place_ = 0;          // the answer's offset of held_[head_]
  std::size_t scan_ = 0;           // where the head's reading goes on
  std::size_t searched_ = 0;       // held_ is searched for entity ends up to here
  std::size_t run_end_ = 0;        // past the last entity end found in held_; head_ when none
  std::size_t before_ = 0;         // entity results decoded in earlier runs
  bool splitting_ = true;          // false: the rest is held to the end
};

}  // namespace vcharvest::vim
