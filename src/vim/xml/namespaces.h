// The namespaces vim25 documents use, in one table: the requests are written with these names and the
// answers' names are resolved against them.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>

namespace vcharvest::vim::xml {

// A namespace as the reader tells them apart: fixed once per declaration, so that names compare cheaply.
// kNone is no namespace at all; kOther is any namespace outside the table.
enum class Space : std::uint8_t { kNone, kOther, kSoapEnvelope, kXsi, kXsd, kVim, kXml };

struct NamespaceName {
  Space space;
  std::string_view uri;
};

inline constexpr std::array<NamespaceName, 5> kNamespaces{{
    {Space::kSoapEnvelope, "http://schemas.xmlsoap.org/soap/envelope/"},
    {Space::kXsi, "http://www.w3.org/2001/XMLSchema-instance"},
    {Space::kXsd, "http://www.w3.org/2001/XMLSchema"},
    {Space::kVim, "urn:vim25"},
    {Space::kXml, "http://www.w3.org/XML/1998/namespace"},
}};

// The URI of a namespace of the table; "" for kNone and kOther.
constexpr std::string_view UriOf(Space space) {
  for (const NamespaceName& name : kNamespaces) {
    if (name.space == space) return name.uri;
  }
  return {};
}

// The namespace a declaration's URI names: kNone for "", kOther outside the table.
constexpr Space SpaceOf(std::string_view uri) {
  if (uri.empty()) return Space::kNone;
  for (const NamespaceName& name : kNamespaces) {
    if (name.uri == uri) return name.space;
  }
  return Space::kOther;
}

}  // namespace vcharvest::vim::xml
