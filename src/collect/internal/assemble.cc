#include "collect/internal/assemble.h"

#include <chrono>
#include <limits>
#include <optional>
#include <utility>

#include "base/text.h"
#include "collect/internal/historical.h"
#include "vcenter/object_types.h"

namespace vcharvest::collect {
namespace {

const influx::TypedFields kNoTypedFields;

// Instance points of one entity result by measurement and instance; the object name under them never
// changes within one entity result, so it is no part of the key.
struct GroupKey {
  std::string measurement;
  std::string instance;
};

struct GroupKeyLess {
  using is_transparent = void;
  template <typename A, typename B>
  bool operator()(const A& a, const B& b) const {
    return std::pair<std::string_view, std::string_view>(a.measurement, a.instance) <
           std::pair<std::string_view, std::string_view>(b.measurement, b.instance);
  }
};

struct GroupKeyView {
  std::string_view measurement;
  std::string_view instance;
};

// The fields of one entity result's points (or, at a historical interval, of one sample time's): those of
// the object point, and those of each instance point.
struct PointFields {
  influx::Fields object;
  std::map<GroupKey, influx::Fields, GroupKeyLess> instances;

  void Add(const CounterNaming& counter, std::string_view instance, std::int64_t value) {
    std::string instanceName;
    if (!counter.datastore) instanceName = Lowercase(ReplaceAll(instance, ".", "_"));
    if (instanceName.empty()) {
      object.insert_or_assign(counter.influxMetricName, value);
      return;
    }
    auto group = instances.find(GroupKeyView{counter.measurementName, instanceName});
    if (group == instances.end()) {
      group = instances.emplace(GroupKey{counter.measurementName, std::move(instanceName)}, influx::Fields()).first;
    }
    group->second.insert_or_assign(counter.influxMetricName, value);
  }
};

// Seconds as nanoseconds, held at the ends of the range: a time beyond them is refused as a point's.
std::int64_t SecondsToNanos(std::int64_t seconds) {
  std::int64_t nanos = 0;
  if (__builtin_mul_overflow(seconds, std::int64_t{1000000000}, &nanos)) {
    return seconds < 0 ? std::numeric_limits<std::int64_t>::min() : std::numeric_limits<std::int64_t>::max();
  }
  return nanos;
}

}  // namespace

std::int64_t NowNanos() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

Assembler::Assembler(const MetricToName& metricToName, const vcenter::Inventory& inventory, std::string_view Domain,
                     std::string_view Hostname, Clock clock)
    : inventory_(inventory), domain_(Domain), vcName_(RemoveAll(Hostname, Domain)), clock_(std::move(clock)) {
  counters_.reserve(metricToName.size());
  for (const auto& [key, name] : metricToName) counters_.emplace(key, NameCounter(name));
}

const CounterNaming& Assembler::CounterOf(std::int32_t key) const {
  auto it = counters_.find(key);
  return it == counters_.end() ? unknown_counter_ : it->second;
}

std::string_view Assembler::MeasurementOf(const std::string& type) {
  if (const std::optional<std::size_t> row = vcenter::FindObjectType(type);
      row && !vcenter::kObjectTypes[*row].measurement.empty()) {
    return vcenter::kObjectTypes[*row].measurement;
  }
  auto it = entity_names_.find(type);
  if (it == entity_names_.end()) it = entity_names_.emplace(type, Lowercase(type)).first;
  return it->second;
}

UnusableProperties& Assembler::UnusableOf(const std::string& type) {
  auto it = unusable_.find(type);
  if (it == unusable_.end()) it = unusable_.emplace(type, UnusableProperties()).first;
  return it->second;
}

const vcenter::ObjectInfo* Assembler::InfoOf(const MoRef& ref) const {
  auto object = inventory_.objects.find(ref);
  return object == inventory_.objects.end() ? nullptr : &object->second;
}

influx::TagSet& Assembler::TagsOf(const vcenter::ObjectInfo* info) {
  tags_.Clear();
  if (info == nullptr) {
    tags_.Set("host", vcName_);
    return tags_;
  }
  const std::string name = Lowercase(RemoveAll(info->name, domain_));
  // "host" and "name", unless the object's own tags have them, merged in key order with those: each tag
  // is then appended to the set.
  const std::pair<std::string_view, std::string_view> own[] = {{"host", vcName_}, {"name", name}};
  std::size_t next = 0;
  for (const auto& [key, value] : info->tags) {
    for (; next < std::size(own) && own[next].first <= key; ++next) {
      if (own[next].first != key) tags_.Set(own[next].first, own[next].second);
    }
    tags_.Set(key, value);
  }
  for (; next < std::size(own); ++next) tags_.Set(own[next].first, own[next].second);
  return tags_;
}

void Assembler::Entity(const vim::PerfAnswer& answer, const vim::PerfEntityMetric& entity, const PointSink& sink) {
  const std::string_view measurement = MeasurementOf(entity.entity.type);
  const vcenter::ObjectInfo* info = InfoOf(entity.entity);
  influx::TagSet& tags = TagsOf(info);
  const std::int64_t unix_nanos = clock_();

  PointFields fields;
  for (const vim::PerfSeries& series : answer.SeriesOf(entity)) {
    const CounterNaming& counter = CounterOf(series.counterId);
    fields.Add(counter, series.instance, Reduce(counter.rollup, answer.SamplesOf(series)));
  }
  influx::TypedFields typed;
  if (info != nullptr) {
    for (const auto& [key, value] : info->fields) fields.object.insert_or_assign(key, value);
    if (!info->properties.empty()) {
      AddPropertyFields(info->properties, typed, UnusableOf(entity.entity.type));
      // A counter's field of the same name keeps its place.
      for (const auto& [key, value] : fields.object) typed.erase(key);
    }
  }

  sink(measurement, tags, fields.object, typed, unix_nanos);
  // The instance points share the object's tags; only "instance" differs, so the others are escaped once.
  for (const auto& [key, instance_fields] : fields.instances) {
    tags.Vary("instance", key.instance);
    sink(key.measurement, tags, instance_fields, kNoTypedFields, clock_());
  }
}

void Assembler::HistoricalEntity(const vim::PerfAnswer& answer, const vim::PerfEntityMetric& entity,
                                 const PointSink& sink) {
  const std::string_view measurement = MeasurementOf(entity.entity.type);
  influx::TagSet& tags = TagsOf(InfoOf(entity.entity));
  for (const SampleTimeGroup& time : GroupLatestByTime(answer, entity)) {
    PointFields fields;
    for (const SampleTimeGroup::Value& value : time.values) {
      fields.Add(CounterOf(value.series->counterId), value.series->instance, value.value);
    }
    const std::int64_t unix_nanos = SecondsToNanos(time.unix_seconds);
    // Only the instance series of an object may have ended at this time.
    tags.ClearVarying();
    if (!fields.object.empty()) sink(measurement, tags, fields.object, kNoTypedFields, unix_nanos);
    for (const auto& [key, instance_fields] : fields.instances) {
      tags.Vary("instance", key.instance);
      sink(key.measurement, tags, instance_fields, kNoTypedFields, unix_nanos);
    }
  }
}

void Assembler::PropertyPoint(const MoRef& ref, const PointSink& sink) {
  const vcenter::ObjectInfo* info = InfoOf(ref);
  if (info == nullptr || info->properties.empty()) return;
  influx::TypedFields typed;
  AddPropertyFields(info->properties, typed, UnusableOf(ref.type));
  if (typed.empty()) return;  // every value missing or unusable: nothing to write
  sink(MeasurementOf(ref.type), TagsOf(info), influx::Fields(), typed, clock_());
}

std::string SkippedMessage(const vim::SkippedForm& skipped) {
  if (skipped.entity.type.empty() && skipped.entity.value.empty()) {
    return "Skipped a " + skipped.form + " of the performance answer without entity";
  }
  return "Skipped a " + skipped.form + " of the performance answer for " + skipped.entity.ToString();
}

}  // namespace vcharvest::collect
