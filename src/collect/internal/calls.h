// The performance query of a vCenter in bounded calls: which query specs travel together, which refusals a
// smaller call may pass, and the running of the calls, several at once, with their results joined in the
// order of the specs.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "base/error.h"
#include "collect/internal/assemble.h"
#include "collect/query.h"
#include "vim/perf_request.h"

namespace vcharvest::collect {

// The most XML elements one call's request document may hold. A vCenter refuses requests of more than
// 500,000 elements; the margin leaves room for the specs of a single large object.
inline constexpr std::size_t kMaxCallElements = 200000;

struct CallLimits {
  std::size_t specs = 256;  // query specs per call at most (QueryObjects)
  std::size_t elements = kMaxCallElements;
};

// A run of consecutive query specs that goes out in one call.
struct SpecRange {
  std::size_t first = 0;
  std::size_t count = 0;

  bool operator==(const SpecRange&) const = default;
};

// Consecutive runs covering every spec once and in order, each as long as the limits allow: at most
// `limits.specs` specs and, with the request's frame, at most `limits.elements` elements. `spec_elements`
// holds the elements of each spec (vim::QuerySpecElements). A spec too large for the element limit on its
// own is sent alone. Without specs there is one empty call, the request a vCenter without objects has
// always been sent.
std::vector<SpecRange> PlanCalls(std::span<const std::size_t> spec_elements, const CallLimits& limits);

// PlanCalls of each class of specs apart, so that no call holds specs of two classes: the classes are the
// consecutive runs of specs that end at `class_ends` (ascending, the last at spec_elements.size()). A class
// without specs gets no call; without any spec there is PlanCalls' one empty call.
std::vector<SpecRange> PlanCallsByClass(std::span<const std::size_t> spec_elements,
                                        std::span<const std::size_t> class_ends, const CallLimits& limits);

// The two halves of a call of two specs or more; the first half is the smaller when the count is odd.
std::pair<SpecRange, SpecRange> Halves(SpecRange range);

// Whether a refused call may pass in smaller calls: a SOAP fault naming the vCenter's limit on a request's
// element count ("XML document element count exceeds ...") or on the metrics of one query
// ("... 'vpxd.stats.maxQueryMetrics' ...").
bool IsLimitFault(const Error& error);

// Sends the call of `range` and turns its answer into points, setting the request and answer bytes and the
// series of `counts`. RunCalls calls it from up to `concurrency` threads at once, each call with counts of
// its own.
using SendCall = std::function<Result<CallPoints>(SpecRange range, CallCounts& counts)>;

// Sends the planned calls, up to `concurrency` at once; a call refused for a limit (IsLimitFault) is split
// into its halves, which go out before any later call. Returns every call's points in the order of the
// specs; or the error of the first call that failed for good (any other failure, or a limit fault of a
// call of one spec), after which no further call is sent, `abandon` is called once to end the calls in
// flight, and their results are dropped. `counts` gets the calls sent and split and every call's bytes and
// series, failed calls included.
Result<std::vector<CallPoints>> RunCalls(std::vector<SpecRange> plan, std::size_t concurrency, const SendCall& send,
                                         CallCounts& counts, const std::function<void()>& abandon);

}  // namespace vcharvest::collect
