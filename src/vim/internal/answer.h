// Reading vim25 answer documents with pugixml: the envelope, faults, xsi:type resolved through namespace
// declarations, typed leaf values and the ObjectContent list of RetrieveProperties. Every function takes the
// path of the node it reads, so that an error says where the answer went wrong. Node handles never leave
// the decoder function that owns the document.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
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
// Succeeds when the node carries no xsi:type or the vim25 type `expected`.
Status ExpectVimType(pugi::xml_node node, std::string_view expected, std::string_view path);

// Parses `body` into `doc` and returns the first element of the SOAP Body; an answer that is not XML, not
// a SOAP envelope or has an empty Body is a decode error.
Result<pugi::xml_node> OpenBody(pugi::xml_document& doc, std::string_view body);
// As OpenBody, and then the element must be `response_name`. A Fault there becomes an error
// "faultcode: faultstring" of kind kSoapFault; another element than `response_name` is a decode error.
Result<pugi::xml_node> OpenResponse(pugi::xml_document& doc, std::string_view body, std::string_view response_name);
// The fault under a Body element named Fault, as an error of kind kSoapFault.
Error FaultError(pugi::xml_node fault);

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
Result<std::vector<Record>> DecodeObjectContents(pugi::xml_node response,
                                                 std::span<const PropertyRule<Record>> rules) {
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
