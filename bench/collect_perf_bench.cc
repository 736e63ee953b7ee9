// Decoding of a QueryPerf answer and the assembly of its points, at the size of a 10,000-VM inventory.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "collect/internal/assemble.h"
#include "collect/internal/perf_query.h"
#include "influx/point.h"
#include "vim/perf_answer.h"

namespace vcharvest::collect {
namespace {

// Multiplied out, an answer holds 10,000 * 18 = 180,000 series and 540,000 sample values. Names(),
// Answer() and Machines() all read these constants, so counters, entities and inventory stay in
// step when one of them changes.
constexpr int kVms = 10000;
constexpr int kSeriesPerVm = 18;
constexpr int kSamples = 3;

// Keys run from 0 to 17, the same numbers Answer() writes as counterId, so each series of the
// answer has a name here. Key 7 becomes "net.counter7.average", since 7 % 6 is 1.
MetricToName Names() {
  MetricToName names;
  const char* groups[] = {"cpu", "net", "disk", "mem", "datastore", "virtualDisk"};
  for (int i = 0; i < kSeriesPerVm; ++i)
    names[i] = std::string(groups[i % 6]) + ".counter" + std::to_string(i) + ".average";
  return names;
}

// Answer of the size a vCenter gives for kVms machines, with a third of the series per instance.
std::string Answer() {
  std::string doc =
      R"(<?xml version="1.0" encoding="UTF-8"?><soapenv:Envelope xmlns:soapenv="http://schemas.xmlsoap.org/soap/envelope/" xmlns:xsi="http://www.w3.org/2001/XMLSchema-instance"><soapenv:Body><QueryPerfResponse xmlns="urn:vim25">)";
  for (int vm = 0; vm < kVms; ++vm) {
    doc += R"(<returnval xsi:type="PerfEntityMetric"><entity type="VirtualMachine">vm-)" + std::to_string(vm) +
           "</entity>";
    for (int s = 0; s < kSamples; ++s) {
      doc += "<sampleInfo><timestamp>2026-12-20T11:59:" + std::to_string(20 * s) +
             "Z</timestamp><interval>20</interval></sampleInfo>";
    }
    for (int series = 0; series < kSeriesPerVm; ++series) {
      // Series 0, 3, 6, 9, 12 and 15 carry an instance; the other twelve get an empty instance
      // element.
      doc += R"(<value xsi:type="PerfMetricIntSeries"><id><counterId>)" + std::to_string(series) +
             "</counterId><instance>" + (series % 3 == 0 ? "naa.600A0B80" + std::to_string(series) : std::string()) +
             "</instance></id>";
      // The values follow from the indexes alone, so each run decodes the same text: machine 1,
      // series 2, sample 0 gives 7 + 26 + 0 = 33. The modulo keeps them between 0 and 4999.
      for (int s = 0; s < kSamples; ++s)
        doc += "<value>" + std::to_string((vm * 7 + series * 13 + s) % 5000) + "</value>";
      doc += "</value>";
    }
    doc += "</returnval>";
  }
  doc += "</QueryPerfResponse></soapenv:Body></soapenv:Envelope>";
  return doc;
}

// The names and summaries of the kVms machines of the answer.
vcenter::Inventory Machines() {
  vcenter::Inventory inventory;
  for (int vm = 0; vm < kVms; ++vm) {
    // Type and id repeat the entity element Answer() writes for the same index, so the two sides
    // refer to the same objects.
    MoRef ref{"VirtualMachine", "vm-" + std::to_string(vm)};
    inventory.mors.push_back(ref);
    inventory.objects[ref] = {.name = "Server" + std::to_string(vm) + ".corp",
                              .tags = {{"datastore", "ds01"}, {"esx", "esx01"}, {"cluster", "C1"}, {"respool", "Pool"}},
                              .fields = {}};
  }
  return inventory;
}

// Call this after the timing loop, when iterations() has its final value; the rate is then the
// answer's size times the passes made.
void CountAnswerBytes(benchmark::State& state, const std::string& doc) {
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(doc.size()));
  state.counters["answer_bytes"] = static_cast<double>(doc.size());
}

void BM_DecodeQueryPerf(benchmark::State& state) {
  // Built ahead of the loop, because the library times only the loop.
  const std::string doc = Answer();
  for (auto _ : state) {
    Result<vim::PerfAnswer> answer = vim::DecodeQueryPerf(doc);
    benchmark::DoNotOptimize(answer);
  }
  CountAnswerBytes(state, doc);
}
BENCHMARK(BM_DecodeQueryPerf)->Unit(benchmark::kMillisecond);

void BM_DecodeAndAssemble(benchmark::State& state) {
  const std::string doc = Answer();
  const MetricToName names = Names();
  const vcenter::Inventory inventory = Machines();
  std::size_t fields = 0;
  // The sink sums field counts into a local, which gives the assembled points a visible use. The
  // sum runs on across iterations and is not reported.
  const PointSink count = [&fields](const influx::PointParts& point) { fields += point.fields.size(); };
  for (auto _ : state) {
    Result<vim::PerfAnswer> answer = vim::DecodeQueryPerf(doc);
    // A new assembler for each pass, so its construction is part of the time and no state carries
    // over from the previous pass.
    Assembler assembler(names, inventory, ".corp", "VC1.corp");
    for (const vim::PerfEntityMetric& entity : answer->entities) assembler.Entity(*answer, entity, count);
    benchmark::DoNotOptimize(fields);
  }
  CountAnswerBytes(state, doc);
}
BENCHMARK(BM_DecodeAndAssemble)->Unit(benchmark::kMillisecond);

// The whole path from answer text to line-protocol points, as one call's answer.
void BM_DecodeAndAssembleCall(benchmark::State& state) {
  const std::string doc = Answer();
  const MetricToName names = Names();
  const vcenter::Inventory inventory = Machines();
  // The specs depend only on the inventory, so they are built once, outside the timing.
  const Queries queries = BuildQueries(inventory.mors, {}, {});
  const influx::LineRenderer renderer("s");
  for (auto _ : state) {
    Result<vim::PerfAnswer> answer = vim::DecodeQueryPerf(doc);
    Assembler assembler(names, inventory, ".corp", "VC1.corp");
    CallPoints call = AssembleCall(assembler, *answer, queries.specs, renderer);
    benchmark::DoNotOptimize(call.lines.held_bytes());
  }
  CountAnswerBytes(state, doc);
}
BENCHMARK(BM_DecodeAndAssembleCall)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace vcharvest::collect
