#include "vcenter/perf.h"

#include <string>
#include <utility>

#include "vcenter/failures.h"

namespace vcharvest::vcenter {
namespace {

// The answer of a call and its decoded form, per thread.
struct PerfBuffers {
  std::string envelope;
  vim::PerfAnswer answer;

  static PerfBuffers& OfThisThread() {
    thread_local PerfBuffers buffers;
    return buffers;
  }
};

Status Call(Session& session, std::span<const vim::PerfQuerySpec> specs, PerfBuffers& buffers, vim::CallBytes& bytes,
            const net::AbortSignal* abort) {
  Result<std::string> request = vim::BuildQueryPerf(session.content().perfManager, specs);
  if (!request.ok()) return request.error();
  if (Status sent = session.client().Call(std::move(*request), buffers.envelope, abort, &bytes); !sent.ok()) {
    return sent;
  }
  return vim::DecodeQueryPerf(buffers.envelope, buffers.answer);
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

void ReleasePerfBuffers() { PerfBuffers::OfThisThread() = PerfBuffers(); }

}  // namespace vcharvest::vcenter
