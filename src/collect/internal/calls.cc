#include "collect/internal/calls.h"

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <string_view>
#include <system_error>
#include <thread>

namespace vcharvest::collect {
namespace {

// The calls of one query: those waiting, those in flight, what came back. Every worker thread takes the
// next waiting call until none is left or one has failed for good.
class CallQueue {
 public:
  CallQueue(std::vector<SpecRange> plan, CallCounts& counts) : waiting_(plan.begin(), plan.end()), counts_(counts) {}

  void Work(const SendCall& send, const std::function<void()>& abandon) {
    std::unique_lock lock(mutex_);
    while (true) {
      // With nothing waiting, a call in flight may still be split into halves that need a worker.
      changed_.wait(lock, [this] { return failure_ || !waiting_.empty() || in_flight_ == 0; });
      if (failure_ || waiting_.empty()) return;
      const SpecRange range = waiting_.front();
      waiting_.pop_front();
      ++in_flight_;
      ++counts_.calls;
      lock.unlock();
      CallCounts call_counts;
      Result<CallPoints> kept = send(range, call_counts);
      lock.lock();
      --in_flight_;
      counts_.request_bytes += call_counts.request_bytes;
      counts_.answer_bytes += call_counts.answer_bytes;
      counts_.series += call_counts.series;
      const bool failed_now = Settle(range, std::move(kept));
      changed_.notify_all();
      if (failed_now && abandon) {
        lock.unlock();
        abandon();
        lock.lock();
      }
    }
  }

  Result<std::vector<CallPoints>> Take() && {
    if (failure_) return *std::move(failure_);
    std::vector<CallPoints> ordered;
    ordered.reserve(done_.size());
    for (auto& [first, kept] : done_) ordered.push_back(std::move(kept));
    return ordered;
  }

 private:
  // Files a call's outcome; true when it is the failure that ends the query.
  bool Settle(SpecRange range, Result<CallPoints> kept) {
    if (failure_) return false;  // abandoned: whatever it brought is dropped
    if (kept.ok()) {
      done_.emplace(range.first, std::move(*kept));
      return false;
    }
    if (range.count > 1 && IsLimitFault(kept.error())) {
      const auto [front, back] = Halves(range);
      waiting_.push_front(back);
      waiting_.push_front(front);
      ++counts_.split_calls;
      return false;
    }
    failure_ = kept.error();
    return true;
  }

  std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<SpecRange> waiting_;
  std::size_t in_flight_ = 0;
  std::optional<Error> failure_;
  std::map<std::size_t, CallPoints> done_;  // by first spec: the order of the specs
  CallCounts& counts_;
};

}  // namespace

std::vector<SpecRange> PlanCalls(std::span<const std::size_t> spec_elements, const CallLimits& limits) {
  const std::size_t max_specs = std::max<std::size_t>(limits.specs, 1);
  std::vector<SpecRange> plan;
  SpecRange call;
  std::size_t elements = vim::kQueryPerfFrameElements;
  for (std::size_t i = 0; i < spec_elements.size(); ++i) {
    if (call.count > 0 && (call.count == max_specs || elements + spec_elements[i] > limits.elements)) {
      plan.push_back(call);
      call = {i, 0};
      elements = vim::kQueryPerfFrameElements;
    }
    ++call.count;
    elements += spec_elements[i];
  }
  plan.push_back(call);
  return plan;
}

std::vector<SpecRange> PlanCallsByClass(std::span<const std::size_t> spec_elements,
                                        std::span<const std::size_t> class_ends, const CallLimits& limits) {
  std::vector<SpecRange> plan;
  std::size_t first = 0;
  for (const std::size_t end : class_ends) {
    if (end <= first) continue;
    for (SpecRange range : PlanCalls(spec_elements.subspan(first, end - first), limits)) {
      range.first += first;
      plan.push_back(range);
    }
    first = end;
  }
  return plan.empty() ? PlanCalls({}, limits) : plan;
}

std::pair<SpecRange, SpecRange> Halves(SpecRange range) {
  const std::size_t front = range.count / 2;
  return {{range.first, front}, {range.first + front, range.count - front}};
}

bool IsLimitFault(const Error& error) {
  if (error.kind() != ErrorKind::kSoapFault) return false;
  const std::string_view text = error.parts().fault_string;
  return text.find("XML document element count exceeds") != std::string_view::npos ||
         text.find("vpxd.stats.maxQueryMetrics") != std::string_view::npos;
}

Result<std::vector<CallPoints>> RunCalls(std::vector<SpecRange> plan, std::size_t concurrency, const SendCall& send,
                                         CallCounts& counts, const std::function<void()>& abandon) {
  std::size_t specs = 0;
  for (const SpecRange& range : plan) specs += range.count;
  // More workers than specs would never find work, not even after every split.
  const std::size_t workers = std::clamp<std::size_t>(concurrency, 1, std::max<std::size_t>(specs, 1));
  CallQueue queue(std::move(plan), counts);
  {
    std::vector<std::jthread> helpers;
    helpers.reserve(workers - 1);
    for (std::size_t i = 1; i < workers; ++i) {
      try {
        helpers.emplace_back([&] { queue.Work(send, abandon); });
      } catch (const std::system_error&) {
        break;  // the system refused another thread: fewer calls run at once
      }
    }
    queue.Work(send, abandon);
  }
  return std::move(queue).Take();
}

}  // namespace vcharvest::collect
