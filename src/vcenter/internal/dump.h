// Diagnostic dumps written to standard output without a log prefix: the discovered references, and in
// debug mode the cluster records. One field per line, nested records indented by two spaces, texts quoted
// so that empty and odd names stay visible.
#pragma once

#include <span>
#include <string>
#include <vector>

#include "base/moref.h"
#include "vim/objects.h"
#include "vim/types.h"

namespace vcharvest::vcenter {

// "mors: <count>", then "<type>:<value>" per reference of `mors` and then of `more`; every line ends with a
// line feed.
std::string DumpMors(std::span<const MoRef> mors, std::span<const MoRef> more = {});

// The cluster's record (reference, name and configuration), its configuration, and the configuration's
// DAS list.
std::string DumpCluster(const vim::ObjectRecord& cluster);
std::string DumpClusterConfiguration(const vim::ClusterConfiguration& configuration);
std::string DumpDasVmConfig(const std::vector<vim::ClusterDasVmConfig>& dasVmConfig);

}  // namespace vcharvest::vcenter
