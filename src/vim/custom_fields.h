// The custom attributes' definitions: the CustomFieldsManager's "field".
#pragma once

#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/moref.h"
#include "net/http.h"
#include "vim/client.h"
#include "vim/types.h"

namespace vcharvest::vim {

// Every definition of the manager, in answer order; none when it has none.
Result<std::vector<CustomFieldDef>> RetrieveCustomFieldDefs(Client& client, const MoRef& propertyCollector,
                                                            const MoRef& customFieldsManager,
                                                            const net::AbortSignal* abort = nullptr);

namespace internal {
// The answer of that retrieval (a RetrieveProperties body), by the rules of internal/decoding.h.
Result<std::vector<CustomFieldDef>> DecodeCustomFieldDefs(std::string_view body);
}  // namespace internal

}  // namespace vcharvest::vim
