// Property values of any path, read as the scalar they hold (vim/types.h PropertyValue), by the rules of
// decoding.h: the chosen properties of ObjectRecord (objects.h ObjectPaths::chosen).
#pragma once

#include <string_view>
#include <vector>

#include "base/error.h"
#include "vim/internal/decoding.h"
#include "vim/types.h"

namespace vcharvest::vim::internal {

// Reads a propSet's val by its xsi:type: the XML Schema integer kinds as an integer (a value beyond 64
// bits fails), xsd:boolean as a boolean, xsd:double and xsd:float as a double, any other xsd type and any
// text-only value (an enumeration) as a text cut to kLongestPropertyText bytes at a character; a
// ManagedObjectReference, an ArrayOf... type and any value holding elements as NotAScalar.
bool ReadPropertyValue(Decoding& decoding, const xml::Element& val, PropertyValue& out);

}  // namespace vcharvest::vim::internal
