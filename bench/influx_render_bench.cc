// Creating and rendering a vCenter-sized batch: points per second and body bytes per second. The pass
// batch is the one the collector assembles for 10,000 machines and 500 hosts (inventory_shapes.h): 52,500
// points with the tags and fields a pass gives them.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "collect/internal/assemble.h"
#include "influx/point.h"
#include "inventory_shapes.h"
#include "vim/perf_answer.h"

namespace vcharvest::influx {
namespace {

// Both the number of shapes built and the item count reported per iteration by BM_CreatePoints.
constexpr int kPoints = 100000;
// A fixed time in nanoseconds since the epoch with a part below the second, so that runs do not
// depend on the clock.
constexpr std::int64_t kTime = 1700000000123456789;

// Tags and fields shaped like a virtual machine's object point.
struct Shape {
  Tags tags;
  Fields fields;
};

// The values cover what the line protocol treats specially in tags: a comma and a space in "name",
// a space in "cluster", an equals sign in "datastore", and an empty "respool". Machines share 64
// hosts, so machine 65 gets "esx1.corp".
Shape VmShape(int i) {
  Shape shape;
  shape.tags = {{"host", "vcenter01"},    {"name", "web-" + std::to_string(i) + ", prod"},
                {"cluster", "cluster 7"}, {"datastore", "ds=01"},
                {"respool", ""},          {"esx", "esx" + std::to_string(i % 64) + ".corp"}};
  shape.fields = {{"cpu_usage_average", 1234 + i},
                  {"cpu_ready_summation", -1},
                  {"mem_usage_average", 5678},
                  {"net_bytesrx_average", 987654321},
                  {"disk_usage_average", i}};
  return shape;
}

std::vector<Shape> Shapes() {
  std::vector<Shape> shapes;
  shapes.reserve(kPoints);
  for (int i = 0; i < kPoints; ++i) shapes.push_back(VmShape(i));
  return shapes;
}

// A shape that Create refuses is left out, so the result can be shorter than the input. Moving the
// point out of its Result avoids a copy inside the timed loop.
std::vector<Point> MakePoints(const std::vector<Shape>& shapes) {
  std::vector<Point> points;
  points.reserve(shapes.size());
  for (const Shape& shape : shapes) {
    Result<Point> point = Point::Create("virtualmachine", shape.tags, shape.fields, kTime);
    if (point.ok()) points.push_back(std::move(point).value());
  }
  return points;
}

void BM_CreatePoints(benchmark::State& state) {
  // The shapes are made ahead of the loop, so building their strings and maps is not timed.
  const std::vector<Shape> shapes = Shapes();
  for (auto _ : state) {
    std::vector<Point> points = MakePoints(shapes);
    benchmark::DoNotOptimize(points.data());
  }
  // Items are the shapes handed to Create in each pass.
  state.SetItemsProcessed(state.iterations() * kPoints);
}
BENCHMARK(BM_CreatePoints)->Unit(benchmark::kMillisecond);

// Renders the points into one body, its room taken first, once per iteration, counting them and the
// body's bytes; returns the body's size.
std::size_t RenderEachIteration(benchmark::State& state, const std::vector<Point>& points) {
  // The lowest int64, -9223372036854775808, has 19 digits and a sign, hence 20; with the space and
  // the line feed a point needs at most 22 bytes beyond its text.
  constexpr std::size_t kStampRoom = 1 + 20 + 1;  // space, the longest int64, line feed
  const LineRenderer renderer("s");
  std::size_t bytes = 0;
  for (auto _ : state) {
    // Summing the sizes and reserving happen inside the loop, so they count as part of the
    // rendering. With the room taken first, the body does not grow while lines of at most text
    // plus 22 bytes are appended.
    std::size_t room = 0;
    for (const Point& point : points) room += point.text().size() + kStampRoom;
    std::string body;
    body.reserve(room);
    for (const Point& point : points) renderer.Append(point, body);
    // Kept outside the loop for the byte rate. The points do not change between iterations, so the
    // last body's size stands for each of them.
    bytes = body.size();
    benchmark::DoNotOptimize(body.data());
  }
  state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(points.size()));
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(bytes));
  return bytes;
}

// The points are made as the argument, before the callee starts its loop, so only rendering is
// timed.
void BM_RenderBatch(benchmark::State& state) { RenderEachIteration(state, MakePoints(Shapes())); }
BENCHMARK(BM_RenderBatch)->Unit(benchmark::kMillisecond);

// A point of the pass as the assembler hands it over, before the line protocol checks it.
struct PassPoint {
  // Holds its own strings and maps, because it outlives the answer and the assembler from which
  // PassPoints() fills it.
  std::string measurement;
  Tags tags;
  Fields fields;
  std::int64_t unix_nanos = 0;
};

// The static is filled by the first call, which generates, decodes and assembles a whole pass;
// later calls return the same vector. That first call is expensive, so a benchmark that wants it
// untimed must make it before its loop.
const std::vector<PassPoint>& PassPoints() {
  static const std::vector<PassPoint> points = [] {
    const bench::Inventory inventory = bench::MakeInventory(10000);
    const vcenter::Inventory collector = bench::CollectorInventory(inventory);
    const collect::MetricToName names = collect::BuildMetricToName(bench::MetricGroups());
    Result<vim::PerfAnswer> answer = vim::DecodeQueryPerf(bench::QueryPerfAnswer(inventory));
    std::vector<PassPoint> parts;
    // A failed decode leaves an empty vector, which the static then keeps for the rest of the run.
    // BM_CreatePassPoints turns that into an error by testing for zero.
    if (!answer.ok()) return parts;
    // The last argument is a function returning kTime, in place of a real clock.
    collect::Assembler assembler(names, collector, bench::kDomain, bench::kVcHostname, [] { return kTime; });
    const collect::PointSink keep = [&parts](const influx::PointParts& point) {
      // The sink copies everything out of the point, since the answer and the assembler it is made
      // from are locals that end with this lambda.
      Fields fields;
      for (const IntegerField& field : point.fields) fields.emplace(field.key, field.value);
      parts.push_back({std::string(point.measurement), point.tags.ToTags(), fields, point.unix_nanos});
    };
    for (const vim::PerfEntityMetric& entity : answer->entities) assembler.Entity(*answer, entity, keep);
    return parts;
  }();
  return points;
}

// Refused points are dropped here without notice; BM_CreatePassPoints compares the size with
// PassPoints() to detect it.
std::vector<Point> CreatePassPoints() {
  std::vector<Point> points;
  points.reserve(PassPoints().size());
  for (const PassPoint& spec : PassPoints()) {
    Result<Point> point = Point::Create(spec.measurement, spec.tags, spec.fields, spec.unix_nanos);
    if (point.ok()) points.push_back(std::move(point).value());
  }
  return points;
}

void BM_CreatePassPoints(benchmark::State& state) {
  // Besides giving the count, this call fills the static, so the loop below does not time the
  // generation.
  const std::size_t expected = PassPoints().size();
  for (auto _ : state) {
    std::vector<Point> points = CreatePassPoints();
    // Comparing sizes alone would accept an empty pass, as 0 equals 0, so an expected count of
    // zero is refused separately.
    if (points.size() != expected || expected == 0) {
      state.SkipWithError("points refused");
      return;
    }
    benchmark::DoNotOptimize(points.data());
  }
  state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(expected));
  state.counters["points"] = static_cast<double>(expected);
}
BENCHMARK(BM_CreatePassPoints)->Unit(benchmark::kMillisecond);

void BM_RenderPassBatch(benchmark::State& state) {
  const std::vector<Point> points = CreatePassPoints();
  const std::size_t bytes = RenderEachIteration(state, points);
  state.counters["points"] = static_cast<double>(points.size());
  state.counters["body_bytes"] = static_cast<double>(bytes);
}
BENCHMARK(BM_RenderPassBatch)->Unit(benchmark::kMillisecond);

// The pass's lines written straight from their parts, as the assembly writes them, into one body: the
// line protocol's cost for the pass without Point objects.
void BM_WritePassLinesFromParts(benchmark::State& state) {
  // `keys` owns the names from which the entries of `fields` are made, so the two vectors belong
  // together and must live equally long.
  struct Stored {
    std::string measurement;
    TagSet tags;
    std::vector<std::string> keys;
    std::vector<IntegerField> fields;
    std::int64_t unix_nanos;
  };
  std::vector<Stored> stored;
  // Reserved to the final count, so no emplace_back moves an element already filled.
  stored.reserve(PassPoints().size());
  for (const PassPoint& point : PassPoints()) {
    Stored& one = stored.emplace_back(Stored{point.measurement, TagSet(point.tags), {}, {}, point.unix_nanos});
    // All keys are stored before the first field is made from them. Doing both in one loop could
    // let `keys` grow and move a string after a field had been made from it.
    for (const auto& [key, value] : point.fields) one.keys.push_back(key);
    for (std::size_t i = 0; const auto& [key, value] : point.fields) one.fields.push_back({one.keys[i++], value});
  }
  const TypedFields no_typed;
  const LineRenderer renderer("s");
  // The body lives across iterations and is only cleared, so after the first pass it can reuse its
  // buffer; RenderEachIteration takes a new one each time.
  std::string body;
  std::size_t written = 0;
  for (auto _ : state) {
    body.clear();
    written = 0;
    for (const Stored& one : stored) {
      // Append reports whether it accepted the point, and only accepted ones count towards the
      // check below.
      if (renderer.Append(PointParts{one.measurement, one.tags, one.fields, no_typed, one.unix_nanos}, body).ok()) {
        ++written;
      }
    }
    // One refused point, or an empty pass, ends the benchmark with an error, because its rate
    // would otherwise describe less work than the others.
    if (written != stored.size() || written == 0) {
      state.SkipWithError("points refused");
      return;
    }
    benchmark::DoNotOptimize(body.data());
  }
  state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(written));
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(body.size()));
  state.counters["points"] = static_cast<double>(written);
  state.counters["body_bytes"] = static_cast<double>(body.size());
}
BENCHMARK(BM_WritePassLinesFromParts)->Unit(benchmark::kMillisecond);

// Point creation and rendering together: the line-protocol cost of the pass through Point objects.
void BM_CreateAndRenderPass(benchmark::State& state) {
  std::size_t points = 0;
  for (auto _ : state) {
    // A new batch for each iteration, so its own allocations are timed and no lines pile up
    // between passes.
    Batch batch("vcharvest", "s");
    for (const PassPoint& spec : PassPoints()) {
      Result<Point> point = Point::Create(spec.measurement, spec.tags, spec.fields, spec.unix_nanos);
      if (point.ok()) batch.Add(*point);
    }
    // Read while the batch still exists; the item count after the loop needs it.
    points = batch.size();
    benchmark::DoNotOptimize(batch.lines().data());
  }
  state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(points));
  state.counters["points"] = static_cast<double>(points);
}
BENCHMARK(BM_CreateAndRenderPass)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace vcharvest::influx
