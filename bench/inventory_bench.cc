// Decoding the inventory retrievals of one pass at realistic shapes (inventory_shapes.h): the summaries
// of virtual machines and hosts, the names, the resource pools and the clusters. Bytes are answer bytes;
// items are the records decoded; heap_per_byte is the decoder's peak heap (the most it held at once beyond
// what was held before) per answer byte. Each case also runs a fixed 3 iterations, for bench/callgrind.
#include <benchmark/benchmark.h>
#include <malloc.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <map>
#include <new>
#include <string>

#include "inventory_shapes.h"
#include "vim/internal/object_rules.h"

// Every allocation of this program counted, so that a case can read its peak heap.
namespace heap {

// Usable bytes of the blocks not yet freed. Atomic, as any thread of the program may allocate.
std::atomic<std::size_t> live{0};
// The highest value of `live` since Run last reset it. Allocate only raises it; Free leaves it
// alone.
std::atomic<std::size_t> peak{0};

// Serves both forms of operator new below. It counts the size malloc really set aside, not the
// size asked for, because Free can find only the former again.
void* Allocate(std::size_t size) {
  // operator new must return a usable pointer even for zero bytes, while malloc(0) may return
  // null, so one byte is asked for instead.
  void* p = std::malloc(size == 0 ? 1 : size);
  if (p == nullptr) throw std::bad_alloc();
  // fetch_add returns the old total, so the block is added again: with 100 bytes live and a block
  // of 24, it returns 100 and `now` is 124.
  const std::size_t now = live.fetch_add(malloc_usable_size(p)) + malloc_usable_size(p);
  std::size_t seen = peak.load();
  // A failed exchange loads the current peak into `seen`, so the loop ends either when this thread
  // has stored its total or when another has stored one at least as high.
  while (now > seen && !peak.compare_exchange_weak(seen, now)) {
  }
  return p;
}

void Free(void* p) {
  if (p == nullptr) return;
  // The size must be read before the block is freed; afterwards the pointer may no longer be
  // queried.
  live.fetch_sub(malloc_usable_size(p));
  std::free(p);
}

}  // namespace heap

// These replace the global operators for the whole program, library code included. New and delete
// must be replaced together, since Free expects blocks that came from malloc and were counted. The
// sized forms ignore their size and let Free ask the allocator.
void* operator new(std::size_t size) { return heap::Allocate(size); }
void* operator new[](std::size_t size) { return heap::Allocate(size); }
void operator delete(void* p) noexcept { heap::Free(p); }
void operator delete[](void* p) noexcept { heap::Free(p); }
void operator delete(void* p, std::size_t) noexcept { heap::Free(p); }
void operator delete[](void* p, std::size_t) noexcept { heap::Free(p); }

namespace vcharvest::bench {
namespace {

// One generated inventory with the bodies made from it. The inventory stays beside them because
// its counts are the record counts Run checks.
struct Answers {
  Inventory inventory;
  std::string vm_summaries;
  std::string vm_labels;
  std::string host_summaries;
  std::string names;
  std::string pools;
  std::string clusters;
};

// Builds the bodies once per size and keeps them for the whole run, so the repeated cases of a
// size share them. A std::map does not move its elements on insertion, so references returned
// earlier stay valid. The map has no lock: calls must not overlap.
const Answers& AnswersOf(int vms) {
  static std::map<int, Answers> cache;
  auto found = cache.find(vms);
  if (found != cache.end()) return found->second;
  Answers a;
  a.inventory = MakeInventory(vms);
  a.vm_summaries = VmSummaryAnswer(a.inventory);
  a.vm_labels = VmLabelAnswer(a.inventory);
  a.host_summaries = HostSummaryAnswer(a.inventory);
  a.names = NamesAnswer(a.inventory);
  a.pools = ResourcePoolAnswer(a.inventory);
  a.clusters = ClusterAnswer(a.inventory);
  return cache.emplace(vms, std::move(a)).first->second;
}

// Decodes `body` with `decode` and checks the record count.
template <typename Decode>
void Run(benchmark::State& state, const std::string& body, std::size_t records, Decode decode) {
  std::size_t heap_peak = 0;
  for (auto _ : state) {
    // The cached answers and everything else already held form the baseline. Setting the peak to
    // it makes the difference below the decoder's own share.
    const std::size_t before = heap::live.load();
    heap::peak.store(before);
    auto decoded = decode(body);
    // Taken before the result is used or freed. The peak starts at `before` and only rises, so the
    // subtraction cannot wrap below zero. The largest of all iterations is kept.
    heap_peak = std::max(heap_peak, heap::peak.load() - before);
    // Decoding without an error is not enough: a decoder that skipped records would look fast, so
    // the count must match too.
    if (!decoded.ok() || decoded->size() != records) {
      state.SkipWithError("answer not decoded as generated");
      return;
    }
    benchmark::DoNotOptimize(decoded->data());
  }
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(body.size()));
  state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(records));
  state.counters["answer_bytes"] = static_cast<double>(body.size());
  // A decoder that holds 50 MB at its peak for an answer of 100 MB shows 0.5.
  state.counters["heap_per_byte"] = static_cast<double>(heap_peak) / static_cast<double>(body.size());
}

// The number of machines, as given to Arg() at registration.
int Size(const benchmark::State& state) { return static_cast<int>(state.range(0)); }

void BM_DecodeVmSummaries(benchmark::State& state) {
  const Answers& a = AnswersOf(Size(state));
  Run(state, a.vm_summaries, a.inventory.vms,
      [](std::string_view body) { return vim::internal::DecodeObjects(body, vim::kVirtualMachineRules); });
}
BENCHMARK(BM_DecodeVmSummaries)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DecodeVmSummaries)->Arg(1000)->Arg(10000)->Iterations(3)->Unit(benchmark::kMillisecond);

// The machines' paths of the tag sources "folder" and "attribute:...".
void BM_DecodeVmLabels(benchmark::State& state) {
  const Answers& a = AnswersOf(Size(state));
  Run(state, a.vm_labels, a.inventory.vms,
      [](std::string_view body) { return vim::internal::DecodeObjects(body, vim::kVirtualMachineRules); });
}
BENCHMARK(BM_DecodeVmLabels)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DecodeVmLabels)->Arg(1000)->Arg(10000)->Iterations(3)->Unit(benchmark::kMillisecond);

void BM_DecodeHostSummaries(benchmark::State& state) {
  const Answers& a = AnswersOf(Size(state));
  // Hosts, not machines, are the records here: HostsFor gives 20 for 1,000 machines and 500 for
  // 10,000.
  Run(state, a.host_summaries, a.inventory.hosts,
      [](std::string_view body) { return vim::internal::DecodeObjects(body, vim::kHostSystemRules); });
}
BENCHMARK(BM_DecodeHostSummaries)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DecodeHostSummaries)->Arg(1000)->Arg(10000)->Iterations(3)->Unit(benchmark::kMillisecond);

void BM_DecodeNames(benchmark::State& state) {
  const Answers& a = AnswersOf(Size(state));
  // The names answer lists both kinds, so 10,000 machines make 10,500 records.
  Run(state, a.names, a.inventory.vms + a.inventory.hosts,
      [](std::string_view body) { return vim::internal::DecodeNames(body); });
}
BENCHMARK(BM_DecodeNames)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DecodeNames)->Arg(1000)->Arg(10000)->Iterations(3)->Unit(benchmark::kMillisecond);

void BM_DecodeResourcePools(benchmark::State& state) {
  const Answers& a = AnswersOf(Size(state));
  // One record per pool and three pools per cluster: 6 pools for 1,000 machines, 150 for 10,000.
  Run(state, a.pools, a.inventory.pool_vms.size(),
      [](std::string_view body) { return vim::internal::DecodeObjects(body, vim::kResourcePoolRules); });
}
BENCHMARK(BM_DecodeResourcePools)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DecodeResourcePools)->Arg(1000)->Arg(10000)->Iterations(3)->Unit(benchmark::kMillisecond);

void BM_DecodeClusters(benchmark::State& state) {
  const Answers& a = AnswersOf(Size(state));
  // Only 2 or 50 records, but each carries an entry per machine of its cluster, so the body still
  // grows with the machine count.
  Run(state, a.clusters, a.inventory.clusters,
      [](std::string_view body) { return vim::internal::DecodeObjects(body, vim::kClusterRules); });
}
BENCHMARK(BM_DecodeClusters)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DecodeClusters)->Arg(1000)->Arg(10000)->Iterations(3)->Unit(benchmark::kMillisecond);

// A names answer of 100 MB, nearly all of it empty elements beside the one name.
void BM_DecodeNamesOfEmptyElements(benchmark::State& state) {
  // Static, so the 100 MB are generated once even if the library calls the function repeatedly to
  // settle the iteration count.
  static const std::string body = [] {
    constexpr std::size_t kSize = 100'000'000;
    std::string contents = "<returnval><obj type=\"VirtualMachine\">vm-1</obj>";
    // The loop stops within three bytes of kSize and the closing text is under 400 bytes, so the
    // string never has to grow and copy itself.
    contents.reserve(kSize + 400);
    while (contents.size() < kSize) contents += "<e/>";
    contents += "<propSet><name>name</name><val xsi:type=\"xsd:string\">web</val></propSet></returnval>";
    return Envelope("RetrievePropertiesResponse", contents);
  }();
  // Exactly one record is expected, however many empty elements precede its name.
  Run(state, body, 1, [](std::string_view answer) { return vim::internal::DecodeNames(answer); });
}
BENCHMARK(BM_DecodeNamesOfEmptyElements)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace vcharvest::bench
