// The vCenters of a pass handled side by side, their output as a serial pass would write it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <thread>

#include "base/log.h"

namespace vcharvest::app {

// Starts a thread that runs `body`; throws std::system_error when the system refuses one, as std::jthread's
// constructor does.
using ThreadStarter = std::function<std::jthread(std::function<void()> body)>;
std::jthread StartThread(std::function<void()> body);

// Runs `work` once for each of `count` vCenters (their index in the configuration), up to `concurrency` at
// once. Each gets a log of its own whose lines are held, each stamped with the time it was made, and passed
// on to `log`'s sink together and in configuration order, as soon as the vCenter and every one before it
// are done: the output reads as a serial pass's, and a slow vCenter delays only the output after its own.
// Once `stopped` returns true no further vCenter is started; those running are waited for. Returns when
// every started vCenter is done and its lines are written. The workers are started by `start`; when the
// system refuses a thread, fewer run, and when it refuses every one, the calling thread handles the
// vCenters one after the other, writing straight to `log`.
void ForEachVCenter(std::size_t count, std::int64_t concurrency, Log& log, const std::function<bool()>& stopped,
                    const std::function<void(std::size_t index, Log& log)>& work,
                    const ThreadStarter& start = StartThread);

}  // namespace vcharvest::app
