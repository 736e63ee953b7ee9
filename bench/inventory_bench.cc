// Decoding the inventory retrievals of one pass at realistic shapes (inventory_shapes.h): the summaries
// of virtual machines and hosts, the names, the resource pools and the clusters. Bytes are answer bytes;
// items are the records decoded.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <functional>
#include <map>
#include <string>

#include "inventory_shapes.h"
#include "vim/inventory_decode.h"

namespace vcharvest::bench {
namespace {

struct Answers {
  Inventory inventory;
  std::string vm_summaries;
  std::string host_summaries;
  std::string names;
  std::string pools;
  std::string clusters;
};

const Answers& AnswersOf(int vms) {
  static std::map<int, Answers> cache;
  auto found = cache.find(vms);
  if (found != cache.end()) return found->second;
  Answers a;
  a.inventory = MakeInventory(vms);
  a.vm_summaries = VmSummaryAnswer(a.inventory);
  a.host_summaries = HostSummaryAnswer(a.inventory);
  a.names = NamesAnswer(a.inventory);
  a.pools = ResourcePoolAnswer(a.inventory);
  a.clusters = ClusterAnswer(a.inventory);
  return cache.emplace(vms, std::move(a)).first->second;
}

// Decodes `body` with `decode` and checks the record count.
template <typename Decode>
void Run(benchmark::State& state, const std::string& body, std::size_t records, Decode decode) {
  for (auto _ : state) {
    auto decoded = decode(body);
    if (!decoded.ok() || decoded->size() != records) {
      state.SkipWithError("answer not decoded as generated");
      return;
    }
    benchmark::DoNotOptimize(decoded->data());
  }
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(body.size()));
  state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(records));
  state.counters["answer_bytes"] = static_cast<double>(body.size());
}

int Size(const benchmark::State& state) { return static_cast<int>(state.range(0)); }

void BM_DecodeVmSummaries(benchmark::State& state) {
  const Answers& a = AnswersOf(Size(state));
  Run(state, a.vm_summaries, a.inventory.vms,
      [](std::string_view body) { return vim::internal::DecodeVmSummaries(body); });
}
BENCHMARK(BM_DecodeVmSummaries)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond);

void BM_DecodeHostSummaries(benchmark::State& state) {
  const Answers& a = AnswersOf(Size(state));
  Run(state, a.host_summaries, a.inventory.hosts,
      [](std::string_view body) { return vim::internal::DecodeHostSummaries(body); });
}
BENCHMARK(BM_DecodeHostSummaries)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond);

void BM_DecodeNames(benchmark::State& state) {
  const Answers& a = AnswersOf(Size(state));
  Run(state, a.names, a.inventory.vms + a.inventory.hosts,
      [](std::string_view body) { return vim::internal::DecodeNames(body); });
}
BENCHMARK(BM_DecodeNames)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond);

void BM_DecodeResourcePools(benchmark::State& state) {
  const Answers& a = AnswersOf(Size(state));
  Run(state, a.pools, a.inventory.pool_vms.size(),
      [](std::string_view body) { return vim::internal::DecodeResourcePools(body); });
}
BENCHMARK(BM_DecodeResourcePools)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond);

void BM_DecodeClusters(benchmark::State& state) {
  const Answers& a = AnswersOf(Size(state));
  Run(state, a.clusters, a.inventory.clusters,
      [](std::string_view body) { return vim::internal::DecodeClusters(body); });
}
BENCHMARK(BM_DecodeClusters)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace vcharvest::bench
