// Kept apart from the assembly so that the assembly links without the line-protocol implementation.
#include <unordered_set>
#include <utility>

#include "collect/internal/assemble.h"
#include "influx/point.h"

namespace vcharvest::collect {
namespace {

// The objects the specs of one call name, looked up by value; the specs outlive it.
class AskedEntities {
 public:
  explicit AskedEntities(std::span<const vim::PerfQuerySpec> specs) {
    refs_.reserve(specs.size());
    for (const vim::PerfQuerySpec& spec : specs) refs_.insert(&spec.entity);
  }
  bool Contains(const MoRef& ref) const { return refs_.contains(&ref); }

 private:
  // Hash and Equal look through the pointers. By address, a reference from the answer would never
  // match the equal one held in a spec.
  struct Hash {
    std::size_t operator()(const MoRef* ref) const noexcept { return MoRefHash()(*ref); }
  };
  struct Equal {
    bool operator()(const MoRef* a, const MoRef* b) const noexcept { return *a == *b; }
  };
  std::unordered_set<const MoRef*, Hash, Equal> refs_;
};

}  // namespace

std::string NotAskedMessage(const MoRef& entity) {
  return "Skipped an entity result of the performance answer that no query spec asked for: " + entity.ToString();
}

// The returned sink refers to `call` and `renderer`, so both must outlive it, and `call` must stay
// in place while points are handed over.
PointSink RenderInto(CallPoints& call, const influx::LineRenderer& renderer) {
  return [&call, &renderer](const influx::PointParts& point) {
    if (Status added = call.lines.Add(point, renderer); !added.ok()) call.failures.push_back(added.error().message());
  };
}

CallPoints AssembleCall(Assembler& assembler, const vim::PerfAnswer& answer,
                        std::span<const vim::PerfQuerySpec> asked, const influx::LineRenderer& renderer,
                        Sampling sampling) {
  CallPoints call;
  for (const vim::SkippedForm& skipped : answer.skipped) call.failures.push_back(SkippedMessage(skipped));
  const AskedEntities asked_entities(asked);
  const PointSink add = RenderInto(call, renderer);
  for (const vim::PerfEntityMetric& entity : answer.entities) {
    // Checked before the assembler sees the entity, so a result nobody asked for leaves one
    // failure line and no points, and the loop goes on with the next.
    if (!asked_entities.Contains(entity.entity)) {
      call.failures.push_back(NotAskedMessage(entity.entity));
      continue;
    }
    if (sampling == Sampling::kHistorical) {
      assembler.HistoricalEntity(answer, entity, add);
    } else {
      assembler.Entity(answer, entity, add);
    }
  }
  // Comes after the loop, once `add` has no more points to hand over.
  call.lines.Seal();
  // unusable() returns a reference, so this takes the map out of the assembler itself, along with
  // whatever its earlier use had gathered there. A caller that needs those paths in the assembler
  // must read them before this call.
  call.unusable = std::move(assembler.unusable());
  return call;
}

}  // namespace vcharvest::collect
