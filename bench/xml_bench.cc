// The cost of attributes: one element of an answer with N attributes (half of them namespace declarations,
// half typed attributes through them), read by the QueryPerf and the names decoders. Items are
// attributes; a cost linear in their number keeps items per second flat from 10,000 to 100,000 (a check
// of each attribute against every earlier one took 20 s at 100,000).
#include <benchmark/benchmark.h>

#include <cstdint>
#include <string>

#include "vim/internal/object_rules.h"
#include "vim/perf_answer.h"

namespace vcharvest::bench {
namespace {

constexpr std::string_view kEnvelopeStart =
    "<soapenv:Envelope xmlns:soapenv=\"http://schemas.xmlsoap.org/soap/envelope/\" "
    "xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\"><soapenv:Body>";
constexpr std::string_view kEnvelopeEnd = "</soapenv:Body></soapenv:Envelope>";

// " xmlns:p0="urn:p0" p0:type="t" ..." for `count` attributes.
std::string Attributes(std::int64_t count) {
  std::string out;
  for (std::int64_t i = 0; i < count / 2; ++i) {
    const std::string n = std::to_string(i);
    out += " xmlns:p" + n + "=\"urn:p" + n + "\" p" + n + ":type=\"t\"";
  }
  return out;
}

std::string QueryPerfAnswer(std::int64_t count) {
  return std::string(kEnvelopeStart) + "<QueryPerfResponse xmlns=\"urn:vim25\"><returnval" + Attributes(count) +
         "><entity type=\"VirtualMachine\">vm-1</entity></returnval></QueryPerfResponse>" +
         std::string(kEnvelopeEnd);
}

std::string NamesAnswer(std::int64_t count) {
  return std::string(kEnvelopeStart) + "<RetrievePropertiesResponse xmlns=\"urn:vim25\"><returnval>" +
         "<obj type=\"VirtualMachine\">vm-1</obj><propSet><name>name</name><val" + Attributes(count) +
         " xsi:type=\"xsd:string\" xmlns:xsd=\"http://www.w3.org/2001/XMLSchema\">web</val></propSet></returnval>"
         "</RetrievePropertiesResponse>" +
         std::string(kEnvelopeEnd);
}

void BM_QueryPerfManyAttributes(benchmark::State& state) {
  const std::string body = QueryPerfAnswer(state.range(0));
  for (auto _ : state) {
    Result<vim::PerfAnswer> decoded = vim::DecodeQueryPerf(body);
    if (!decoded.ok() || decoded->entities.size() != 1) {
      state.SkipWithError("answer not decoded as generated");
      return;
    }
    benchmark::DoNotOptimize(decoded->entities.data());
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_QueryPerfManyAttributes)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);

void BM_NamesManyAttributes(benchmark::State& state) {
  const std::string body = NamesAnswer(state.range(0));
  for (auto _ : state) {
    Result<std::vector<vim::ObjectName>> decoded = vim::internal::DecodeNames(body);
    if (!decoded.ok() || decoded->size() != 1 || (*decoded)[0].name != "web") {
      state.SkipWithError("answer not decoded as generated");
      return;
    }
    benchmark::DoNotOptimize(decoded->data());
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_NamesManyAttributes)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace vcharvest::bench
