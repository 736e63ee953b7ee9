#include "collect/internal/assemble.h"

#include <chrono>
#include <optional>
#include <utility>

#include "base/text.h"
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

template <typename Map>
void CopyEntries(const Map& from, influx::Tags& to) {
  for (const auto& [key, value] : from) to.insert_or_assign(key, value);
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

void Assembler::Entity(const vim::PerfAnswer& answer, const vim::PerfEntityMetric& entity, const PointSink& sink) {
  const std::string_view measurement = MeasurementOf(entity.entity.type);
  auto object = inventory_.objects.find(entity.entity);
  const vcenter::ObjectInfo* info = object == inventory_.objects.end() ? nullptr : &object->second;
  influx::Tags tags;
  tags.emplace("host", vcName_);
  tags.emplace("name", info == nullptr ? std::string() : Lowercase(RemoveAll(info->name, domain_)));
  if (info != nullptr) CopyEntries(info->tags, tags);
  const std::int64_t unix_nanos = clock_();

  influx::Fields fields;
  std::map<GroupKey, influx::Fields, GroupKeyLess> groups;
  for (const vim::PerfSeries& series : answer.SeriesOf(entity)) {
    const CounterNaming& counter = CounterOf(series.counterId);
    const std::int64_t value = Reduce(counter.rollup, answer.SamplesOf(series));
    std::string instanceName;
    if (!counter.datastore) instanceName = Lowercase(ReplaceAll(series.instance, ".", "_"));
    if (instanceName.empty()) {
      fields.insert_or_assign(counter.influxMetricName, value);
      continue;
    }
    auto group = groups.find(GroupKeyView{counter.measurementName, instanceName});
    if (group == groups.end()) {
      group = groups.emplace(GroupKey{counter.measurementName, std::move(instanceName)}, influx::Fields()).first;
    }
    group->second.insert_or_assign(counter.influxMetricName, value);
  }
  influx::TypedFields typed;
  if (info != nullptr) {
    for (const auto& [key, value] : info->fields) fields.insert_or_assign(key, value);
    if (!info->properties.empty()) {
      AddPropertyFields(info->properties, typed, UnusableOf(entity.entity.type));
      // A counter's field of the same name keeps its place.
      for (const auto& [key, value] : fields) typed.erase(key);
    }
  }

  sink(measurement, tags, fields, typed, unix_nanos);
  // The instance points share the object's tags; only "instance" differs, so one map serves them all.
  for (const auto& [key, instance_fields] : groups) {
    tags.insert_or_assign("instance", key.instance);
    sink(key.measurement, tags, instance_fields, kNoTypedFields, clock_());
  }
}

std::string SkippedMessage(const vim::SkippedForm& skipped) {
  if (skipped.entity.type.empty() && skipped.entity.value.empty()) {
    return "Skipped a " + skipped.form + " of the performance answer without entity";
  }
  return "Skipped a " + skipped.form + " of the performance answer for " + skipped.entity.ToString();
}

}  // namespace vcharvest::collect
