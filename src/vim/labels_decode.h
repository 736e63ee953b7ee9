// Decoders of the retrievals behind the labels administrators keep: folders (name and parent), the
// custom attributes' definitions (CustomFieldsManager.field), and objects' parent and customValue. The rules
// of internal/decoding.h hold: one record per object content, in answer order; a property the answer lacks
// stays empty.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/moref.h"

namespace vcharvest::vim {

struct FolderObject {
  MoRef obj;
  std::string name;
  MoRef parent;  // a folder or a datacenter; empty for the root folder
};

struct CustomFieldDef {
  std::int32_t key = 0;
  std::string name;
  std::string managedObjectType;  // the type it applies to; empty for every type
};

struct CustomFieldValue {
  std::int32_t key = 0;
  std::string value;
};

// An object's place (its parent: a machine's folder, a host's cluster or compute resource) and its
// custom attributes' values.
struct LabelledObject {
  MoRef obj;
  MoRef parent;
  std::vector<CustomFieldValue> customValue;  // only CustomFieldStringValue entries; others are passed over
};

namespace internal {

// Paths "name" and "parent" of Folder objects.
Result<std::vector<FolderObject>> DecodeFolders(std::string_view body);
// Path "field" of the CustomFieldsManager: every definition of its one object content.
Result<std::vector<CustomFieldDef>> DecodeCustomFieldDefs(std::string_view body);
// Paths "parent" and "customValue" of managed entities.
Result<std::vector<LabelledObject>> DecodeLabelledObjects(std::string_view body);

}  // namespace internal
}  // namespace vcharvest::vim
