/*
 * Fetches the definitions held in the "field" property of one managed object and returns them as a
 * flat vector. The retrieval builds a request for that one property, sends it through the client
 * and passes the answer text to the decoder. Decoding is driven by the constant tables: the
 * property rule leads to the array table, and that to the table of a single definition. The first
 * failing step ends the call with its error, so no partial list is returned.
 */
#include "vim/custom_fields.h"

#include <array>
#include <span>
#include <string>
#include <utility>

#include "vim/internal/decoding.h"
#include "vim/requests.h"

namespace vcharvest::vim {
namespace internal {
namespace {

constexpr std::array<Field<CustomFieldDef>, 3> kFieldDefFields{{
    {"key", &ReadMember<&CustomFieldDef::key>, Occurs::kRequired},
    {"name", &ReadMember<&CustomFieldDef::name>, Occurs::kRequired},
    {"managedObjectType", &ReadMember<&CustomFieldDef::managedObjectType>},
}};

constexpr std::array<Field<std::vector<CustomFieldDef>>, 1> kFieldDefArrayFields{{
    {"CustomFieldDef",
     [](Decoding& decoding, const xml::Element& element, std::vector<CustomFieldDef>& defs) {
       return ReadObject<kFieldDefFields>(decoding, element, "CustomFieldDef", defs.emplace_back());
     },
     Occurs::kEach},
}};

struct FieldDefsRecord {
  MoRef obj;
  std::vector<CustomFieldDef> field;
};

constexpr std::array<PropertyRule<FieldDefsRecord>, 1> kFieldDefRules{{
    {"field",
     [](Decoding& decoding, const xml::Element& val, FieldDefsRecord& record) {
       // The array table only appends, so without this a second run of the rule on one record
       // would add to the earlier list instead of replacing it.
       record.field.clear();
       return ReadObject<kFieldDefArrayFields>(decoding, val, "ArrayOfCustomFieldDef", record.field);
     }},
}};

}  // namespace

Result<std::vector<CustomFieldDef>> DecodeCustomFieldDefs(std::string_view body) {
  Result<std::vector<FieldDefsRecord>> records =
      DecodeObjectContents(body, std::span<const PropertyRule<FieldDefsRecord>>(kFieldDefRules));
  if (!records.ok()) return records.error();
  std::vector<CustomFieldDef> defs;
  // Lists of several records are joined in order: two records with 2 and 3 definitions give 5.
  for (FieldDefsRecord& record : *records) {
    for (CustomFieldDef& def : record.field) defs.push_back(std::move(def));
  }
  return defs;
}

}  // namespace internal

Result<std::vector<CustomFieldDef>> RetrieveCustomFieldDefs(Client& client, const MoRef& propertyCollector,
                                                            const MoRef& customFieldsManager,
                                                            const net::AbortSignal* abort) {
  const PropertyFilterSpec spec{{PropertySpec{customFieldsManager.type, false, {"field"}}},
                                {ObjectSpec{customFieldsManager, false}}};
  Result<std::string> request = RetrievePropertiesRequest(propertyCollector, spec);
  if (!request.ok()) return request.error();
  std::string answer;
  if (Status sent = client.Call(std::move(*request), answer, abort); !sent.ok()) return sent.error();
  return internal::DecodeCustomFieldDefs(answer);
}

}  // namespace vcharvest::vim
