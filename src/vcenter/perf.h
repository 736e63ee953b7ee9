// The performance query's calls to the vCenter: one QueryPerf built, sent and decoded, and the two small
// questions that choose the interval of a type's specs. Which specs travel together, and what becomes of
// the answers, is the caller's (collect).
#pragma once

#include <span>
#include <vector>

#include "base/error.h"
#include "base/moref.h"
#include "net/http.h"
#include "vcenter/session.h"
#include "vim/client.h"
#include "vim/perf_answer.h"
#include "vim/perf_request.h"
#include "vim/types.h"

namespace vcharvest::vcenter {

// One QueryPerf call of `specs` on the session's performance manager. Returns the decoded answer, held in
// buffers of the calling thread that keep their capacity from one call to the next (a run of calls takes
// its pages from the system once); it stays valid until the thread's next call or ReleasePerfBuffers.
// `bytes` gets the request document's size and the answer's, 0 for a fault answer. A failure names step
// "queryperf". `abort`, when given, ends the call. May be called from several threads at once.
Result<const vim::PerfAnswer*> QueryPerf(Session& session, std::span<const vim::PerfQuerySpec> specs,
                                         vim::CallBytes& bytes, const net::AbortSignal* abort = nullptr);

// Whether the vCenter keeps realtime statistics of `entity`, and at which refresh rate
// (QueryPerfProviderSummary). A failure names step "queryperf".
Result<vim::PerfProviderSummary> ProviderSummary(Session& session, const MoRef& entity);

// The performance manager's historical intervals (its historicalInterval alone). A failure names step
// "queryperf".
Result<std::vector<vim::PerfInterval>> HistoricalIntervals(Session& session);

// Frees the calling thread's buffers (those of other threads go with their thread).
void ReleasePerfBuffers();

}  // namespace vcharvest::vcenter
