// Kept apart from the assembly so that the assembly links without the line-protocol implementation.
#include <utility>

#include "base/log.h"
#include "collect/assemble.h"
#include "influx/point.h"

namespace vcharvest::collect {

void AddPoints(Assembler& assembler, const vim::PerfAnswer& answer, influx::Batch& bp) {
  for (const vim::SkippedForm& skipped : answer.skipped) errlog.Println(SkippedMessage(skipped));
  std::vector<PointSpec> points;
  for (const vim::PerfEntityMetric& entity : answer.entities) {
    points.clear();
    assembler.Entity(answer, entity, points);
    for (const PointSpec& spec : points) {
      Result<influx::Point> point = influx::Point::Create(spec.measurement, spec.tags, spec.fields, spec.unix_nanos);
      if (!point.ok()) {
        errlog.Println(point.error());
        continue;
      }
      bp.Add(std::move(*point));
    }
  }
}

}  // namespace vcharvest::collect
