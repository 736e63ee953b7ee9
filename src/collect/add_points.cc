// Kept apart from the assembly so that the assembly links without the line-protocol implementation.
#include <utility>

#include "base/log.h"
#include "collect/assemble.h"
#include "influx/point.h"

namespace vcharvest::collect {

// The lines for skipped forms are logged before any point is made, so they precede the errors of
// points.
void AddPoints(Assembler& assembler, const vim::PerfAnswer& answer, influx::Batch& bp, Log& log) {
  for (const vim::SkippedForm& skipped : answer.skipped) log.err.Println(SkippedMessage(skipped));
  // Captures `bp` and `log` by reference, so it must not be kept beyond this function.
  const PointSink add = [&bp, &log](std::string_view measurement, const influx::Tags& tags, const influx::Fields& fields,
                              std::int64_t unix_nanos) {
    // A refused point costs only itself: the others still reach the batch.
    Result<influx::Point> point = influx::Point::Create(measurement, tags, fields, unix_nanos);
    if (!point.ok()) {
      log.err.Println(point.error());
      return;
    }
    bp.Add(std::move(*point));
  };
  for (const vim::PerfEntityMetric& entity : answer.entities) assembler.Entity(answer, entity, add);
}

}  // namespace vcharvest::collect
