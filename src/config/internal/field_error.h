// The fault of one configuration field, as every check of the configuration reports it.
#pragma once

#include <string>
#include <string_view>
#include <utility>

#include "base/error.h"

namespace vcharvest::config::internal {

// "<path>: <problem>" (kConfig), the path, e.g. "Properties[1].ObjectType[0]", in parts().path too.
inline Error FieldError(std::string path, std::string_view problem) {
  std::string text = path + ": " + std::string(problem);
  ErrorParts parts;
  parts.path = std::move(path);
  return Error(ErrorKind::kConfig, std::move(text), std::move(parts));
}

}  // namespace vcharvest::config::internal
