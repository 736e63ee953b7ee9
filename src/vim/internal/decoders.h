// The decoders of the answers of client.h's operations, each from the answer body that Client::Call
// returned. Each parses the body once and reports a fault found in it as Call would.
#pragma once

#include <string>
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

// The perfCounter list of the object content for `perfManager`.
Result<std::vector<PerfCounterInfo>> DecodePerfCounters(std::string_view body, const MoRef& perfManager);
// The ArrayOfManagedObjectReference property `property` of the object content for `obj`; an object content
// without it gives an empty list.
Result<std::vector<MoRef>> DecodeMoRefList(std::string_view body, const MoRef& obj, std::string_view property);
// Any RetrieveProperties answer whose object contents can be walked.
Status DecodeRetrieveProperties(std::string_view body);

}  // namespace vcharvest::vim::internal
