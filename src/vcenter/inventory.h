// Inventory discovery, object summaries and names: what the collection pass of one vCenter knows about its
// virtual machines and hosts before the performance query.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <unordered_map>
#include <vector>

#include "base/moref.h"

namespace vcharvest::vcenter {

using TextMap = std::map<std::string, std::string, std::less<>>;
using IntegerMap = std::map<std::string, std::int64_t, std::less<>>;

struct Inventory {
  std::vector<MoRef> mors;  // virtual machines and hosts, in discovery order
  std::unordered_map<MoRef, TextMap, MoRefHash> host_summary;
  std::unordered_map<MoRef, IntegerMap, MoRefHash> host_extra_metrics;
  std::unordered_map<MoRef, TextMap, MoRefHash> vm_summary;
  std::unordered_map<MoRef, std::string, MoRefHash> morToName;
};

}  // namespace vcharvest::vcenter
