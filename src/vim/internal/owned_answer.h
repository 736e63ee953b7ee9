// An answer body handed over to its decoder, which parses it in place: the document's text then lives in
// the answer's own buffer instead of a copy, which halves the text's share of a large answer.
#pragma once

#include <string>

namespace vcharvest::vim::internal {

struct OwnedAnswer {
  std::string text;
};

}  // namespace vcharvest::vim::internal
