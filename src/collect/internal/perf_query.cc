/*
 * Turns object references and configured metric groups into query specs over one time window, and
 * counts the elements of such specs for planning. BuildQueries and SpecElements take metric ids
 * and intervals from the same two helpers, so the counts fit the specs only when both get the same
 * references, groups and sampling. Each works out the metric ids once per object type and reuses
 * them for further objects of that type.
 */
#include "collect/internal/perf_query.h"

#include <optional>

#include <fmt/format.h>

#include "vcenter/object_types.h"

namespace vcharvest::collect {

MetricToName BuildMetricToName(const std::vector<config::MetricGroup>& MetricGroups) {
  MetricToName metricToName;
  for (const config::MetricGroup& group : MetricGroups) {
    for (const config::MetricDef& definition : group.Metrics) {
      metricToName.insert_or_assign(definition.Key, definition.Metric);
    }
  }
  return metricToName;
}

namespace {

// The metric ids of an object of `type`: one per definition of every group whose ObjectType equals the
// type exactly, groups and definitions in list order (a counter in two groups is asked for twice).
std::vector<vim::PerfMetricId> MetricIdsFor(const std::vector<config::MetricGroup>& MetricGroups,
                                            std::string_view type) {
  std::vector<vim::PerfMetricId> ids;
  for (const config::MetricGroup& group : MetricGroups) {
    if (group.ObjectType != type) continue;
    for (const config::MetricDef& definition : group.Metrics) {
      ids.push_back({definition.Key, definition.Instances});
    }
  }
  return ids;
}

// The interval the pass chose for `type`, else its row's (object_types.h); the query spec's own for a type
// without either.
std::int32_t IntervalOf(std::string_view type, const SamplingByType& sampling) {
  if (const auto chosen = sampling.find(type); chosen != sampling.end()) return chosen->second.intervalId;
  const std::optional<std::size_t> row = vcenter::FindObjectType(type);
  // A row that is found decides even when its interval is 0; the default of the query spec applies
  // only when there is no row.
  return row ? vcenter::kObjectTypes[*row].interval : vim::PerfQuerySpec{}.intervalId;
}

}  // namespace

Result<Window> SamplingWindow(std::int64_t now_nanos, std::int64_t Interval) {
  constexpr std::int64_t kSecond = 1000000000;
  Window window;
  std::int64_t span = 0;
  // The builtins store the result and return true on overflow, and || runs them left to right, so
  // the start is taken from an end already computed. With the clock at 100 s and an Interval of
  // 20, the end is 99 s and the start 79 s.
  if (__builtin_sub_overflow(now_nanos, kSecond, &window.endTime) || __builtin_mul_overflow(Interval, kSecond, &span) ||
      __builtin_sub_overflow(window.endTime, span, &window.startTime)) {
    return Error(ErrorKind::kInvalid,
                 fmt::format("Interval {} seconds reaches outside the range of the clock", Interval));
  }
  return window;
}

Queries BuildQueries(std::span<const MoRef> mors, const std::vector<config::MetricGroup>& MetricGroups,
                     const Window& window, const SamplingByType& sampling) {
  Queries queries;
  queries.specs.reserve(mors.size());
  for (const MoRef& mor : mors) {
    // A type without a matching group is stored too, with an empty list, so it is not searched for
    // again.
    auto ids = queries.ids_by_type.find(mor.type);
    if (ids == queries.ids_by_type.end()) {
      ids = queries.ids_by_type.emplace(mor.type, MetricIdsFor(MetricGroups, mor.type)).first;
    }
    // The spec views the list inside the map instead of copying it. Map elements stay where they
    // are when others are inserted, so the views of earlier specs remain valid as new types
    // arrive.
    queries.specs.push_back({mor, window.startTime, window.endTime, ids->second, IntervalOf(mor.type, sampling)});
  }
  return queries;
}

std::vector<std::size_t> SpecElements(std::span<const MoRef> mors, const std::vector<config::MetricGroup>& MetricGroups,
                                      const SamplingByType& sampling) {
  std::map<std::string, std::size_t, std::less<>> elements_by_type;
  std::vector<std::size_t> elements;
  elements.reserve(mors.size());
  for (const MoRef& mor : mors) {
    auto found = elements_by_type.find(mor.type);
    if (found == elements_by_type.end()) {
      const std::vector<vim::PerfMetricId> ids = MetricIdsFor(MetricGroups, mor.type);
      // The first object of a type is measured and its count stands for all others of that type,
      // with 0 for both times. This holds only as long as the element count depends on neither the
      // object nor the window. Three references of types A, B, A are measured twice and give three
      // entries.
      const std::size_t spec_elements = vim::QuerySpecElements({mor, 0, 0, ids, IntervalOf(mor.type, sampling)});
      found = elements_by_type.emplace(mor.type, spec_elements).first;
    }
    elements.push_back(found->second);
  }
  return elements;
}

}  // namespace vcharvest::collect
