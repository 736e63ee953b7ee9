// The QueryPerf path of one pass at realistic shapes (inventory_shapes.h): decoding the answer, reducing
// and assembling its points, adding them to the batch, and building the request. Bytes are answer (or
// request) bytes; items are series, or entities for the request.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "collect/internal/assemble.h"
#include "collect/internal/perf_query.h"
#include "influx/point.h"
#include "inventory_shapes.h"
#include "vim/perf_answer.h"
#include "vim/perf_request.h"
#include "vim/internal/soap.h"

namespace vcharvest::bench {
namespace {

constexpr std::int64_t kNow = 1797798659000000000;  // 2026-12-20T20:30:59Z

struct Case {
  Inventory inventory;
  std::string answer;
  vcenter::Inventory collector;
  collect::MetricToName names;
};

const Case& CaseOf(int vms) {
  static std::map<int, Case> cases;
  auto found = cases.find(vms);
  if (found != cases.end()) return found->second;
  Case c;
  c.inventory = MakeInventory(vms);
  c.answer = QueryPerfAnswer(c.inventory);
  c.collector = CollectorInventory(c.inventory);
  c.names = collect::BuildMetricToName(MetricGroups());
  return cases.emplace(vms, std::move(c)).first->second;
}

void Report(benchmark::State& state, const Case& c) {
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(c.answer.size()));
  state.SetItemsProcessed(state.iterations() * SeriesCount(c.inventory));
  state.counters["answer_bytes"] = static_cast<double>(c.answer.size());
  state.counters["series"] = static_cast<double>(SeriesCount(c.inventory));
}

void BM_QueryPerfDecode(benchmark::State& state) {
  const Case& c = CaseOf(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    Result<vim::PerfAnswer> answer = vim::DecodeQueryPerf(c.answer);
    if (!answer.ok() || answer->series.size() != static_cast<std::size_t>(SeriesCount(c.inventory))) {
      state.SkipWithError("answer not decoded as generated");
      return;
    }
    benchmark::DoNotOptimize(answer->samples.data());
  }
  Report(state, c);
}
BENCHMARK(BM_QueryPerfDecode)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond);

// Decoding, the reduction of every series and the assembly of every point (tag and field maps), without
// the line protocol.
void BM_QueryPerfDecodeReduceAssemble(benchmark::State& state) {
  const Case& c = CaseOf(static_cast<int>(state.range(0)));
  std::int64_t points = 0;
  const collect::PointSink count = [&points](const influx::PointParts&) { ++points; };
  for (auto _ : state) {
    points = 0;
    Result<vim::PerfAnswer> answer = vim::DecodeQueryPerf(c.answer);
    if (!answer.ok()) {
      state.SkipWithError("answer not decoded");
      return;
    }
    collect::Assembler assembler(c.names, c.collector, kDomain, kVcHostname, [] { return kNow; });
    for (const vim::PerfEntityMetric& entity : answer->entities) assembler.Entity(*answer, entity, count);
    if (points != PointCount(c.inventory)) {
      state.SkipWithError("unexpected number of points");
      return;
    }
  }
  Report(state, c);
  state.counters["points"] = static_cast<double>(points);
}
BENCHMARK(BM_QueryPerfDecodeReduceAssemble)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond);
// A fixed iteration count for bench/callgrind.
BENCHMARK(BM_QueryPerfDecodeReduceAssemble)->Arg(1000)->Arg(10000)->Iterations(3)->Unit(benchmark::kMillisecond);

// The same up to the lines of validated points, as one call's answer; `held_bytes` is the room the call's
// lines take while held.
void BM_QueryPerfToBatch(benchmark::State& state) {
  const Case& c = CaseOf(static_cast<int>(state.range(0)));
  const collect::Queries queries = collect::BuildQueries(c.collector.mors, MetricGroups(), {});
  const influx::LineRenderer renderer("s");
  std::size_t points = 0;
  std::size_t held_bytes = 0;
  for (auto _ : state) {
    Result<vim::PerfAnswer> answer = vim::DecodeQueryPerf(c.answer);
    if (!answer.ok()) {
      state.SkipWithError("answer not decoded");
      return;
    }
    collect::Assembler assembler(c.names, c.collector, kDomain, kVcHostname, [] { return kNow; });
    collect::CallPoints call = collect::AssembleCall(assembler, *answer, queries.specs, renderer);
    points = call.size();
    held_bytes = call.lines.held_bytes();
  }
  Report(state, c);
  state.counters["points"] = static_cast<double>(points);
  state.counters["held_bytes"] = static_cast<double>(held_bytes);
}
BENCHMARK(BM_QueryPerfToBatch)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond);
// A fixed iteration count for callgrind.
BENCHMARK(BM_QueryPerfToBatch)->Arg(10000)->Iterations(3)->Unit(benchmark::kMillisecond);

// The query specs and the request document for every machine and host.
void BM_QueryPerfRequest(benchmark::State& state) {
  const Inventory inv = MakeInventory(static_cast<int>(state.range(0)));
  const vcenter::Inventory collector = CollectorInventory(inv);
  const std::vector<config::MetricGroup> groups = MetricGroups();
  const collect::Window window{kNow - 61000000000, kNow - 1000000000};
  const MoRef perf_manager{"PerformanceManager", "PerfMgr"};
  std::size_t bytes = 0;
  for (auto _ : state) {
    collect::Queries queries = collect::BuildQueries(collector.mors, groups, window);
    Result<std::string> request = vim::BuildQueryPerf(perf_manager, queries.specs);
    if (!request.ok()) {
      state.SkipWithError("request not built");
      return;
    }
    const std::string document = vim::Envelope(*request);
    bytes = document.size();
    benchmark::DoNotOptimize(document.data());
  }
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(bytes));
  state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(collector.mors.size()));
  state.counters["request_bytes"] = static_cast<double>(bytes);
  state.counters["entities"] = static_cast<double>(collector.mors.size());
}
BENCHMARK(BM_QueryPerfRequest)->Arg(10000)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace vcharvest::bench
