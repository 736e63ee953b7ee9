#include "app/internal/each_vcenter.h"

#include <algorithm>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

namespace vcharvest::app {
namespace {

struct Slot {
  HeldLog held;
  bool done = false;
};

// The vCenters' turns: which is next to start, which are done, how many workers still take turns.
class Turns {
 public:
  Turns(std::size_t count, const std::function<bool()>& stopped)
      : slots_(std::make_unique<Slot[]>(count)), count_(count), stopped_(stopped) {}

  // The next vCenter to handle, or `count` when there is none (all taken, or the pass stopped).
  std::size_t Take() {
    std::lock_guard lock(mutex_);
    if (next_ >= count_ || stopped_()) return count_;
    return next_++;
  }

  HeldLog& held(std::size_t index) { return slots_[index].held; }

  void Done(std::size_t index) {
    {
      std::lock_guard lock(mutex_);
      slots_[index].done = true;
    }
    changed_.notify_all();
  }

  // Counted before the worker's thread starts, so that no vCenter seems abandoned while the others start.
  void WorkerStarting() {
    std::lock_guard lock(mutex_);
    ++workers_;
  }

  // Also for a worker whose thread was refused.
  void WorkerEnded() {
    {
      std::lock_guard lock(mutex_);
      --workers_;
    }
    changed_.notify_all();
  }

  // Waits until vCenter `index` is done (true) or will never start (false).
  bool AwaitDone(std::size_t index) {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return slots_[index].done || (index >= next_ && workers_ == 0); });
    return slots_[index].done;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::unique_ptr<Slot[]> slots_;
  std::size_t count_;
  std::size_t next_ = 0;
  std::size_t workers_ = 0;
  const std::function<bool()>& stopped_;
};

}  // namespace

std::jthread StartThread(std::function<void()> body) { return std::jthread(std::move(body)); }

void ForEachVCenter(std::size_t count, std::int64_t concurrency, Log& log, const std::function<bool()>& stopped,
                    const std::function<void(std::size_t index, Log& log)>& work, const ThreadStarter& start) {
  if (count == 0) return;
  const std::size_t workers = std::min(count, static_cast<std::size_t>(std::max<std::int64_t>(concurrency, 1)));
  Turns turns(count, stopped);
  const auto take_turns = [&] {
    for (std::size_t index = turns.Take(); index < count; index = turns.Take()) {
      Log own(turns.held(index), log.debug);
      work(index, own);
      turns.Done(index);
    }
    turns.WorkerEnded();
  };
  std::vector<std::jthread> threads;
  threads.reserve(workers);
  for (std::size_t w = 0; w < workers; ++w) {
    turns.WorkerStarting();
    try {
      threads.push_back(start(take_turns));
    } catch (const std::system_error&) {
      turns.WorkerEnded();
      break;  // the system refused another thread: fewer vCenters run at once
    }
  }
  if (threads.empty()) {
    for (std::size_t index = turns.Take(); index < count; index = turns.Take()) work(index, log);
    return;
  }
  for (std::size_t index = 0; index < count; ++index) {
    if (!turns.AwaitDone(index)) break;
    turns.held(index).Release(log.sink);
  }
}

}  // namespace vcharvest::app
