// Decoders of the inventory retrievals' answers (RetrieveProperties bodies as Client::Call returned them),
// by the rules of internal/decoding.h: each object content becomes one record, in answer order; a property
// the answer lacks stays empty.
#pragma once

#include <string>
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

// A page of a paged retrieval (RetrievePropertiesEx or ContinueRetrievePropertiesEx answer), decoded by
// DecodeObjectContentPage (internal/decoding.h): records appended, `token` the page's token ("" at the end).
struct Page {
  std::string_view body;
  std::string_view response;  // "RetrievePropertiesExResponse" or "ContinueRetrievePropertiesExResponse"
};

// The decoders above each read the whole property they name or the nested paths a lighter retrieval asks
// for in its place, into the same record:
// "summary.config" and "summary.runtime.host" of VirtualMachine objects;
Status DecodeVmSummaryPage(const Page& page, std::vector<ObjectSummary<VirtualMachineSummary>>& records,
                           std::string& token);
// "summary.config.name" and "summary.hardware.numCpuThreads" of HostSystem objects;
Status DecodeHostSummaryPage(const Page& page, std::vector<ObjectSummary<HostListSummary>>& records,
                             std::string& token);
// "config.cpuAllocation.limit" and "config.memoryAllocation.limit" (beside "name" and "vm") of ResourcePool
// objects;
Status DecodeResourcePoolPage(const Page& page, std::vector<ResourcePool>& records, std::string& token);
// "configuration.dasVmConfig" (beside "name") of ClusterComputeResource objects;
Status DecodeClusterPage(const Page& page, std::vector<ClusterComputeResource>& records, std::string& token);
// "name" of managed entities, as DecodeNames.
Status DecodeNamePage(const Page& page, std::vector<ObjectName>& records, std::string& token);

}  // namespace vcharvest::vim::internal
