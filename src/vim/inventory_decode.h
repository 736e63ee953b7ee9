// Decoders of the inventory retrievals' answers (RetrieveProperties bodies as Client::Call returned them),
// by the rules of internal/decoding.h: each object content becomes one record, in answer order; a property
// the answer lacks stays empty.
#pragma once

#include <string_view>
#include <vector>

#include "base/error.h"
#include "vim/types.h"

namespace vcharvest::vim::internal {

// Path "summary" of VirtualMachine objects.
Result<std::vector<ObjectSummary<VirtualMachineSummary>>> DecodeVmSummaries(std::string_view body);
// Path "summary" of HostSystem objects.
Result<std::vector<ObjectSummary<HostListSummary>>> DecodeHostSummaries(std::string_view body);
// Paths "name", "config" and "vm" of ResourcePool objects.
Result<std::vector<ResourcePool>> DecodeResourcePools(std::string_view body);
// Paths "name" and "configuration" of ClusterComputeResource objects.
Result<std::vector<ClusterComputeResource>> DecodeClusters(std::string_view body);
// Path "name" of managed entities; an object of a type that is no managed entity is an error.
Result<std::vector<ObjectName>> DecodeNames(std::string_view body);

}  // namespace vcharvest::vim::internal
