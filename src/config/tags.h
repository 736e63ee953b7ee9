// The entries of the configuration's `Tags`: each names one source of tags on the points.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace vcharvest::config {

enum class TagSourceKind {
  kDatacenter,  // "datacenter": the datacenter whose view listed the object
  kCluster,     // "cluster": the cluster of a host, or of a machine's host
  kMoid,        // "moid": the object's reference value
  kFolder,      // "folder": a machine's folder path below its datacenter's VM folder
  kGuest,       // "guest": a machine's guest id
  kAttribute,   // "attribute:<name>" or "attribute:*": custom attributes
  kCategory,    // "category:<name>" or "category:*": vSphere tags of a category
};

struct TagSource {
  TagSourceKind kind = TagSourceKind::kDatacenter;
  // kAttribute and kCategory: the attribute's or category's name, kEveryName for all of them; else empty.
  std::string name{};

  bool operator==(const TagSource&) const = default;
};

inline constexpr std::string_view kEveryName = "*";

// Reads one entry; a fault (kConfig) says what is wrong with it without naming its position.
Result<TagSource> ParseTagSource(std::string_view entry);

// The tag a source sets; for "*" of attributes and categories the names are only known at run time (empty).
std::string TagKeyOf(const TagSource& source);

// Whether vcharvest sets a tag of this name itself, so that an attribute or category of that name would
// replace it.
bool IsOwnTag(std::string_view key);

// Refuses the entries that cannot be read, repeat an earlier one or make a tag that another entry or
// vcharvest itself makes: each is taken out of `entries`, the others are kept in their order. Returns the
// first refusal (kConfig), its text starting with the entry's path ("Tags[2]: ..."), the path in parts().path.
Status CheckTagEntries(std::vector<std::string>& entries);

// The entries as sources; those that cannot be read are left out (CheckTagEntries has refused them).
std::vector<TagSource> TagSources(const std::vector<std::string>& entries);

}  // namespace vcharvest::config
