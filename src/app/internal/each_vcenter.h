// The vCenters of a pass handled side by side, their output as a serial pass would write it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>

#include "base/log.h"

namespace vcharvest::app {

// Runs `work` once for each of `count` vCenters (their index in the configuration), up to `concurrency` at
// once. Each gets a log of its own whose lines are held, each stamped with the time it was made, and passed
// on to `log`'s sink together and in configuration order, as soon as the vCenter and every one before it
// are done: the output reads as a serial pass's, and a slow vCenter delays only the output after its own.
// Once `stopped` returns true no further vCenter is started; those running are waited for. Returns when
// every started vCenter is done and its lines are written.
void ForEachVCenter(std::size_t count, std::int64_t concurrency, Log& log, const std::function<bool()>& stopped,
                    const std::function<void(std::size_t index, Log& log)>& work);

}  // namespace vcharvest::app
