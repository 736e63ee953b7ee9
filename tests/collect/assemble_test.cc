/*
 * Checks which points the assembler makes from performance answers and inventory data, before any
 * rendering. Helpers build an answer in its flat layout, run one of the assembler's three entry
 * points with a sink that copies each point, and return the copies for comparison as a whole. A
 * ticking clock stands in for the time, so the expected timestamps also prove the order of the
 * points and the number of clock readings. Live entities take their time from that clock,
 * historical ones from their samples.
 */
#include "collect/internal/assemble.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <limits>
#include <map>
#include <ostream>
#include <string>
#include <vector>

#include "base/text.h"

namespace vcharvest::collect {

// A point as the assembler hands it over.
struct PointSpec {
  std::string measurement;
  influx::Tags tags;
  influx::Fields fields;
  std::int64_t unix_nanos = 0;

  // Equality includes the timestamp, so comparing two lists also checks when each point was made.
  bool operator==(const PointSpec&) const = default;
};

// GoogleTest finds this function through the namespace of its argument, so it has to stay beside
// PointSpec and outside the unnamed namespace. Without it a failed comparison would not show
// points in this readable form.
void PrintTo(const PointSpec& point, std::ostream* out) {
  *out << point.measurement;
  for (const auto& [key, value] : point.tags) *out << "," << key << "=" << value;
  const char* separator = " ";
  for (const auto& [key, value] : point.fields) {
    *out << separator << key << "=" << value;
    separator = ",";
  }
  *out << " @" << point.unix_nanos;
}

namespace {

influx::Fields FieldsOf(influx::IntegerFields fields) {
  influx::Fields map;
  for (const influx::IntegerField& field : fields) {
    // A map would hide a key that was handed over twice, so the result of emplace is checked and a
    // repeated key fails the test.
    EXPECT_TRUE(map.emplace(field.key, field.value).second) << "field key given twice: " << field.key;
  }
  return map;
}

struct SeriesIn {
  std::int32_t counterId;
  std::string instance;
  std::vector<std::int64_t> samples;
};

// Appends one entity with its series, samples and sample times to the shared lists. The offsets
// are computed here, so a test gives only the values of each series.
void AddEntity(vim::PerfAnswer& answer, MoRef entity, const std::vector<SeriesIn>& series,
               const std::vector<std::int64_t>& times = {}) {
  // The sizes before the insertions are the offsets of this entity's series and times; building
  // the result any later would make it point behind its own data.
  vim::PerfEntityMetric result{std::move(entity), answer.series.size(), series.size(), answer.sample_times.size(),
                               times.size()};
  answer.sample_times.insert(answer.sample_times.end(), times.begin(), times.end());
  for (const SeriesIn& one : series) {
    // The sample offset is read before this series' samples are added, so each series starts where
    // the previous one ended.
    answer.series.push_back({one.counterId, one.instance, answer.samples.size(), one.samples.size()});
    answer.samples.insert(answer.samples.end(), one.samples.begin(), one.samples.end());
  }
  answer.entities.push_back(std::move(result));
}

// A clock that advances by one nanosecond per reading, from 1000.
Clock Ticking() {
  // The lambda is mutable because the counter lives inside it. It returns the value and then
  // advances, so a point stamped 1002 came from the third reading.
  return [next = std::int64_t{1000}]() mutable { return next++; };
}

const MoRef kVm{"VirtualMachine", "vm-1"};
const MoRef kHost{"HostSystem", "host-1"};

// Key 77, which a test below uses, has no entry here. The name in mixed case shows that field and
// measurement names come out in lower case.
const MetricToName kNames = {
    {2, "cpu.usage.average"},       {6, "net.received.average"}, {9, "disk.read.average"},
    {12, "datastore.read.average"}, {20, "Mem.Usage.Maximum"},   {21, "sys.uptime.latest"},
};

std::vector<PointSpec> Assemble(const vim::PerfAnswer& answer, const vcenter::Inventory& inventory,
                                std::string_view Domain = ".corp", std::string_view Hostname = "VC1.corp") {
  // One assembler serves the whole answer, so its clock runs on from one entity to the next
  // instead of starting again at 1000.
  Assembler assembler(kNames, inventory, Domain, Hostname, Ticking());
  std::vector<PointSpec> points;
  // The sink turns what it is given into strings and maps that the test owns, since the points are
  // compared only after the assembler has finished.
  const PointSink keep = [&points](const influx::PointParts& point) {
    points.push_back({std::string(point.measurement), point.tags.ToTags(), FieldsOf(point.fields), point.unix_nanos});
  };
  for (const vim::PerfEntityMetric& entity : answer.entities) assembler.Entity(answer, entity, keep);
  return points;
}

TEST(Assemble, WorkedExample) {
  vcenter::Inventory inventory;
  inventory.objects[kVm].name = "App01.corp";
  inventory.objects[kVm].tags = {{"datastore", "ds01"}, {"esx", "esx01.corp"}, {"cluster", "C1"}, {"respool", "Web"}};
  vim::PerfAnswer answer;
  // The sample -1 stands for no value and is left out of the mean: 5, -1 and 3 give 4. The mean of
  // 1 and 2 is 1.5 and becomes 2, while 383.33 becomes 383. The datastore series goes to the
  // object's own point in spite of its instance.
  AddEntity(answer, kVm,
            {{2, "", {350, 420, 380}},
             {6, "", {10, 12, 14}},
             {6, "4000", {10, 12, 14}},
             {9, "naa.600A", {5, -1, 3}},
             {12, "4f1a2b3c-datastore-id", {1, 2}}});
  // Only the object's name is lower-cased and loses the domain. The tags from the inventory are
  // taken over as they are, so "esx01.corp" keeps its ending.
  const influx::Tags tags = {{"host", "VC1"},       {"name", "app01"}, {"datastore", "ds01"},
                             {"esx", "esx01.corp"}, {"cluster", "C1"}, {"respool", "Web"}};
  auto with_instance = [&](std::string instance) {
    influx::Tags result = tags;
    result["instance"] = std::move(instance);
    return result;
  };
  // The object's point comes first, then the instance points by measurement: disk is before net
  // although the net series was given first.
  const std::vector<PointSpec> expected = {
      {"virtualmachine",
       tags,
       {{"cpu_usage_average", 383}, {"net_received_average", 12}, {"datastore_read_average", 2}},
       1000},
      {"disk", with_instance("naa_600a"), {{"disk_read_average", 4}}, 1001},
      {"net", with_instance("4000"), {{"net_received_average", 12}}, 1002},
  };
  EXPECT_EQ(Assemble(answer, inventory), expected);
}

TEST(Assemble, HostTagAndObjectNameByDomain) {
  struct Case {
    std::string Domain;
    std::string Hostname;
    std::string name;
    std::string host_tag;
    std::string name_tag;
  };
  // The domain is removed with regard to case, at every place it occurs, and before the name is
  // lower-cased. "App01.CORP" therefore keeps its ending and becomes "app01.corp"; lower-casing
  // first would have given "app01". The host tag keeps its letter case, and an empty domain
  // removes nothing.
  const Case cases[] = {
      {".corp", "VC1.corp", "App01.CORP", "VC1", "app01.corp"},
      {".corp", "VC1.CORP", "App01.corp", "VC1.CORP", "app01"},
      {"", "VC1.Corp:443", "App01.Corp", "VC1.Corp:443", "app01.corp"},
      {".corp", "vc.corp.example", "db.corp.Local", "vc.example", "db.local"},
      {".corp", "vc.corp.corp", "a.corp.corp", "vc", "a"},
      {".corp", "vc1", "\u00C4BC.corp", "vc1", "\u00E4bc"},
  };
  for (const Case& c : cases) {
    vcenter::Inventory inventory;
    inventory.objects[kVm].name = c.name;
    vim::PerfAnswer answer;
    AddEntity(answer, kVm, {{2, "", {1}}});
    std::vector<PointSpec> points = Assemble(answer, inventory, c.Domain, c.Hostname);
    ASSERT_EQ(points.size(), 1u) << c.name;
    EXPECT_EQ(points[0].tags, (influx::Tags{{"host", c.host_tag}, {"name", c.name_tag}})) << c.name;
  }
}

TEST(Assemble, EntityWithoutNameGroupsInstancesUnderEmptyName) {
  vcenter::Inventory inventory;
  vim::PerfAnswer answer;
  // An unnamed object gets no "name" tag, but its series are still split by instance and
  // measurement, so the same instance yields one disk point and one sys point.
  AddEntity(answer, kVm, {{9, "Disk.A", {3}}, {21, "Disk.A", {4, 5}}, {2, "", {7}}});
  const std::vector<PointSpec> expected = {
      {"virtualmachine", {{"host", "VC1"}}, {{"cpu_usage_average", 7}}, 1000},
      {"disk", {{"host", "VC1"}, {"instance", "disk_a"}}, {{"disk_read_average", 3}}, 1001},
      {"sys", {{"host", "VC1"}, {"instance", "disk_a"}}, {{"sys_uptime_latest", 5}}, 1002},
  };
  EXPECT_EQ(Assemble(answer, inventory), expected);
}

TEST(Assemble, HostNameFromSummaryAndExtraMetricOverridesCounter) {
  vcenter::Inventory inventory;
  inventory.objects[kHost].name = "ESX01.corp";
  inventory.objects[kHost].tags = {{"name", "ESX01.corp"}};
  // The second field has the same key as a counter. The mean of 10 and 20 would be 15, but the
  // value from the inventory wins; these fields go to the object's point and not to the instance
  // point.
  inventory.objects[kHost].fields = {{"cpu_corecount_total", 16}, {"cpu_usage_average", 99}};
  vim::PerfAnswer answer;
  // The maximum counter gives 8 for 3 and 8, where a mean would give 5.5, so the ending of the
  // counter's name decides how samples are combined.
  AddEntity(answer, kHost, {{2, "", {10, 20}}, {20, "", {3, 8}}, {20, "vmnic0", {5}}});
  const std::vector<PointSpec> expected = {
      {"hostsystem",
       {{"host", "VC1"}, {"name", "ESX01.corp"}},
       {{"cpu_usage_average", 99}, {"cpu_corecount_total", 16}, {"mem_usage_maximum", 8}},
       1000},
      {"mem", {{"host", "VC1"}, {"name", "ESX01.corp"}, {"instance", "vmnic0"}}, {{"mem_usage_maximum", 5}}, 1001},
  };
  EXPECT_EQ(Assemble(answer, inventory), expected);
}

TEST(Assemble, ObjectPointWithoutFieldsStillHasItsInstancePoints) {
  vcenter::Inventory inventory;
  inventory.objects[kVm].name = "web";
  vim::PerfAnswer answer;
  AddEntity(answer, kVm, {{6, "4000", {1}}, {6, "4001", {2}}});
  // An entity without series still produces its object point and uses up a clock reading, which is
  // why 1003 is expected at the end.
  AddEntity(answer, {"VirtualMachine", "vm-2"}, {});
  const std::vector<PointSpec> expected = {
      {"virtualmachine", {{"host", "VC1"}, {"name", "web"}}, {}, 1000},
      {"net", {{"host", "VC1"}, {"name", "web"}, {"instance", "4000"}}, {{"net_received_average", 1}}, 1001},
      {"net", {{"host", "VC1"}, {"name", "web"}, {"instance", "4001"}}, {{"net_received_average", 2}}, 1002},
      {"virtualmachine", {{"host", "VC1"}}, {}, 1003},
  };
  EXPECT_EQ(Assemble(answer, inventory), expected);
}

TEST(Assemble, DatastoreCountersGoToTheObjectPointLastWins) {
  vcenter::Inventory inventory;
  vim::PerfAnswer answer;
  // All three datastore series meet in one field of the object's point, and the last one leaves 7.
  // "x" and "X" are the same instance once lower-cased, so there too the later value stays.
  AddEntity(answer, kVm, {{12, "ds-a", {5}}, {12, "", {6}}, {12, "ds-b", {7}}, {2, "x", {1}}, {2, "X", {2}}});
  const std::vector<PointSpec> expected = {
      {"virtualmachine", {{"host", "VC1"}}, {{"datastore_read_average", 7}}, 1000},
      {"cpu", {{"host", "VC1"}, {"instance", "x"}}, {{"cpu_usage_average", 2}}, 1001},
  };
  EXPECT_EQ(Assemble(answer, inventory), expected);
}

TEST(Assemble, SummaryTagsReplaceNameButNeverTheInstance) {
  vcenter::Inventory inventory;
  inventory.objects[kVm].name = "App01";
  // Tags from the inventory are applied over the computed ones, even over "host". The instance of
  // a series is set after them, so the disk point carries "naa_1" while the object's point keeps
  // the inventory's value.
  inventory.objects[kVm].tags = {{"name", "Summary Name"}, {"instance", "from summary"}, {"host", "other"}};
  vim::PerfAnswer answer;
  AddEntity(answer, kVm, {{9, "naa.1", {1}}, {77, "", {5}}});
  const influx::Tags tags = {{"host", "other"}, {"name", "Summary Name"}, {"instance", "from summary"}};
  influx::Tags instance_tags = tags;
  instance_tags["instance"] = "naa_1";
  // A key without a name becomes the empty field key with the value -1; the line protocol refuses it.
  const std::vector<PointSpec> expected = {
      {"virtualmachine", tags, {{"", -1}}, 1000},
      {"disk", instance_tags, {{"disk_read_average", 1}}, 1001},
  };
  EXPECT_EQ(Assemble(answer, inventory), expected);
}

// Instance names: lower case with "_" for ".", in ASCII and beyond it; instances that name the same point
// share it.
TEST(Assemble, InstanceNamesLowerCasedWithUnderscores) {
  vcenter::Inventory inventory;
  vim::PerfAnswer answer;
  // Four series lead to two points: the first and third both become "naa_600a_b", the second and
  // fourth both "ärger_disk". In each pair the later series supplies the value, 3 and 4.
  AddEntity(answer, kVm,
            {{9, "Naa.600A.B", {1}}, {9, "\u00C4rger.Disk", {2}}, {9, "naa_600a_b", {3}}, {9, "\u00E4rger.disk", {4}}});
  const std::vector<PointSpec> expected = {
      {"virtualmachine", {{"host", "VC1"}}, {}, 1000},
      {"disk", {{"host", "VC1"}, {"instance", "naa_600a_b"}}, {{"disk_read_average", 3}}, 1001},
      {"disk", {{"host", "VC1"}, {"instance", "\u00E4rger_disk"}}, {{"disk_read_average", 4}}, 1002},
  };
  EXPECT_EQ(Assemble(answer, inventory), expected);
}

// However many series an entity result has and in whatever order they come, its points are those of one
// field map per point, in measurement and instance order, the series given last winning a key.
TEST(Assemble, PointsOrderedAndLastSeriesWinsAtAnySize) {
  const std::int32_t counters[] = {2, 6, 9, 21};  // cpu, net, disk, sys: four measurements
  // The sizes run from a few series to many, so that a change of method at some size would still
  // have to give the same points.
  for (const int count : {3, 12, 40, 150}) {
    std::vector<SeriesIn> series;
    std::map<std::pair<std::string, std::string>, influx::Fields> model;  // by measurement and instance
    for (int i = 0; i < count; ++i) {
      // Instances repeat (so keys meet again) and come out of order.
      const std::int32_t counter = counters[(i * 7) % 4];
      // With 12 series there are 4 instances, and i = 0, 4 and 8 all give counter 2 with "i0".
      // That point must therefore end up with the value 8.
      const std::string instance = "i" + std::to_string((i * 5) % std::max(count / 3, 2));
      series.push_back({counter, instance, {i}});
      const std::string metric = kNames.at(counter);
      const std::string measurement = metric.substr(0, metric.find('.'));
      // Overwriting the key is what makes this model follow the rule that the last series wins.
      model[{measurement, instance}].insert_or_assign(ReplaceAll(metric, ".", "_"), i);
    }
    vcenter::Inventory inventory;
    vim::PerfAnswer answer;
    AddEntity(answer, kVm, series);
    // Each series here has an instance and none is a datastore counter, so the object's point
    // stays without fields.
    std::vector<PointSpec> expected = {{"virtualmachine", {{"host", "VC1"}}, {}, 1000}};
    for (const auto& [key, fields] : model) {
      // The map sorts by measurement and then by instance as text, so "i10" comes before "i2". The
      // list already holds the object's point, so the first instance point gets 1000 + 1.
      expected.push_back({key.first, {{"host", "VC1"}, {"instance", key.second}}, fields,
                          1000 + static_cast<std::int64_t>(expected.size())});
    }
    EXPECT_EQ(Assemble(answer, inventory), expected) << count << " series";
  }
}

TEST(Assemble, EmptyAnswerGivesNoPoints) {
  vcenter::Inventory inventory;
  EXPECT_TRUE(Assemble(vim::PerfAnswer(), inventory).empty());
}

const MoRef kDatastore{"Datastore", "datastore-1"};

// Runs the historical entry point in place of the live one. The sink also checks that no typed
// values arrive, which would mean that property values had slipped onto a sample's point.
std::vector<PointSpec> AssembleHistorical(const vim::PerfAnswer& answer, const vcenter::Inventory& inventory) {
  Assembler assembler(kNames, inventory, ".corp", "VC1.corp", Ticking());
  std::vector<PointSpec> points;
  const PointSink keep = [&points](const influx::PointParts& point) {
    EXPECT_TRUE(point.typed.empty()) << point.measurement;
    points.push_back({std::string(point.measurement), point.tags.ToTags(), FieldsOf(point.fields), point.unix_nanos});
  };
  for (const vim::PerfEntityMetric& entity : answer.entities) assembler.HistoricalEntity(answer, entity, keep);
  return points;
}

TEST(AssembleHistorical, EachSeriesLatestValueAtItsSampleTimeOnePointPerTime) {
  vcenter::Inventory inventory;
  inventory.objects[kDatastore].name = "DS 1.corp";
  inventory.objects[kDatastore].tags = {{"datacenter", "DC0"}};
  // Property values belong on the point of the pass's time, not on the samples' points.
  inventory.objects[kDatastore].properties = {{"summary.capacity", std::int64_t{100}}};
  vim::PerfAnswer answer;
  // Each series gives its last value that is not -1, at that value's own time: 5, 7, -1 gives 7 at
  // 1300, and 4, -1, -1 gives 4 at 1000. Nothing is averaged, so 1, 2, 3 gives 3. The last series
  // has no value at all and adds no field.
  AddEntity(answer, kDatastore,
            {{2, "", {5, 7, -1}},
             {6, "", {1, 2, 3}},
             {6, "4000", {4, -1, -1}},
             {6, "4001", {9, 8, -1}},
             {12, "ds-a", {1, 2, 6}},
             {21, "", {-1, -1, -1}}},
            {1000, 1300, 1600});
  const influx::Tags tags = {{"host", "VC1"}, {"name", "ds 1"}, {"datacenter", "DC0"}};
  auto with_instance = [&](std::string instance) {
    influx::Tags result = tags;
    result["instance"] = std::move(instance);
    return result;
  };
  // Sample times are in seconds and points in nanoseconds.
  constexpr std::int64_t kSecond = 1000000000;
  // The points are ordered by time. Series of the object itself that share a time share a point,
  // as the two fields at 1600 do.
  const std::vector<PointSpec> expected = {
      {"net", with_instance("4000"), {{"net_received_average", 4}}, 1000 * kSecond},
      {"datastore", tags, {{"cpu_usage_average", 7}}, 1300 * kSecond},
      {"net", with_instance("4001"), {{"net_received_average", 8}}, 1300 * kSecond},
      {"datastore", tags, {{"datastore_read_average", 6}, {"net_received_average", 3}}, 1600 * kSecond},
  };
  EXPECT_EQ(AssembleHistorical(answer, inventory), expected);
}

TEST(AssembleHistorical, NothingWithoutSamplesAndTimesBeyondTheClockHeldAtItsEnd) {
  vcenter::Inventory inventory;
  vim::PerfAnswer answer;
  // A series without samples and one with only -1 give no point, unlike the live path, which emits
  // the object's point even without fields.
  AddEntity(answer, kDatastore, {{2, "", {}}}, {});
  AddEntity(answer, kDatastore, {{2, "", {-1, -1}}}, {300, 600});
  // 2^40 seconds are about 1.1e21 nanoseconds, far beyond the 9.2e18 that a signed 64-bit number
  // holds, so the time is held at the largest value instead of wrapping.
  AddEntity(answer, kDatastore, {{2, "", {4}}}, {std::int64_t{1} << 40});
  const std::vector<PointSpec> expected = {
      {"datastore",
       {{"host", "VC1"}},  // an object without a name has no "name" tag
       {{"cpu_usage_average", 4}},
       std::numeric_limits<std::int64_t>::max()},
  };
  EXPECT_EQ(AssembleHistorical(answer, inventory), expected);
}

TEST(PropertyPoint, TheScalarValuesAtTheTimeItIsMadeWithTheObjectsTags) {
  vcenter::Inventory inventory;
  // The four members are name, tags, fields and properties, in that order. The last property is no
  // scalar, so it must stay out of the point and be noted as unusable.
  inventory.objects[kDatastore] = {"DS 1.corp", {{"datacenter", "DC0"}}, {},
                                   {{"summary.capacity", std::int64_t{1000}},
                                    {"summary.accessible", true},
                                    {"summary.type", std::string("NFS")},
                                    {"summary.ratio", 0.5},
                                    {"summary", vim::NotAScalar{"DatastoreSummary"}}}};
  const MoRef unusable_only{"Datastore", "datastore-2"};
  // Its only property is unusable, so it gives no point but still adds to the report for its type.
  inventory.objects[unusable_only] = {"ds2", {}, {}, {{"host", vim::NotAScalar{"ArrayOfDatastoreHostMount"}}}};
  const MoRef without{"Datacenter", "datacenter-1"};
  inventory.objects[without].name = "DC0";
  const MoRef unknown{"Datastore", "datastore-9"};

  Assembler assembler(kNames, inventory, ".corp", "VC1.corp", Ticking());
  struct Made {
    std::string measurement;
    influx::Tags tags;
    influx::TypedFields typed;
    std::int64_t unix_nanos;
  };
  std::vector<Made> made;
  const PointSink keep = [&made](const influx::PointParts& point) {
    EXPECT_TRUE(point.fields.empty());
    made.push_back({std::string(point.measurement), point.tags.ToTags(), point.typed, point.unix_nanos});
  };
  // The last two references have no properties: one is in the inventory without them, the other is
  // not there at all. Neither may produce a point.
  for (const MoRef& ref : {kDatastore, unusable_only, without, unknown}) assembler.PropertyPoint(ref, keep);

  ASSERT_EQ(made.size(), 1u);
  EXPECT_EQ(made[0].measurement, "datastore");
  EXPECT_EQ(made[0].tags, (influx::Tags{{"host", "VC1"}, {"name", "ds 1"}, {"datacenter", "DC0"}}));
  // Dots in property names become underscores, and each value keeps its own type instead of being
  // turned into an integer.
  EXPECT_EQ(made[0].typed, (influx::TypedFields{{"summary_capacity", std::int64_t{1000}},
                                                {"summary_accessible", true},
                                                {"summary_type", std::string("NFS")},
                                                {"summary_ratio", 0.5}}));
  // This is the first clock reading.
  EXPECT_EQ(made[0].unix_nanos, 1000);
  // The report is kept by object type and joins what both datastores contributed. It is sorted by
  // property name, so "host" precedes "summary" although it was met later.
  EXPECT_EQ(assembler.unusable().at("Datastore").Line("Datastore"),
            "Properties of Datastore that are not one scalar: host (ArrayOfDatastoreHostMount), summary "
            "(DatastoreSummary)");
}

TEST(SkippedMessage, NamesFormAndEntity) {
  EXPECT_EQ(SkippedMessage({"PerfEntityMetricCSV", {"VirtualMachine", "vm-1"}}),
            "Skipped a PerfEntityMetricCSV of the performance answer for VirtualMachine:vm-1");
  // An empty reference has neither type nor id to print, so the message says so in words.
  EXPECT_EQ(SkippedMessage({"PerfEntityMetricCSV", {}}),
            "Skipped a PerfEntityMetricCSV of the performance answer without entity");
}

}  // namespace
}  // namespace vcharvest::collect
