/*
 * Parses SOAP answers with pugixml and reads typed values from the tree by local element name, so
 * the prefixes a server picks do not matter. An Open function yields the first element of the
 * Body, and the Read functions and the walk over object contents start from there or from nodes
 * below it. Failures come back as kDecode errors, apart from a fault, which becomes a SOAP fault
 * error. Nodes are handles into the caller's document, which must outlive them, including those
 * stored in the walked contents.
 */
#include "vim/internal/answer.h"

#include <charconv>
#include <limits>
#include <string>
#include <system_error>

#include "vim/soap.h"

namespace vcharvest::vim::internal {
namespace {

Error DecodeError(std::string text) { return Error(ErrorKind::kDecode, std::move(text)); }

std::string Joined(std::string_view path, std::string_view name) {
  std::string out(path);
  out.append("/").append(name);
  return out;
}

// The result is a view into `text`. For " 42\n" the first kept index is 1 and the last is 2, so
// the length is 2 - 1 + 1 = 2. All-blank text has to return early, because substr throws when the
// start is npos.
std::string_view Trimmed(std::string_view text) {
  constexpr std::string_view kSpace = " \t\r\n";
  const std::size_t first = text.find_first_not_of(kSpace);
  if (first == std::string_view::npos) return {};
  return text.substr(first, text.find_last_not_of(kSpace) - first + 1);
}

// xsd integer lexical form: optional sign, decimal digits, surrounding white space collapsed.
template <typename Integer>
Result<Integer> ReadInteger(pugi::xml_node node, std::string_view path, std::string_view kind) {
  std::string_view text = Trimmed(node.text().get());
  std::string_view digits = text;
  // std::from_chars accepts a leading minus but no plus, so the plus is dropped by hand.
  if (!digits.empty() && digits.front() == '+') digits.remove_prefix(1);
  Integer value{};
  const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
  // Rejects empty text, a value that does not parse or fit, trailing characters, and a minus
  // behind a dropped plus. "12x" stops before the x, "40000" is out of range for 16 bits, and
  // "+-7" would read as -7 without the last test. The empty test comes first so that front() is
  // never called on an empty view.
  if (digits.empty() || error != std::errc() || end != digits.data() + digits.size() ||
      (digits.size() != text.size() && digits.front() == '-')) {
    return DecodeError(std::string(path) + ": \"" + std::string(text) + "\" is not " + std::string(kind));
  }
  return value;
}

// "xsi:type" gives "xsi"; a name without a colon gives an empty prefix, which NamespaceOf takes as
// the default namespace.
std::string_view PrefixOf(std::string_view qname) {
  const std::size_t colon = qname.find(':');
  return colon == std::string_view::npos ? std::string_view() : qname.substr(0, colon);
}

std::string_view LocalOf(std::string_view qname) {
  const std::size_t colon = qname.find(':');
  return colon == std::string_view::npos ? qname : qname.substr(colon + 1);
}

}  // namespace

std::string_view LocalName(pugi::xml_node node) { return LocalOf(node.name()); }

// An empty `node` has no children, so the result is again an empty node and lookups can be chained
// without a check in between.
pugi::xml_node Child(pugi::xml_node node, std::string_view local_name) {
  for (pugi::xml_node child = node.first_child(); child; child = child.next_sibling()) {
    if (child.type() == pugi::node_element && LocalName(child) == local_name) return child;
  }
  return {};
}

Result<pugi::xml_node> RequiredChild(pugi::xml_node node, std::string_view local_name, std::string_view path) {
  pugi::xml_node child = Child(node, local_name);
  if (!child) return DecodeError(Joined(path, local_name) + " missing");
  return child;
}

std::vector<pugi::xml_node> Children(pugi::xml_node node, std::string_view local_name) {
  std::vector<pugi::xml_node> out;
  for (pugi::xml_node child = node.first_child(); child; child = child.next_sibling()) {
    if (child.type() == pugi::node_element && LocalName(child) == local_name) out.push_back(child);
  }
  return out;
}

std::string_view NamespaceOf(pugi::xml_node node, std::string_view prefix) {
  // The xml prefix is bound by the XML namespaces standard without a declaration, so the walk
  // below could not be relied on to find it.
  if (prefix == "xml") return "http://www.w3.org/XML/1998/namespace";
  const std::string attribute = prefix.empty() ? std::string("xmlns") : "xmlns:" + std::string(prefix);
  // Starts at the node itself and goes outward, so the nearest declaration wins over one further
  // out. The returned view points into the document.
  for (; node; node = node.parent()) {
    if (node.type() != pugi::node_element) continue;
    if (pugi::xml_attribute declaration = node.attribute(attribute.c_str())) return declaration.value();
  }
  return {};
}

Result<XsiType> ReadXsiType(pugi::xml_node node, std::string_view path) {
  for (pugi::xml_attribute attribute : node.attributes()) {
    const std::string_view name = attribute.name();
    const std::string_view prefix = PrefixOf(name);
    // An unprefixed attribute belongs to no namespace, even where a default one is declared. Plain
    // type="..." attributes, such as the one ReadMoRef reads, are therefore passed over here.
    if (prefix.empty() || LocalOf(name) != "type" || NamespaceOf(node, prefix) != kXsiNamespace) continue;
    const std::string_view value = Trimmed(attribute.value());
    const std::string_view value_prefix = PrefixOf(value);
    // Unlike an attribute name, an unprefixed value does fall under the default namespace, so the
    // empty prefix is looked up too.
    std::string_view uri = NamespaceOf(node, value_prefix);
    if (uri.empty()) {
      if (!value_prefix.empty()) {
        return DecodeError(std::string(path) + ": the prefix of type \"" + std::string(value) + "\" is not declared");
      }
      uri = kNamespace;
    }
    return XsiType{std::string(uri), std::string(LocalOf(value))};
  }
  return XsiType{};
}

Status ExpectType(pugi::xml_node node, std::string_view namespace_uri, std::string_view expected,
                  std::string_view path) {
  Result<XsiType> type = ReadXsiType(node, path);
  if (!type.ok()) return type.error();
  // Namespace and name must both match: a "string" of the XML Schema namespace does not pass for a
  // vim25 type of that name.
  if (type->name.empty() || (type->namespace_uri == namespace_uri && type->name == expected)) return {};
  // vim25 names stand alone; others carry their namespace.
  const auto shown = [](std::string_view uri, std::string_view name) {
    return uri == kNamespace ? std::string(name) : "{" + std::string(uri) + "}" + std::string(name);
  };
  return DecodeError(std::string(path) + ": type \"" + shown(type->namespace_uri, type->name) + "\" where \"" +
                     shown(namespace_uri, expected) + "\" was expected");
}

Status ExpectVimType(pugi::xml_node node, std::string_view expected, std::string_view path) {
  return ExpectType(node, kNamespace, expected, path);
}

namespace {

// The first element of the SOAP Body of a document parsed from `body` with result `parsed`.
Result<pugi::xml_node> BodyOf(const pugi::xml_document& doc, const pugi::xml_parse_result& parsed,
                              std::size_t body_size) {
  // For a body of 100 bytes, an error at offset 99 or beyond is reported as cut short and one at
  // offset 40 as not XML. An empty body, or one without any document element, counts as not XML
  // wherever the parser stopped.
  if (!parsed) {
    // A parse stopped at the end of a started document (pugixml points at its last byte): the answer was
    // cut short.
    const bool cut = body_size != 0 && static_cast<std::size_t>(parsed.offset) + 1 >= body_size &&
                     parsed.status != pugi::status_no_document_element;
    return DecodeError(std::string(cut ? "the answer is cut short: " : "the answer is not XML: ") +
                       parsed.description() + " at offset " + std::to_string(parsed.offset));
  }
  pugi::xml_node envelope = doc.document_element();
  if (LocalName(envelope) != "Envelope") {
    return DecodeError("the answer is not a SOAP envelope: its root element is \"" + std::string(envelope.name()) +
                       "\"");
  }
  Result<pugi::xml_node> soap_body = RequiredChild(envelope, "Body", "Envelope");
  if (!soap_body.ok()) return soap_body.error();
  pugi::xml_node first = soap_body->find_child([](pugi::xml_node n) { return n.type() == pugi::node_element; });
  if (!first) return DecodeError("Envelope/Body is empty");
  return first;
}

Result<pugi::xml_node> ResponseOf(Result<pugi::xml_node> first, std::string_view response_name) {
  if (!first.ok()) return first;
  // A fault arrives in place of the response element, so it must be recognised before the name
  // check, which would otherwise report it as an unexpected element and lose its code and text.
  if (LocalName(*first) == "Fault") return FaultError(*first);
  if (LocalName(*first) != response_name) {
    return DecodeError("Envelope/Body: \"" + std::string(LocalName(*first)) + "\" where \"" +
                       std::string(response_name) + "\" was expected");
  }
  return first;
}

}  // namespace

Result<pugi::xml_node> OpenBody(pugi::xml_document& doc, std::string_view body) {
  // load_buffer parses a copy, so `body` need not outlive this call. BodyOf gets `doc` by
  // reference and runs only after its arguments are evaluated, so it sees the parsed tree.
  return BodyOf(doc, doc.load_buffer(body.data(), body.size(), pugi::parse_default, pugi::encoding_utf8),
                body.size());
}

// Names and values in the tree point into the string's own buffer, so it must not be changed or
// reallocated while nodes are in use. BodyOf gets the size without the NUL, which keeps its
// cut-short test the same as for OpenBody.
Result<pugi::xml_node> OpenBodyInPlace(pugi::xml_document& doc, std::string& body) {
  // The string's terminating NUL is parsed too, as load_buffer parses its copy with one appended: the same
  // bytes give the same document and the same error offsets. pugixml writes nothing but NUL there.
  return BodyOf(doc, doc.load_buffer_inplace(body.data(), body.size() + 1, pugi::parse_default, pugi::encoding_utf8),
                body.size());
}

Result<pugi::xml_node> OpenResponse(pugi::xml_document& doc, std::string_view body, std::string_view response_name) {
  return ResponseOf(OpenBody(doc, body), response_name);
}

Result<pugi::xml_node> OpenResponseInPlace(pugi::xml_document& doc, std::string& body,
                                           std::string_view response_name) {
  return ResponseOf(OpenBodyInPlace(doc, body), response_name);
}

Error FaultError(pugi::xml_node fault, long http_status) {
  // A fault lacking either child still yields an error, with an empty string in that place,
  // because Text of an empty node is empty.
  return Error::SoapFault(Text(Child(fault, "faultcode")), Text(Child(fault, "faultstring")), http_status);
}

// Joins the text and CDATA pieces directly under the node, since a comment or a CDATA section
// splits the content: "a<![CDATA[&]]>b" gives "a&b". Text inside child elements is left out, and
// nothing is trimmed.
std::string Text(pugi::xml_node node) {
  std::string out;
  for (pugi::xml_node child = node.first_child(); child; child = child.next_sibling()) {
    if (child.type() == pugi::node_pcdata || child.type() == pugi::node_cdata) out.append(child.value());
  }
  return out;
}

Result<std::int16_t> ReadInt16(pugi::xml_node node, std::string_view path) {
  return ReadInteger<std::int16_t>(node, path, "a 16-bit integer");
}

Result<std::int32_t> ReadInt32(pugi::xml_node node, std::string_view path) {
  return ReadInteger<std::int32_t>(node, path, "a 32-bit integer");
}

Result<std::int64_t> ReadInt64(pugi::xml_node node, std::string_view path) {
  return ReadInteger<std::int64_t>(node, path, "a 64-bit integer");
}

// These are the four literals of an XML Schema boolean; case matters, so "TRUE" is an error.
Result<bool> ReadBool(pugi::xml_node node, std::string_view path) {
  const std::string_view text = Trimmed(node.text().get());
  if (text == "true" || text == "1") return true;
  if (text == "false" || text == "0") return false;
  return DecodeError(std::string(path) + ": \"" + std::string(text) + "\" is not a boolean");
}

Result<MoRef> ReadMoRef(pugi::xml_node node, std::string_view path) {
  pugi::xml_attribute type = node.attribute("type");
  if (!type) return DecodeError(std::string(path) + ": the reference has no type");
  return MoRef{type.value(), Text(node)};
}

Result<std::vector<MoRef>> ReadMoRefArray(pugi::xml_node val, std::string_view path) {
  if (Status status = ExpectVimType(val, "ArrayOfManagedObjectReference", path); !status.ok()) {
    return status.error();
  }
  std::vector<MoRef> refs;
  std::size_t index = 0;
  for (pugi::xml_node element : Children(val, "ManagedObjectReference")) {
    // Positions in paths count from 1, as in XPath, so the third element is reported as
    // "ManagedObjectReference[3]".
    Result<MoRef> ref = ReadMoRef(element, Joined(path, "ManagedObjectReference[") + std::to_string(++index) + "]");
    if (!ref.ok()) return ref.error();
    refs.push_back(std::move(*ref));
  }
  return refs;
}

// A response without any returnval gives an empty vector, not an error. The first malformed entry
// ends the walk, and the contents gathered before it are dropped.
Result<std::vector<ObjectContentNodes>> WalkObjectContents(pugi::xml_node response) {
  const std::string response_path(LocalName(response));
  std::vector<ObjectContentNodes> contents;
  std::size_t index = 0;
  for (pugi::xml_node returnval : Children(response, "returnval")) {
    ObjectContentNodes content;
    content.path = response_path + "/returnval[" + std::to_string(++index) + "]";
    Result<pugi::xml_node> obj = RequiredChild(returnval, "obj", content.path);
    if (!obj.ok()) return obj.error();
    Result<MoRef> ref = ReadMoRef(*obj, Joined(content.path, "obj"));
    if (!ref.ok()) return ref.error();
    content.obj = std::move(*ref);
    std::size_t property_index = 0;
    for (pugi::xml_node prop : Children(returnval, "propSet")) {
      // The name is not known yet, so an error about a missing name can only give the position,
      // such as "propSet[2]". Once it has been read, the path switches to the name, such as
      // "propSet[summary]".
      const std::string prop_path = content.path + "/propSet[" + std::to_string(++property_index) + "]";
      Result<pugi::xml_node> name = RequiredChild(prop, "name", prop_path);
      if (!name.ok()) return name.error();
      PropertyValue property;
      property.name = Text(*name);
      property.path = content.path + "/propSet[" + property.name + "]";
      Result<pugi::xml_node> val = RequiredChild(prop, "val", property.path);
      if (!val.ok()) return val.error();
      property.val = *val;
      property.path += "/val";
      content.propSet.push_back(std::move(property));
    }
    contents.push_back(std::move(content));
  }
  return contents;
}

}  // namespace vcharvest::vim::internal
