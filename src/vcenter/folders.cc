#include "vcenter/folders.h"

#include <vector>

namespace vcharvest::vcenter {

std::optional<std::string> FolderPath(const FolderRecords& folders, const MoRef& vm_folder, const MoRef& folder) {
  std::vector<const std::string*> names;  // from the machine's folder up
  const MoRef* at = &folder;
  // A chain longer than the records can only be a loop.
  while (*at != vm_folder) {
    auto record = folders.find(*at);
    if (record == folders.end() || names.size() == folders.size()) return std::nullopt;
    names.push_back(&record->second.name);
    at = &record->second.parent;
  }
  if (names.empty()) return std::string("/");
  std::string path;
  for (auto name = names.rbegin(); name != names.rend(); ++name) {
    path += '/';
    path += **name;
  }
  return path;
}

}  // namespace vcharvest::vcenter
