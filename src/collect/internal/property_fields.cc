/*
 * Sorts the property values of an object into fields and unusable ones. AddPropertyFields looks at
 * the type each value holds: a scalar goes into the fields under its converted path, the rest goes
 * to UnusableProperties, which Line later turns into one message.
 */
#include "collect/internal/property_fields.h"

#include <cmath>
#include <type_traits>
#include <variant>

#include "base/text.h"

namespace vcharvest::collect {

std::string PropertyFieldName(std::string_view path) { return ReplaceAll(path, ".", "_"); }

void UnusableProperties::Note(std::string_view path, std::string sent) {
  // The map's transparent comparison lets a string_view be looked up directly, so a path that is
  // already noted costs no new string.
  if (sent_.find(path) == sent_.end()) sent_.emplace(std::string(path), std::move(sent));
}

void UnusableProperties::Merge(const UnusableProperties& other) {
  for (const auto& [path, sent] : other.sent_) Note(path, sent);
}

std::optional<std::string> UnusableProperties::Line(std::string_view type) const {
  if (sent_.empty()) return std::nullopt;
  std::string line = "Properties of " + std::string(type) + " that are not one scalar:";
  const char* separator = " ";
  for (const auto& [path, sent] : sent_) {
    line += separator + path + " (" + EscapeForMessage(sent) + ")";
    separator = ", ";
  }
  return line;
}

void AddPropertyFields(std::span<const vim::ObjectProperty> properties, influx::TypedFields& fields,
                       UnusableProperties& unusable) {
  for (const vim::ObjectProperty& property : properties) {
    std::visit(
        [&](const auto& value) {
          using T = std::decay_t<decltype(value)>;
          // The choice is made at compile time because only NotAScalar has a `sent` member, and
          // the code for it would not compile for the other types.
          if constexpr (std::is_same_v<T, vim::NotAScalar>) {
            unusable.Note(property.path, value.sent);
          } else if constexpr (std::is_same_v<T, double>) {
            if (std::isfinite(value)) {
              fields.insert_or_assign(PropertyFieldName(property.path), value);
            } else {
              // NaN is tested first: it fails every comparison and would otherwise be noted as
              // "-INF".
              unusable.Note(property.path, std::isnan(value) ? "NaN" : value > 0 ? "INF" : "-INF");
            }
          } else {
            // A later value replaces an earlier one of the same field name, which differing paths
            // can share: "a.b" and "a_b" both become "a_b".
            fields.insert_or_assign(PropertyFieldName(property.path), value);
          }
        },
        property.value);
  }
}

}  // namespace vcharvest::collect
