#include "vcenter/perf.h"

#include <string>
#include <utility>

#include "vcenter/failures.h"
#include "vim/perf_answer_stream.h"

namespace vcharvest::vcenter {
namespace {

// The decoded answer of a call and the buffers of its decoding while it arrives, per thread.
struct PerfBuffers {
  vim::PerfAnswer answer;
  vim::PerfAnswerStream stream{answer};

  static PerfBuffers& OfThisThread() {
    thread_local PerfBuffers buffers;
    return buffers;
  }
};

Status Call(Session& session, std::span<const vim::PerfQuerySpec> specs, PerfBuffers& buffers, vim::CallBytes& bytes,
            const net::AbortSignal* abort) {
  Result<std::string> request = vim::BuildQueryPerf(session.content().perfManager, specs);
  if (!request.ok()) return request.error();
  buffers.stream.Reset();
  if (Status sent = session.client().Call(std::move(*request), buffers.stream, abort, &bytes); !sent.ok()) {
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
  buffers.stream.Release();
  buffers.answer = vim::PerfAnswer();
}

}  // namespace vcharvest::vcenter
