// The decoders of the answers of client.h's operations, each from the answer body that Client::Call
// returned, by the rules of decoding.h. Each reports a fault found in the body as Call would.
#pragma once

#include <optional>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/moref.h"
#include "vim/types.h"

namespace vcharvest::vim::internal {

Result<ServiceContent> DecodeServiceContent(std::string_view body);
Result<UserSession> DecodeLogin(std::string_view body);
Status DecodeLogout(std::string_view body);
Result<MoRef> DecodeCreateContainerView(std::string_view body);

// The perfCounter list of the object content for `perfManager`; its other properties are not read.
Result<std::vector<PerfCounterInfo>> DecodePerfCounters(std::string_view body, const MoRef& perfManager);
// Its historicalInterval list, the same way.
Result<std::vector<PerfInterval>> DecodeHistoricalIntervals(std::string_view body, const MoRef& perfManager);
Result<PerfProviderSummary> DecodePerfProviderSummary(std::string_view body);
// The ArrayOfManagedObjectReference property `property` of the object content for `obj`; an object content
// without it gives an empty list.
Result<std::vector<MoRef>> DecodeMoRefList(std::string_view body, const MoRef& obj, std::string_view property);
// The currentSession of the object content for `sessionManager`; nullopt when the answer has none (the
// session is gone).
Result<std::optional<UserSession>> DecodeCurrentSession(std::string_view body, const MoRef& sessionManager);
// Any RetrievePropertiesResponse whose object contents can be read.
Status DecodeRetrieveProperties(std::string_view body);

// The fault of a whole, well-formed answer whose Body holds one; nullopt for any other body.
std::optional<Error> FaultOf(std::string_view body, long http_status);

}  // namespace vcharvest::vim::internal
