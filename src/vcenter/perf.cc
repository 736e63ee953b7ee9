/*
 * Sends one performance query and hands out its decoded answer, plus two small lookups on the same
 * performance manager. A query writes its request document into the calling thread's buffers,
 * streams the answer through a decoder tied to those buffers, and returns a pointer into them. No
 * lock is taken because no two threads share buffers. Failures leave here labelled with the query
 * step.
 */
#include "vcenter/perf.h"

#include <string>
#include <utility>

#include "vcenter/failures.h"
#include "vim/perf_answer_stream.h"

namespace vcharvest::vcenter {
namespace {

// The request document of a call, its decoded answer and the buffers of its decoding while it arrives, per
// thread, each kept from one call to the next.
struct PerfBuffers {
  std::string request;
  vim::PerfAnswer answer;
  // Declared after answer because members are initialised in declaration order and the stream is
  // constructed on it.
  vim::PerfAnswerStream stream{answer};

  static PerfBuffers& OfThisThread() {
    thread_local PerfBuffers buffers;
    return buffers;
  }
};

Status Call(Session& session, std::span<const vim::PerfQuerySpec> specs, PerfBuffers& buffers, vim::CallBytes& bytes,
            const net::AbortSignal* abort) {
  if (Status built = vim::WriteQueryPerfDocument(session.content().perfManager, specs, buffers.request);
      !built.ok()) {
    return built;
  }
  // The stream lives on between calls, so what an earlier or failed call left is dropped before
  // new bytes arrive.
  buffers.stream.Reset();
  if (Status sent = session.client().CallDocument(buffers.request, buffers.stream, abort, &bytes); !sent.ok()) {
    return sent;
  }
  return buffers.stream.Finish();
}

}  // namespace

Result<const vim::PerfAnswer*> QueryPerf(Session& session, std::span<const vim::PerfQuerySpec> specs,
                                         vim::CallBytes& bytes, const net::AbortSignal* abort) {
  PerfBuffers& buffers = PerfBuffers::OfThisThread();
  bytes = {};
  if (Status called = Call(session, specs, buffers, bytes, abort); !called.ok()) {
    // Only the answer's count is cleared; the request's count stays, since the request was sent.
    if (called.error().kind() == ErrorKind::kSoapFault) bytes.answer = 0;
    return called.error().AtStep(step::kQueryPerf);
  }
  return &buffers.answer;
}

Result<vim::PerfProviderSummary> ProviderSummary(Session& session, const MoRef& entity) {
  Result<vim::PerfProviderSummary> summary =
      vim::QueryPerfProviderSummary(session.client(), session.content().perfManager, entity);
  if (!summary.ok()) return summary.error().AtStep(step::kQueryPerf);
  return summary;
}

Result<std::vector<vim::PerfInterval>> HistoricalIntervals(Session& session) {
  Result<std::vector<vim::PerfInterval>> intervals = vim::RetrieveHistoricalIntervals(
      session.client(), session.content().propertyCollector, session.content().perfManager);
  if (!intervals.ok()) return intervals.error().AtStep(step::kQueryPerf);
  return intervals;
}

void ReleasePerfBuffers() {
  PerfBuffers& buffers = PerfBuffers::OfThisThread();
  // Swapping with an empty temporary gives the capacity back, which clear() need not do.
  std::string().swap(buffers.request);
  buffers.stream.Release();
  buffers.answer = vim::PerfAnswer();
}

}  // namespace vcharvest::vcenter
