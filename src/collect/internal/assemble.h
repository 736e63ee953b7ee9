// Point assembly: each entity result of the performance answer becomes one object point (measurement the
// object's type, fields from its aggregate series) and one point per counter group and instance.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "collect/internal/missing_series.h"
#include "collect/internal/names.h"
#include "collect/internal/perf_query.h"
#include "collect/internal/property_fields.h"
#include "influx/held_lines.h"
#include "influx/point.h"
#include "vcenter/inventory.h"
#include "vim/perf_answer.h"

namespace vcharvest::collect {

// Receives each point as it is made; the references hold only during the call. The object point's `typed`
// holds its property fields (configuration Properties), empty for the others.
using PointSink = std::function<void(const influx::PointParts& point)>;

// Reads the clock: nanoseconds since the Unix epoch.
using Clock = std::function<std::int64_t()>;
std::int64_t NowNanos();

// The fields of one entity result's points (or, at a historical interval, of one sample time's): those of
// the object point, and those of each instance point. Its room is kept from one entity result to the next.
class PointFields {
 public:
  void Clear();
  // A series' reduced value: a field of the object point for the aggregate and for datastore counters, else
  // of the point of the counter's measurement and the instance's name.
  void Add(const CounterNaming& counter, std::string_view instance, std::int64_t value);
  // A field of the object point that replaces a counter's field of the same key.
  void AddObjectField(std::string_view key, std::int64_t value);

  // The object point's fields in key order, each key with the value given last; valid until Clear.
  influx::IntegerFields Object();
  // visit(measurement, instance, fields) for each instance point, ordered by measurement and instance, its
  // fields as Object gives them; valid during the call.
  template <typename Visit>
  void EachInstancePoint(Visit&& visit);

 private:
  struct InstanceSeries {
    std::string_view measurement;
    std::size_t instance_at;  // in instance_names_
    std::size_t instance_size;
    std::string_view key;
    std::string_view escaped_key;
    std::int64_t value;
  };
  std::string_view InstanceOf(const InstanceSeries& series) const;

  std::vector<influx::IntegerField> object_;
  std::vector<InstanceSeries> series_;
  std::string instance_names_;
  std::vector<influx::IntegerField> point_;  // the instance point being handed over
};

class Assembler {
 public:
  // Holds references to `inventory`, which must outlive it; `Domain` is removed from the vCenter's
  // `Hostname` (the "host" tag) and from object names.
  Assembler(const MetricToName& metricToName, const vcenter::Inventory& inventory, std::string_view Domain,
            std::string_view Hostname, Clock clock = NowNanos);

  // Hands over the points of one entity result: its object point, then its instance points ordered by
  // measurement and instance. The object point's time is read before the series are reduced, each
  // instance point's when it is made.
  void Entity(const vim::PerfAnswer& answer, const vim::PerfEntityMetric& entity, const PointSink& sink);

  // Hands over the points of one entity result at a historical interval: each series reduced to its latest
  // sample that is not -1, and per time those samples share, the object point (when an aggregate series
  // ended there) and the instance points, all at that time.
  void HistoricalEntity(const vim::PerfAnswer& answer, const vim::PerfEntityMetric& entity, const PointSink& sink);

  // Hands over the object point of `ref` whose fields are its property values alone (an object whose
  // counters are not on a point of the pass's time), at the time it is made; nothing when no value gives a
  // field.
  void PropertyPoint(const MoRef& ref, const PointSink& sink);

  // The property paths of each object type whose values gave no field, so far.
  std::map<std::string, UnusableProperties, std::less<>>& unusable() { return unusable_; }

 private:
  const CounterNaming& CounterOf(std::int32_t key) const;
  const vcenter::ObjectInfo* InfoOf(const MoRef& ref) const;
  // "host", "name" and the object's own tags, escaped once for all the object's points; held until the
  // next call.
  influx::TagSet& TagsOf(const vcenter::ObjectInfo* info);
  // The object point's measurement: the row's (vcenter/object_types.h), else the type in lower case.
  std::string_view MeasurementOf(const std::string& type);
  UnusableProperties& UnusableOf(const std::string& type);

  std::unordered_map<std::int32_t, CounterNaming> counters_;
  CounterNaming unknown_counter_;
  const vcenter::Inventory& inventory_;
  std::string domain_;
  std::string vcName_;
  Clock clock_;
  std::unordered_map<std::string, std::string> entity_names_;
  std::map<std::string, UnusableProperties, std::less<>> unusable_;
  influx::TagSet tags_;
  PointFields fields_;
};

// The failure line for an entity result or series the answer carried in another form and that was left out.
std::string SkippedMessage(const vim::SkippedForm& skipped);

// What one call's answer leaves once it is turned into points, held until the vCenter's whole query has
// succeeded: the points as the lines of their write, in the order of the answer (held compressed, since a
// large pass holds a hundred thousand of them), and the failure lines met on the way.
struct CallPoints {
  influx::HeldLines lines;
  std::vector<std::string> failures;
  // By object type: the property paths whose values gave no field (one line per type and pass).
  std::map<std::string, UnusableProperties, std::less<>> unusable;
  // By object type: the counters of the answer's series; gathered only for the debug lines.
  std::map<std::string, SeriesSeen, std::less<>> seen;

  std::size_t size() const { return lines.size(); }
};

// The failure line for an entity result of an object that no query spec of its call asked for.
std::string NotAskedMessage(const MoRef& entity);

// The points of every entity result of one call's answer, in its order, rendered by `renderer`; the
// entity results of a call at a historical interval by HistoricalEntity, the others by Entity.
// The failures, in this order: each skipped form; then, entity result by entity result, one whose object
// `asked` does not name (left out whole, since its measurement and tags would be the peer's choice), or each
// point that cannot be created (the error's text alone; the point is left out).
CallPoints AssembleCall(Assembler& assembler, const vim::PerfAnswer& answer,
                        std::span<const vim::PerfQuerySpec> asked, const influx::LineRenderer& renderer,
                        Sampling sampling = Sampling::kRealtime);

// The points that `add` hands over, rendered by `renderer` into `call`; a point that cannot be created
// leaves its error's text in the call's failures.
PointSink RenderInto(CallPoints& call, const influx::LineRenderer& renderer);

}  // namespace vcharvest::collect
