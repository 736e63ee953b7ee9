/*
 * Turns the answers of label retrievals into records. Each constant table pairs a property path or
 * an element name with the function that reads its value, and Decode hands a body and one table to
 * DecodeObjectContents, which gives one record per object content. The tables nest: a property
 * rule opens an array through ReadObject, whose own table reads the entries. Folders and labelled
 * objects are returned as decoded, while field definitions are gathered per object first and then
 * joined into one list.
 */
#include "vim/labels_decode.h"

#include <array>
#include <span>
#include <utility>

#include "vim/internal/decoding.h"

namespace vcharvest::vim::internal {
namespace {

// The declared type is tested before the value is read, so a value of another type fails here and
// leaves `ref` untouched.
bool ReadReference(Decoding& decoding, const xml::Element& val, MoRef& ref) {
  return decoding.ExpectVimType("ManagedObjectReference") && decoding.Value(val, ref);
}

constexpr std::array<PropertyRule<FolderObject>, 2> kFolderRules{{
    {"name",
     [](Decoding& decoding, const xml::Element& val, FolderObject& folder) {
       return decoding.ExpectType(xml::Space::kXsd, "string") && decoding.Value(val, folder.name);
     }},
    {"parent",
     [](Decoding& decoding, const xml::Element& val, FolderObject& folder) {
       return ReadReference(decoding, val, folder.parent);
     }},
}};

constexpr std::array<Field<CustomFieldDef>, 3> kFieldDefFields{{
    {"key", &ReadMember<&CustomFieldDef::key>, Occurs::kRequired},
    {"name", &ReadMember<&CustomFieldDef::name>, Occurs::kRequired},
    {"managedObjectType", &ReadMember<&CustomFieldDef::managedObjectType>},
}};

constexpr std::array<Field<std::vector<CustomFieldDef>>, 1> kFieldDefArrayFields{{
    {"CustomFieldDef",
     [](Decoding& decoding, const xml::Element& element, std::vector<CustomFieldDef>& defs) {
       // The entry is appended first and then filled in place, so the definitions keep the order
       // of the answer.
       return ReadObject<kFieldDefFields>(decoding, element, "CustomFieldDef", defs.emplace_back());
     },
     Occurs::kEach},
}};

// Holds the definitions under the object they came with, because decoding works per object
// content; DecodeCustomFieldDefs keeps only `field`.
struct FieldDefsRecord {
  MoRef obj;
  std::vector<CustomFieldDef> field;
};

constexpr std::array<PropertyRule<FieldDefsRecord>, 1> kFieldDefRules{{
    {"field",
     [](Decoding& decoding, const xml::Element& val, FieldDefsRecord& record) {
       // The array's rule appends, so without this a property given twice for one object would add
       // to the first list instead of replacing it.
       record.field.clear();
       return ReadObject<kFieldDefArrayFields>(decoding, val, "ArrayOfCustomFieldDef", record.field);
     }},
}};

constexpr std::array<Field<CustomFieldValue>, 2> kStringValueFields{{
    {"key", &ReadMember<&CustomFieldValue::key>, Occurs::kRequired},
    {"value", &ReadMember<&CustomFieldValue::value>},
}};

// A CustomFieldValue element: a CustomFieldStringValue is kept, any other kind passed over.
bool ReadCustomValue(Decoding& decoding, const xml::Element& element, std::vector<CustomFieldValue>& values) {
  std::optional<xml::Name> type = decoding.Type();
  // Tested apart from a missing type: an error has to stop the decoding, whereas an entry without
  // a type is passed over below.
  if (decoding.failed()) return false;
  if (!type || type->space != xml::Space::kVim || type->local != "CustomFieldStringValue") {
    return decoding.reader().Skip(element);
  }
  return ReadFields<kStringValueFields>(decoding, element, values.emplace_back());
}

constexpr std::array<Field<std::vector<CustomFieldValue>>, 1> kCustomValueArrayFields{{
    {"CustomFieldValue", &ReadCustomValue, Occurs::kEach},
}};

constexpr std::array<PropertyRule<LabelledObject>, 2> kLabelledRules{{
    {"parent",
     [](Decoding& decoding, const xml::Element& val, LabelledObject& object) {
       return ReadReference(decoding, val, object.parent);
     }},
    {"customValue",
     [](Decoding& decoding, const xml::Element& val, LabelledObject& object) {
       object.customValue.clear();
       return ReadObject<kCustomValueArrayFields>(decoding, val, "ArrayOfCustomFieldValue", object.customValue);
     }},
}};

// Names the span's record type outright, since template argument deduction does not look through a
// conversion from array to span.
template <typename Record, std::size_t N>
Result<std::vector<Record>> Decode(std::string_view body, const std::array<PropertyRule<Record>, N>& rules) {
  return DecodeObjectContents(body, std::span<const PropertyRule<Record>>(rules));
}

}  // namespace

Result<std::vector<FolderObject>> DecodeFolders(std::string_view body) { return Decode(body, kFolderRules); }

Result<std::vector<CustomFieldDef>> DecodeCustomFieldDefs(std::string_view body) {
  Result<std::vector<FieldDefsRecord>> records = Decode(body, kFieldDefRules);
  if (!records.ok()) return records.error();
  std::vector<CustomFieldDef> defs;
  // Joins the lists in answer order, moving each definition out of a record that is dropped
  // afterwards; no records give an empty list.
  for (FieldDefsRecord& record : *records) {
    for (CustomFieldDef& def : record.field) defs.push_back(std::move(def));
  }
  return defs;
}

Result<std::vector<LabelledObject>> DecodeLabelledObjects(std::string_view body) {
  return Decode(body, kLabelledRules);
}

}  // namespace vcharvest::vim::internal
