/*
 * Gathers the counter ids that the series of the answers carried and then names the configured
 * metrics whose key is not among them, so MissingSeriesLine gives a true picture only after every
 * Add and Merge.
 */
#include "collect/internal/missing_series.h"

#include <algorithm>
#include <vector>

namespace vcharvest::collect {

void SeriesSeen::Add(const vim::PerfAnswer& answer, const vim::PerfEntityMetric& entity) {
  for (const vim::PerfSeries& series : answer.SeriesOf(entity)) counters_.insert(series.counterId);
}

std::optional<std::string> MissingSeriesLine(std::string_view type, std::span<const config::MetricDef> metrics,
                                             const SeriesSeen& seen) {
  std::vector<std::string_view> missing;
  for (const config::MetricDef& metric : metrics) {
    // Several definitions may share one name under different keys; a name is listed once, and it
    // is listed as soon as one of its keys was not seen.
    if (seen.Has(metric.Key) || std::find(missing.begin(), missing.end(), metric.Metric) != missing.end()) continue;
    missing.push_back(metric.Metric);
  }
  if (missing.empty()) return std::nullopt;
  std::string line = "Counters of " + std::string(type) + " without series:";
  const char* separator = " ";
  for (std::string_view name : missing) {
    line.append(separator).append(name);
    separator = ", ";
  }
  return line;
}

}  // namespace vcharvest::collect
