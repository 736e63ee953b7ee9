// Folder paths of machines, from the folders' names and parents read in one retrieval.
#pragma once

#include <optional>
#include <string>
#include <unordered_map>

#include "base/moref.h"

namespace vcharvest::vcenter {

struct FolderRecord {
  std::string name;
  MoRef parent;  // a folder or a datacenter
};

using FolderRecords = std::unordered_map<MoRef, FolderRecord, MoRefHash>;

// The path of folder `folder` below the datacenter's VM folder `vm_folder`: "/" for the VM folder itself,
// "/prod/web" for web in prod in it. None when the chain of parents does not lead to `vm_folder` (a folder
// that is not among the records, a loop, another datacenter's folder).
std::optional<std::string> FolderPath(const FolderRecords& folders, const MoRef& vm_folder, const MoRef& folder);

}  // namespace vcharvest::vcenter
