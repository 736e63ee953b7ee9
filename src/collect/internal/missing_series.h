// Which configured counters of an object type gave no series in any answer of the pass: for the debug line
// that tells an administrator whose statistics level is too low which counters the vCenter does not keep.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_set>

#include "config/config.h"
#include "vim/perf_answer.h"

namespace vcharvest::collect {

class SeriesSeen {
 public:
  // Notes the counters of every series of `entity`.
  void Add(const vim::PerfAnswer& answer, const vim::PerfEntityMetric& entity);
  // Notes the counters `other` noted.
  void Merge(const SeriesSeen& other) { counters_.insert(other.counters_.begin(), other.counters_.end()); }
  bool Has(std::int32_t counterId) const { return counters_.contains(counterId); }

 private:
  std::unordered_set<std::int32_t> counters_;
};

// "Counters of <type> without series: <metric>, ..." naming each of `metrics` (a type's resolved group)
// whose key no series carried, in the group's order and each once; nullopt when every one gave a series.
std::optional<std::string> MissingSeriesLine(std::string_view type, std::span<const config::MetricDef> metrics,
                                             const SeriesSeen& seen);

}  // namespace vcharvest::collect
