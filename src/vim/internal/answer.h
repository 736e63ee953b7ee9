// Reading vim25 answer documents with pugixml: the envelope, faults, xsi:type resolved through namespace
// declarations, typed leaf values and the ObjectContent list of RetrieveProperties. Every function takes the
// path of the node it reads, so that an error says where the answer went wrong. Node handles never leave
// the decoder function that owns the document.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <pugixml.hpp>

#include "base/error.h"
#include "base/moref.h"

namespace vcharvest::vim::internal {

inline constexpr std::string_view kXsiNamespace = "http://www.w3.org/2001/XMLSchema-instance";
inline constexpr std::string_view kXsdNamespace = "http://www.w3.org/2001/XMLSchema";

// The element name without its prefix.
std::string_view LocalName(pugi::xml_node node);
// The first child element with that local name, or an empty node.
pugi::xml_node Child(pugi::xml_node node, std::string_view local_name);
// As Child, but a missing child is an error "<path>/<name> missing".
Result<pugi::xml_node> RequiredChild(pugi::xml_node node, std::string_view local_name, std::string_view path);
// Every child element with that local name, in document order.
std::vector<pugi::xml_node> Children(pugi::xml_node node, std::string_view local_name);

// The namespace URI that `prefix` (empty: the default namespace) stands for at `node`, or "" when none.
std::string_view NamespaceOf(pugi::xml_node node, std::string_view prefix);

struct XsiType {
  std::string namespace_uri;  // "urn:vim25", the XML Schema namespace, ...
  std::string name;           // the local type name, e.g. "ArrayOfPerfCounterInfo" or "string"
};

// The node's xsi:type: the attribute is found by the namespace its prefix is bound to, whatever the prefix,
// and so is the prefix of its value. An unprefixed value without a default namespace is taken as a vim25
// type. Without the attribute the result's name is empty; an unbound prefix is an error.
Result<XsiType> ReadXsiType(pugi::xml_node node, std::string_view path);
// Succeeds when the node carries no xsi:type or the type `expected` of namespace `namespace_uri`.
Status ExpectType(pugi::xml_node node, std::string_view namespace_uri, std::string_view expected,
                  std::string_view path);
// ExpectType for a vim25 type.
Status ExpectVimType(pugi::xml_node node, std::string_view expected, std::string_view path);

// Parses `body` into `doc` and returns the first element of the SOAP Body; an answer that is not XML, not
// a SOAP envelope or has an empty Body is a decode error.
Result<pugi::xml_node> OpenBody(pugi::xml_document& doc, std::string_view body);
// As OpenBody, but parsed in place: `body` is overwritten and must outlive `doc`.
Result<pugi::xml_node> OpenBodyInPlace(pugi::xml_document& doc, std::string& body);
// As OpenBody, and then the element must be `response_name`. A Fault there becomes an error
// "faultcode: faultstring" of kind kSoapFault; another element than `response_name` is a decode error.
Result<pugi::xml_node> OpenResponse(pugi::xml_document& doc, std::string_view body, std::string_view response_name);
// As OpenResponse, but parsed in place as OpenBodyInPlace.
Result<pugi::xml_node> OpenResponseInPlace(pugi::xml_document& doc, std::string& body,
                                           std::string_view response_name);
// The fault under a Body element named Fault, as an error of kind kSoapFault; `http_status` is the
// answer's status (0 when the fault came in a 200 answer).
Error FaultError(pugi::xml_node fault, long http_status = 0);

// Leaf values. The path names the node for the error text.
std::string Text(pugi::xml_node node);
Result<std::int16_t> ReadInt16(pugi::xml_node node, std::string_view path);
Result<std::int32_t> ReadInt32(pugi::xml_node node, std::string_view path);
Result<std::int64_t> ReadInt64(pugi::xml_node node, std::string_view path);
Result<bool> ReadBool(pugi::xml_node node, std::string_view path);
// An element holding a ManagedObjectReference: attribute "type" and the value as text.
Result<MoRef> ReadMoRef(pugi::xml_node node, std::string_view path);
// The ManagedObjectReference children of an ArrayOfManagedObjectReference value.
Result<std::vector<MoRef>> ReadMoRefArray(pugi::xml_node val, std::string_view path);

// Reading one leaf value by its C++ type, for the field tables below.
template <typename T>
Result<T> ReadValue(pugi::xml_node node, std::string_view path);
template <>
inline Result<std::string> ReadValue<std::string>(pugi::xml_node node, std::string_view) {
  return Text(node);
}
template <>
inline Result<bool> ReadValue<bool>(pugi::xml_node node, std::string_view path) {
  return ReadBool(node, path);
}
template <>
inline Result<std::int16_t> ReadValue<std::int16_t>(pugi::xml_node node, std::string_view path) {
  return ReadInt16(node, path);
}
template <>
inline Result<std::int32_t> ReadValue<std::int32_t>(pugi::xml_node node, std::string_view path) {
  return ReadInt32(node, path);
}
template <>
inline Result<std::int64_t> ReadValue<std::int64_t>(pugi::xml_node node, std::string_view path) {
  return ReadInt64(node, path);
}
template <>
inline Result<MoRef> ReadValue<MoRef>(pugi::xml_node node, std::string_view path) {
  return ReadMoRef(node, path);
}

template <typename T>
struct MemberTraits;
template <typename Class, typename T>
struct MemberTraits<T Class::*> {
  using ClassType = Class;
  using ValueType = T;
};
template <typename T>
struct Unwrapped {
  using Type = T;
};
template <typename T>
struct Unwrapped<std::optional<T>> {
  using Type = T;
};

// Reads the node into the member `Member` (an optional member is set when the node is present).
template <auto Member>
Status ReadMember(pugi::xml_node node, std::string_view path,
                  typename MemberTraits<decltype(Member)>::ClassType& record) {
  using Value = typename Unwrapped<typename MemberTraits<decltype(Member)>::ValueType>::Type;
  Result<Value> value = ReadValue<Value>(node, path);
  if (!value.ok()) return value.error();
  record.*Member = std::move(*value);
  return {};
}

// One optional child element of a data object and how it is read into the record.
template <typename Record>
struct Field {
  std::string_view name;
  Status (*read)(pugi::xml_node node, std::string_view path, Record& record);
};

// Reads every field of the table that `parent` carries; a field it lacks keeps the record's value.
template <typename Record>
Status ReadFields(pugi::xml_node parent, std::string_view path, std::span<const Field<Record>> fields, Record& record) {
  for (const Field<Record>& field : fields) {
    pugi::xml_node node = Child(parent, field.name);
    if (!node) continue;
    Status status = field.read(node, std::string(path) + "/" + std::string(field.name), record);
    if (!status.ok()) return status;
  }
  return {};
}

// One ObjectContent of a RetrieveProperties answer: its object and its returned properties in answer order.
struct PropertyValue {
  std::string name;
  pugi::xml_node val;
  std::string path;  // e.g. "RetrievePropertiesResponse/returnval[2]/propSet[summary]/val"
};

struct ObjectContentNodes {
  MoRef obj;
  std::string path;  // e.g. "RetrievePropertiesResponse/returnval[2]"
  std::vector<PropertyValue> propSet;
};

// Walks the returnval list under a RetrievePropertiesResponse element. Properties of missingSet are not
// reported: they read as absent.
Result<std::vector<ObjectContentNodes>> WalkObjectContents(pugi::xml_node response);

// Table-driven decoding of object contents into records that have a member `MoRef obj`: each returned
// property is handed to the rule of its name; properties without a rule are ignored.
template <typename Record>
struct PropertyRule {
  std::string_view name;
  Status (*decode)(const PropertyValue& property, Record& record);
};

template <typename Record>
Result<std::vector<Record>> DecodeObjectContents(pugi::xml_node response, std::span<const PropertyRule<Record>> rules) {
  Result<std::vector<ObjectContentNodes>> contents = WalkObjectContents(response);
  if (!contents.ok()) return contents.error();
  std::vector<Record> records;
  records.reserve(contents->size());
  for (const ObjectContentNodes& content : *contents) {
    Record record{};
    record.obj = content.obj;
    for (const PropertyValue& property : content.propSet) {
      for (const PropertyRule<Record>& rule : rules) {
        if (rule.name != property.name) continue;
        Status status = rule.decode(property, record);
        if (!status.ok()) return status.error();
      }
    }
    records.push_back(std::move(record));
  }
  return records;
}

}  // namespace vcharvest::vim::internal
