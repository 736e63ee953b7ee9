/*
 * Reads the val of an arbitrary property into one PropertyValue, choosing the reader by the
 * declared type. Integers, booleans and doubles are parsed, references and arrays are passed over,
 * and everything else goes to ReadText, which finds out whether it is text at all. On success each
 * way has consumed val up to its end tag, by reading it or by Skip, so the caller can go on from
 * there.
 */
#include "vim/internal/property_values.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <string>

#include "base/text.h"
#include "base/utf8.h"

namespace vcharvest::vim::internal {
namespace {

// The XML Schema types derived from xsd:integer.
constexpr std::array<std::string_view, 13> kIntegerTypes{{
    "integer", "long", "int", "short", "byte", "nonNegativeInteger", "positiveInteger", "nonPositiveInteger",
    "negativeInteger", "unsignedLong", "unsignedInt", "unsignedShort", "unsignedByte",
}};

bool IsIntegerType(std::string_view local) {
  return std::find(kIntegerTypes.begin(), kIntegerTypes.end(), local) != kIntegerTypes.end();
}

// A text-only value, or NotAScalar naming `sent` when it holds elements.
bool ReadText(Decoding& decoding, const xml::Element& val, std::string sent, PropertyValue& out) {
  std::string_view text;
  bool holds_child = false;
  if (!decoding.reader().TextOrChild(val, text, holds_child)) return false;
  if (holds_child) {
    out = NotAScalar{std::move(sent)};
    return decoding.reader().Skip(val);
  }
  // The limit counts bytes, so a character that would straddle it is dropped whole.
  out = std::string(text.substr(0, Utf8PrefixLength(text, kLongestPropertyText)));
  return true;
}

bool ReadDouble(Decoding& decoding, const xml::Element& val, PropertyValue& out) {
  std::string_view text;
  if (!decoding.reader().Text(val, text)) return false;
  double value = 0;
  if (!xml::ParseDouble(text, value)) return decoding.Fail(QuotePeerText(text) + " is not a double");
  out = value;
  return true;
}

template <typename T>
bool ReadAs(Decoding& decoding, const xml::Element& val, PropertyValue& out) {
  // Parsed into a local first, so `out` is unchanged when the value does not parse.
  T value{};
  if (!decoding.Value(val, value)) return false;
  out = value;
  return true;
}

}  // namespace

bool ReadPropertyValue(Decoding& decoding, const xml::Element& val, PropertyValue& out) {
  const std::optional<xml::Name> type = decoding.Type();
  if (decoding.failed()) return false;
  if (!type) return ReadText(decoding, val, "no xsi:type", out);
  // The type's view lasts only until the reader reads on.
  std::string sent(type->written);
  if (type->space == xml::Space::kXsd) {
    if (IsIntegerType(type->local)) return ReadAs<std::int64_t>(decoding, val, out);
    if (type->local == "boolean") return ReadAs<bool>(decoding, val, out);
    if (type->local == "double" || type->local == "float") return ReadDouble(decoding, val, out);
    return ReadText(decoding, val, std::move(sent), out);
  }
  if (type->local == "ManagedObjectReference" || type->local.starts_with("ArrayOf")) {
    out = NotAScalar{std::move(sent)};
    return decoding.reader().Skip(val);
  }
  // The name of a vim25 type does not tell an enumeration from a data object; ReadText decides by
  // the content, keeping the text of the first and giving NotAScalar for the second.
  return ReadText(decoding, val, std::move(sent), out);
}

}  // namespace vcharvest::vim::internal
