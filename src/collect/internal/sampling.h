// Which interval the query specs of each object type ask for in a pass. Machines and hosts keep the realtime
// interval of their row; for every other type the vCenter is asked about one object of it: a type with
// realtime statistics is queried at its refresh rate, one without at the shortest enabled historical interval.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <span>
#include <string>
#include <vector>

#include "base/error.h"
#include "base/moref.h"
#include "config/config.h"
#include "vim/types.h"

namespace vcharvest::collect {

enum class Sampling : std::uint8_t {
  kRealtime,    // samples of the Interval window, reduced by their rollup; points at the pass's time
  kHistorical,  // samples of the HistoricalLookback window, the latest of each series at its own time
};

struct TypeSampling {
  Sampling sampling = Sampling::kRealtime;
  std::int32_t intervalId = 0;  // of the type's query specs
  bool operator==(const TypeSampling&) const = default;
};

// By object type, the types the pass queries alone.
using SamplingByType = std::map<std::string, TypeSampling, std::less<>>;

// The questions the choice may ask the vCenter.
struct SamplingQuestions {
  std::function<Result<vim::PerfProviderSummary>(const MoRef& entity)> provider_summary;
  std::function<Result<std::vector<vim::PerfInterval>>()> historical_intervals;
};

struct PassSampling {
  SamplingByType types;
  // Types with objects and counters that the vCenter keeps at no enabled interval: not queried.
  std::vector<std::string> without_interval;
};

// The types a metric group names with at least one counter, each once, in group order.
std::vector<std::string> QueriedTypes(const std::vector<config::MetricGroup>& MetricGroups);

// The sampling of every queried type that `mors` holds objects of. A type whose row sets an interval
// (vcenter/object_types.h) takes it, realtime, without a question. Each other type gets one provider summary
// of its first object in `mors`: currentSupported with a refresh rate above 0 makes it realtime at that rate;
// otherwise it is historical at the shortest enabled historical interval, those intervals asked once and
// only when some type needs them. A type without an enabled interval is named in `without_interval`. The
// first question that fails ends the choice with its error.
Result<PassSampling> ChooseSampling(std::span<const MoRef> mors, const std::vector<config::MetricGroup>& MetricGroups,
                                    const SamplingQuestions& ask);

}  // namespace vcharvest::collect
