// The rules of the object types (vim/objects.h) and the decoders of the bulk retrievals' answers
// (RetrieveProperties bodies as Client::Call reads them), by the rules of internal/decoding.h: each object
// content becomes one record, in answer order; a property the answer lacks stays empty.
#pragma once

#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "vim/client.h"
#include "vim/internal/decoding.h"
#include "vim/objects.h"
#include "vim/types.h"

namespace vcharvest::vim {

struct ObjectRules {
  std::span<const internal::PropertyRule<ObjectRecord>> rules;
};

namespace internal {

// The object contents of a retrieval read by `rules`, the `chosen` paths also into ObjectRecord::properties
// (RetrieveObjects, objects.h).
Result<std::vector<ObjectRecord>> DecodeObjects(std::string_view body, const ObjectRules& rules,
                                                std::span<const std::string_view> chosen = {});
// Path "name" of managed entities; an object of a type that is no managed entity is an error.
Result<std::vector<ObjectName>> DecodeNames(std::string_view body);
// A page of a paged retrieval decoded by DecodeObjectContentPage (decoding.h): records appended, `token` the
// page's token ("" at the end). The rules read a whole property or the nested paths a lighter retrieval asks
// for in its place into the same record.
Status DecodeObjectsPage(const Page& page, const ObjectRules& rules, std::vector<ObjectRecord>& records,
                         std::string& token, std::span<const std::string_view> chosen = {});
Status DecodeNamesPage(const Page& page, std::vector<ObjectName>& records, std::string& token);

}  // namespace internal
}  // namespace vcharvest::vim
