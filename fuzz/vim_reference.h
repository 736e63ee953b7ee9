// An independent reading of vim25 answers for the fuzz targets to compare the decoders against: pugixml
// builds the document tree, and the rules the decoders follow (src/vim/internal/decoding.h) are applied to
// it here: names resolved through the xmlns attributes of the element and its ancestors, the first soap:Body
// and its first element, fields by namespace and local name (the first of a name counts, lists count every
// one), xsi:type found through whatever prefix is bound to its namespace, texts as the tree holds them,
// XML Schema integers and booleans. Every reading returns nullopt (or false) where an answer breaks a rule.
#pragma once

#include <cstddef>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <pugixml.hpp>

#include "base/moref.h"

namespace vcharvest::fuzz::reference {

inline constexpr std::string_view kSoap = "http://schemas.xmlsoap.org/soap/envelope/";
inline constexpr std::string_view kVim = "urn:vim25";
inline constexpr std::string_view kXsi = "http://www.w3.org/2001/XMLSchema-instance";
inline constexpr std::string_view kXsd = "http://www.w3.org/2001/XMLSchema";

// The tree of `body`, character data kept whole, white space included.
inline bool Parse(std::string_view body, pugi::xml_document& doc) {
  return static_cast<bool>(
      doc.load_buffer(body.data(), body.size(), pugi::parse_default | pugi::parse_ws_pcdata, pugi::encoding_utf8));
}

// A repeated attribute or a declaration "xmlns:" without a prefix anywhere: not well-formed, yet pugixml
// reads it, so such a tree says nothing about the answer.
inline bool HasMalformedAttribute(pugi::xml_node node) {
  for (pugi::xml_attribute attribute : node.attributes()) {
    if (std::string_view(attribute.name()) == "xmlns:") return true;
    for (pugi::xml_attribute later = attribute.next_attribute(); later; later = later.next_attribute()) {
      if (std::string_view(attribute.name()) == later.name()) return true;
    }
  }
  for (pugi::xml_node child : node.children()) {
    if (child.type() == pugi::node_element && HasMalformedAttribute(child)) return true;
  }
  return false;
}

inline std::pair<std::string_view, std::string_view> Split(std::string_view qname) {
  const std::size_t colon = qname.find(':');
  if (colon == std::string_view::npos) return {{}, qname};
  return {qname.substr(0, colon), qname.substr(colon + 1)};
}

// The namespace `prefix` ("" for the default one) is bound to at `node`: "" when bound to none, nullopt
// when a prefix is not declared.
inline std::optional<std::string_view> NamespaceOf(pugi::xml_node node, std::string_view prefix) {
  const std::string attribute = prefix.empty() ? "xmlns" : "xmlns:" + std::string(prefix);
  for (; node; node = node.parent()) {
    if (pugi::xml_attribute declared = node.attribute(attribute.c_str())) return std::string_view(declared.value());
  }
  if (prefix.empty()) return std::string_view();
  if (prefix == "xml") return std::string_view("http://www.w3.org/XML/1998/namespace");
  return std::nullopt;
}

struct Name {
  std::string_view space;
  std::string_view local;
  bool Is(std::string_view s, std::string_view l) const { return space == s && local == l; }
};

inline std::optional<Name> NameOf(pugi::xml_node node) {
  const std::string_view qname = node.name();
  auto [prefix, local] = Split(qname);
  if (local.empty() || (prefix.empty() && local.size() != qname.size())) return std::nullopt;
  std::optional<std::string_view> space = NamespaceOf(node, prefix);
  if (!space) return std::nullopt;
  return Name{*space, local};
}

struct Child {
  pugi::xml_node node;
  Name name;
};

// The element children of an element that is read: each one's name must resolve.
inline std::optional<std::vector<Child>> ChildrenOf(pugi::xml_node node) {
  std::vector<Child> out;
  for (pugi::xml_node child : node.children()) {
    if (child.type() != pugi::node_element) continue;
    std::optional<Name> name = NameOf(child);
    if (!name) return std::nullopt;
    out.push_back({child, *name});
  }
  return out;
}

inline pugi::xml_node First(const std::vector<Child>& children, std::string_view space, std::string_view local) {
  for (const Child& child : children) {
    if (child.name.Is(space, local)) return child.node;
  }
  return {};
}

inline std::vector<pugi::xml_node> All(const std::vector<Child>& children, std::string_view space,
                                       std::string_view local) {
  std::vector<pugi::xml_node> out;
  for (const Child& child : children) {
    if (child.name.Is(space, local)) out.push_back(child.node);
  }
  return out;
}

// The character data of a leaf; nullopt when it holds an element.
inline std::optional<std::string> Text(pugi::xml_node node) {
  std::string out;
  for (pugi::xml_node child : node.children()) {
    if (child.type() == pugi::node_element) return std::nullopt;
    if (child.type() == pugi::node_pcdata || child.type() == pugi::node_cdata) out += child.value();
  }
  return out;
}

inline std::string_view TrimXmlSpace(std::string_view text) {
  const auto space = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; };
  while (!text.empty() && space(text.front())) text.remove_prefix(1);
  while (!text.empty() && space(text.back())) text.remove_suffix(1);
  return text;
}

// An xsd integer of the range of Int: a sign ("+" or "-") at most, then decimal digits.
template <typename Int>
std::optional<Int> Integer(pugi::xml_node node) {
  std::optional<std::string> text = Text(node);
  if (!text) return std::nullopt;
  std::string_view digits = TrimXmlSpace(*text);
  bool negative = false;
  if (!digits.empty() && (digits.front() == '+' || digits.front() == '-')) {
    negative = digits.front() == '-';
    digits.remove_prefix(1);
  }
  if (digits.empty()) return std::nullopt;
  // The magnitude, at most that of the type's minimum or maximum.
  const std::uint64_t limit = static_cast<std::uint64_t>(std::numeric_limits<Int>::max()) + (negative ? 1 : 0);
  std::uint64_t magnitude = 0;
  for (char c : digits) {
    if (c < '0' || c > '9') return std::nullopt;
    const auto digit = static_cast<std::uint64_t>(c - '0');
    if (magnitude > (limit - digit) / 10) return std::nullopt;
    magnitude = magnitude * 10 + digit;
  }
  if (!negative) return static_cast<Int>(magnitude);
  return magnitude == 0 ? Int{0} : static_cast<Int>(-static_cast<Int>(magnitude - 1) - 1);
}

inline std::optional<bool> Boolean(pugi::xml_node node) {
  std::optional<std::string> text = Text(node);
  if (!text) return std::nullopt;
  const std::string_view value = TrimXmlSpace(*text);
  if (value == "true" || value == "1") return true;
  if (value == "false" || value == "0") return false;
  return std::nullopt;
}

inline std::optional<MoRef> Reference(pugi::xml_node node) {
  pugi::xml_attribute type = node.attribute("type");
  std::optional<std::string> value = Text(node);
  if (!type || !value) return std::nullopt;
  return MoRef{type.value(), *value};
}

// The resolved xsi:type: absent (an empty optional inside) or the name; nullopt when a prefix on the way
// is not declared. An unprefixed value without a default namespace names a vim25 type.
inline std::optional<std::optional<Name>> XsiType(pugi::xml_node node) {
  for (pugi::xml_attribute attribute : node.attributes()) {
    const std::string_view qname = attribute.name();
    const std::size_t colon = qname.find(':');
    if (colon == std::string_view::npos || qname.substr(colon + 1) != "type") continue;
    const std::string_view prefix = qname.substr(0, colon);
    if (prefix == "xmlns") continue;
    std::optional<std::string_view> space = NamespaceOf(node, prefix);
    if (!space) return std::nullopt;
    if (*space != kXsi) continue;
    auto [value_prefix, local] = Split(TrimXmlSpace(attribute.value()));
    std::optional<std::string_view> value_space = NamespaceOf(node, value_prefix);
    if (!value_space) return std::nullopt;
    if (value_space->empty() && value_prefix.empty()) value_space = kVim;
    return std::optional<Name>(Name{*value_space, local});
  }
  return std::optional<Name>();
}

// Whether the node has no xsi:type or the type `local` of `space`.
inline bool TypeIs(pugi::xml_node node, std::string_view local, std::string_view space = kVim) {
  std::optional<std::optional<Name>> type = XsiType(node);
  return type && (!*type || (*type)->Is(space, local));
}

// What an answer holds: the response element, a fault, or a break of the rules.
struct Opened {
  pugi::xml_node response;
  std::optional<std::string> fault;  // "faultcode: faultstring"
};

inline std::optional<Opened> Open(const pugi::xml_document& doc, std::string_view response) {
  pugi::xml_node envelope = doc.document_element();
  std::optional<Name> name = NameOf(envelope);
  if (!name || !name->Is(kSoap, "Envelope")) return std::nullopt;
  std::optional<std::vector<Child>> in_envelope = ChildrenOf(envelope);
  if (!in_envelope) return std::nullopt;
  pugi::xml_node body = First(*in_envelope, kSoap, "Body");
  if (!body) return std::nullopt;
  std::optional<std::vector<Child>> in_body = ChildrenOf(body);
  if (!in_body || in_body->empty()) return std::nullopt;
  const Child& first = in_body->front();
  if (first.name.Is(kVim, response)) return Opened{first.node, std::nullopt};
  if (!first.name.Is(kSoap, "Fault")) return std::nullopt;
  std::optional<std::vector<Child>> parts = ChildrenOf(first.node);
  if (!parts) return std::nullopt;
  // SOAP 1.1 leaves the parts unqualified; each is empty when absent.
  std::optional<std::string> code = std::string();
  std::optional<std::string> text = std::string();
  if (pugi::xml_node node = First(*parts, "", "faultcode")) code = Text(node);
  if (pugi::xml_node node = First(*parts, "", "faultstring")) text = Text(node);
  if (!code || !text) return std::nullopt;
  return Opened{{}, *code + ": " + *text};
}

// The object contents of a RetrievePropertiesResponse: `read(name, val, record)` reads the value of each
// property into the record of its object content, and returns false where the value breaks a rule.
template <typename Record, typename Read>
std::optional<std::vector<Record>> ObjectContents(pugi::xml_node response, Read read) {
  std::optional<std::vector<Child>> contents = ChildrenOf(response);
  if (!contents) return std::nullopt;
  std::vector<Record> records;
  for (pugi::xml_node content : All(*contents, kVim, "returnval")) {
    std::optional<std::vector<Child>> parts = ChildrenOf(content);
    if (!parts) return std::nullopt;
    Record record{};
    pugi::xml_node obj = First(*parts, kVim, "obj");
    std::optional<MoRef> ref = obj ? Reference(obj) : std::nullopt;
    if (!ref) return std::nullopt;
    record.obj = *ref;
    for (pugi::xml_node property : All(*parts, kVim, "propSet")) {
      std::optional<std::vector<Child>> pieces = ChildrenOf(property);
      if (!pieces) return std::nullopt;
      std::optional<std::size_t> name_at;
      std::optional<std::size_t> val_at;
      for (std::size_t i = 0; i < pieces->size(); ++i) {
        if (!name_at && (*pieces)[i].name.Is(kVim, "name")) name_at = i;
        if (!val_at && (*pieces)[i].name.Is(kVim, "val")) val_at = i;
      }
      if (!name_at || !val_at || *val_at < *name_at) return std::nullopt;
      std::optional<std::string> name = Text((*pieces)[*name_at].node);
      if (!name || !read(*name, (*pieces)[*val_at].node, record)) return std::nullopt;
    }
    records.push_back(std::move(record));
  }
  return records;
}

// The ManagedObjectReference children of an ArrayOfManagedObjectReference value.
inline std::optional<std::vector<MoRef>> ReferenceArray(pugi::xml_node val) {
  std::optional<std::vector<Child>> children = ChildrenOf(val);
  if (!TypeIs(val, "ArrayOfManagedObjectReference") || !children) return std::nullopt;
  std::vector<MoRef> refs;
  for (pugi::xml_node node : All(*children, kVim, "ManagedObjectReference")) {
    std::optional<MoRef> ref = Reference(node);
    if (!ref) return std::nullopt;
    refs.push_back(std::move(*ref));
  }
  return refs;
}

}  // namespace vcharvest::fuzz::reference
