#include "collect/internal/assemble.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <iterator>
#include <limits>
#include <optional>
#include <utility>

#include "base/text.h"
#include "collect/internal/historical.h"
#include "vcenter/object_types.h"

namespace vcharvest::collect {
namespace {

const influx::TypedFields kNoTypedFields;
const influx::IntegerFields kNoFields;

// A stable sort that takes no room of its own for the few items of an entity result; std::stable_sort for many.
template <typename Item, typename Less>
void StableSort(std::vector<Item>& items, Less less) {
  constexpr std::size_t kFew = 32;
  if (items.size() > kFew) {
    std::stable_sort(items.begin(), items.end(), less);
    return;
  }
  for (std::size_t i = 1; i < items.size(); ++i) {
    Item item = items[i];
    std::size_t j = i;
    for (; j > 0 && less(item, items[j - 1]); --j) items[j] = items[j - 1];
    items[j] = item;
  }
}

// Sorts the fields by key, keeping of each key the value given last.
void SortKeepingLast(std::vector<influx::IntegerField>& fields) {
  StableSort(fields, [](const influx::IntegerField& a, const influx::IntegerField& b) { return a.key < b.key; });
  auto kept = fields.begin();
  for (auto it = fields.begin(); it != fields.end(); ++it) {
    if (std::next(it) != fields.end() && std::next(it)->key == it->key) continue;
    *kept++ = *it;
  }
  fields.erase(kept, fields.end());
}

// An ASCII byte of an instance name as its points carry it: lower case, "." as "_".
constexpr std::array<char, 0x80> kInstanceBytes = [] {
  std::array<char, 0x80> bytes{};
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    const char c = static_cast<char>(i);
    bytes[i] = c == '.' ? '_' : (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
  }
  return bytes;
}();

// Appends the instance's name on its points: lower case, each "." as "_". Names in ASCII, nearly all of
// them, are mapped byte by byte; another is mapped again as UTF-8.
void AppendInstanceName(std::string_view instance, std::string& out) {
  const std::size_t at = out.size();
  out.resize(at + instance.size());
  char* name = out.data() + at;
  unsigned char seen = 0;  // every byte's bits: the high one set for a byte beyond ASCII
  for (const char c : instance) {
    const auto byte = static_cast<unsigned char>(c);
    seen |= byte;
    *name++ = kInstanceBytes[byte & 0x7F];
  }
  if (seen < 0x80) return;
  out.resize(at);
  out.append(Lowercase(ReplaceAll(instance, ".", "_")));
}

}  // namespace

void PointFields::Clear() {
  object_.clear();
  series_.clear();
  instance_names_.clear();
}

void PointFields::Add(const CounterNaming& counter, std::string_view instance, std::int64_t value) {
  const std::size_t at = instance_names_.size();
  if (!counter.datastore) AppendInstanceName(instance, instance_names_);
  if (instance_names_.size() == at) {
    object_.push_back({counter.influxMetricName, value, counter.escapedFieldKey});
    return;
  }
  series_.push_back({counter.measurementName, at, instance_names_.size() - at, counter.influxMetricName,
                     counter.escapedFieldKey, value});
}

void PointFields::AddObjectField(std::string_view key, std::int64_t value) { object_.push_back({key, value}); }

influx::IntegerFields PointFields::Object() {
  SortKeepingLast(object_);
  return object_;
}

std::string_view PointFields::InstanceOf(const InstanceSeries& series) const {
  return std::string_view(instance_names_).substr(series.instance_at, series.instance_size);
}

template <typename Visit>
void PointFields::EachInstancePoint(Visit&& visit) {
  const auto group_less = [this](const InstanceSeries& a, const InstanceSeries& b) {
    using Group = std::pair<std::string_view, std::string_view>;
    return Group(a.measurement, InstanceOf(a)) < Group(b.measurement, InstanceOf(b));
  };
  const auto key_less = [&](const InstanceSeries& a, const InstanceSeries& b) {
    if (group_less(a, b)) return true;
    if (group_less(b, a)) return false;
    return a.key < b.key;
  };
  StableSort(series_, key_less);
  for (auto first = series_.begin(); first != series_.end();) {
    auto last = first;
    point_.clear();
    for (; last != series_.end() && !group_less(*first, *last); ++last) {
      // Sorted by key, the value given last of a key ends its run.
      if (std::next(last) != series_.end() && !group_less(*last, *std::next(last)) &&
          std::next(last)->key == last->key) {
        continue;
      }
      point_.push_back({last->key, last->value, last->escaped_key});
    }
    visit(first->measurement, InstanceOf(*first), point_);
    first = last;
  }
}

namespace {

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

  PointFields& fields = fields_;
  fields.Clear();
  for (const vim::PerfSeries& series : answer.SeriesOf(entity)) {
    const CounterNaming& counter = CounterOf(series.counterId);
    fields.Add(counter, series.instance, Reduce(counter.rollup, answer.SamplesOf(series)));
  }
  influx::TypedFields typed;
  if (info != nullptr) {
    for (const auto& [key, value] : info->fields) fields.AddObjectField(key, value);
  }
  const influx::IntegerFields object = fields.Object();
  if (info != nullptr && !info->properties.empty()) {
    AddPropertyFields(info->properties, typed, UnusableOf(entity.entity.type));
    // A counter's field of the same name keeps its place.
    for (const influx::IntegerField& field : object) {
      if (const auto same = typed.find(field.key); same != typed.end()) typed.erase(same);
    }
  }

  sink({measurement, tags, object, typed, unix_nanos});
  // The instance points share the object's tags; only "instance" differs, so the others are escaped once.
  fields.EachInstancePoint([&](std::string_view group, std::string_view instance, influx::IntegerFields values) {
    tags.Vary("instance", instance);
    sink({group, tags, values, kNoTypedFields, clock_()});
  });
}

void Assembler::HistoricalEntity(const vim::PerfAnswer& answer, const vim::PerfEntityMetric& entity,
                                 const PointSink& sink) {
  const std::string_view measurement = MeasurementOf(entity.entity.type);
  influx::TagSet& tags = TagsOf(InfoOf(entity.entity));
  PointFields& fields = fields_;
  for (const SampleTimeGroup& time : GroupLatestByTime(answer, entity)) {
    fields.Clear();
    for (const SampleTimeGroup::Value& value : time.values) {
      fields.Add(CounterOf(value.series->counterId), value.series->instance, value.value);
    }
    const std::int64_t unix_nanos = SecondsToNanos(time.unix_seconds);
    // Only the instance series of an object may have ended at this time.
    tags.ClearVarying();
    if (const influx::IntegerFields object = fields.Object(); !object.empty()) {
      sink({measurement, tags, object, kNoTypedFields, unix_nanos});
    }
    fields.EachInstancePoint([&](std::string_view group, std::string_view instance, influx::IntegerFields values) {
      tags.Vary("instance", instance);
      sink({group, tags, values, kNoTypedFields, unix_nanos});
    });
  }
}

void Assembler::PropertyPoint(const MoRef& ref, const PointSink& sink) {
  const vcenter::ObjectInfo* info = InfoOf(ref);
  if (info == nullptr || info->properties.empty()) return;
  influx::TypedFields typed;
  AddPropertyFields(info->properties, typed, UnusableOf(ref.type));
  if (typed.empty()) return;  // every value missing or unusable: nothing to write
  sink({MeasurementOf(ref.type), TagsOf(info), kNoFields, typed, clock_()});
}

std::string SkippedMessage(const vim::SkippedForm& skipped) {
  if (skipped.entity.type.empty() && skipped.entity.value.empty()) {
    return "Skipped a " + skipped.form + " of the performance answer without entity";
  }
  return "Skipped a " + skipped.form + " of the performance answer for " + skipped.entity.ToString();
}

}  // namespace vcharvest::collect
