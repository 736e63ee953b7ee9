/*
 * Chooses for each queried object type the interval its performance query uses, with few questions
 * to the vCenter. The first object of a type stands for the whole type. An interval set in the
 * type's row wins, then the refresh rate its provider reports, then the shortest enabled
 * historical period; a type for which none of them exists is listed apart.
 */
#include "collect/internal/sampling.h"

#include <algorithm>
#include <optional>

#include "collect/internal/historical.h"
#include "vcenter/object_types.h"

namespace vcharvest::collect {
namespace {

// The interval the row of `type` sets; 0 when the row leaves it to the pass, or there is no row.
std::int32_t RowInterval(std::string_view type) {
  const std::optional<std::size_t> row = vcenter::FindObjectType(type);
  return row ? vcenter::kObjectTypes[*row].interval : 0;
}

// The first object of each type of `types` in `mors`, in the order of `types`; types without one are left out.
std::vector<MoRef> FirstObjects(std::span<const MoRef> mors, const std::vector<std::string>& types) {
  // One slot per type keeps the order of `types`, whatever the order of the objects. For types A,
  // B and objects B1, A1, B2, B1 fills slot 1 and A1 slot 0; both are then found, so B2 is not
  // examined and the result is A1, B1.
  std::vector<std::optional<MoRef>> first(types.size());
  std::size_t found = 0;
  for (const MoRef& ref : mors) {
    if (found == types.size()) break;
    const auto type = std::find(types.begin(), types.end(), ref.type);
    if (type == types.end()) continue;
    std::optional<MoRef>& slot = first[static_cast<std::size_t>(type - types.begin())];
    if (!slot) {
      slot = ref;
      ++found;
    }
  }
  std::vector<MoRef> objects;
  for (std::optional<MoRef>& ref : first) {
    if (ref) objects.push_back(std::move(*ref));
  }
  return objects;
}

}  // namespace

std::vector<std::string> QueriedTypes(const std::vector<config::MetricGroup>& MetricGroups) {
  std::vector<std::string> types;
  for (const config::MetricGroup& group : MetricGroups) {
    // A group without metrics does not rule its type out: a later group of the same type that has
    // some still adds it.
    if (group.Metrics.empty() || std::find(types.begin(), types.end(), group.ObjectType) != types.end()) continue;
    types.push_back(group.ObjectType);
  }
  return types;
}

Result<PassSampling> ChooseSampling(std::span<const MoRef> mors, const std::vector<config::MetricGroup>& MetricGroups,
                                    const SamplingQuestions& ask) {
  PassSampling chosen;
  // The outer optional tells whether the question was asked, the inner one whether a period was
  // found, so an answer of "none" is remembered as well.
  std::optional<std::optional<std::int32_t>> historical;  // asked once: the shortest enabled period, if any
  for (const MoRef& first : FirstObjects(mors, QueriedTypes(MetricGroups))) {
    if (const std::int32_t interval = RowInterval(first.type); interval > 0) {
      chosen.types.emplace(first.type, TypeSampling{Sampling::kRealtime, interval});
      continue;
    }
    Result<vim::PerfProviderSummary> summary = ask.provider_summary(first);
    // One failed question ends the choice for all types, and what was chosen so far is dropped.
    if (!summary.ok()) return summary.error();
    // Real-time support with a refresh rate of 0 or less gives no usable interval, so such a type
    // goes on to the historical periods.
    if (summary->currentSupported && summary->refreshRate > 0) {
      chosen.types.emplace(first.type, TypeSampling{Sampling::kRealtime, summary->refreshRate});
      continue;
    }
    if (!historical) {
      Result<std::vector<vim::PerfInterval>> intervals = ask.historical_intervals();
      if (!intervals.ok()) return intervals.error();
      historical = ShortestEnabledPeriod(*intervals);
    }
    // This tests the inner optional; the outer one is set by now, either just above or for an
    // earlier type.
    if (*historical) {
      chosen.types.emplace(first.type, TypeSampling{Sampling::kHistorical, **historical});
    } else {
      chosen.without_interval.push_back(first.type);
    }
  }
  return chosen;
}

}  // namespace vcharvest::collect
