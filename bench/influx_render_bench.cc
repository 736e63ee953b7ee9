// Creating and rendering a vCenter-sized batch: points per second and body bytes per second.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "influx/point.h"

namespace vcharvest::influx {
namespace {

constexpr int kPoints = 100000;
constexpr std::int64_t kTime = 1700000000123456789;

// Tags and fields shaped like a virtual machine's object point.
struct Shape {
  Tags tags;
  Fields fields;
};

Shape VmShape(int i) {
  Shape shape;
  shape.tags = {{"host", "vcenter01"},
                {"name", "web-" + std::to_string(i) + ", prod"},
                {"cluster", "cluster 7"},
                {"datastore", "ds=01"},
                {"respool", ""},
                {"esx", "esx" + std::to_string(i % 64) + ".corp"}};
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

Batch MakeBatch(const std::vector<Shape>& shapes) {
  Batch batch("stats", "s");
  for (const Shape& shape : shapes) {
    Result<Point> point = Point::Create("virtualmachine", shape.tags, shape.fields, kTime);
    if (point.ok()) batch.Add(std::move(point).value());
  }
  return batch;
}

void BM_CreatePoints(benchmark::State& state) {
  const std::vector<Shape> shapes = Shapes();
  for (auto _ : state) {
    Batch batch = MakeBatch(shapes);
    benchmark::DoNotOptimize(batch.points().data());
  }
  state.SetItemsProcessed(state.iterations() * kPoints);
}
BENCHMARK(BM_CreatePoints)->Unit(benchmark::kMillisecond);

void BM_RenderBatch(benchmark::State& state) {
  const Batch batch = MakeBatch(Shapes());
  std::size_t bytes = 0;
  for (auto _ : state) {
    std::string body;
    batch.RenderTo(body);
    bytes = body.size();
    benchmark::DoNotOptimize(body.data());
  }
  state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(batch.points().size()));
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(bytes));
}
BENCHMARK(BM_RenderBatch)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace vcharvest::influx
