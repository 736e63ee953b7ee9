// The decoders of the answers of client.h's operations, each from the answer body that Client::Call
// returned. Each parses the body once and reports a fault found in it as Call would. Each comes in two
// forms: one parses the owned answer in place, the other a copy of the text it is shown.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/moref.h"
#include "vim/internal/owned_answer.h"
#include "vim/types.h"

namespace vcharvest::vim::internal {

Result<ServiceContent> DecodeServiceContent(std::string_view body);
Result<ServiceContent> DecodeServiceContent(OwnedAnswer answer);
Result<UserSession> DecodeLogin(std::string_view body);
Result<UserSession> DecodeLogin(OwnedAnswer answer);
Status DecodeLogout(std::string_view body);
Status DecodeLogout(OwnedAnswer answer);
Result<MoRef> DecodeCreateContainerView(std::string_view body);
Result<MoRef> DecodeCreateContainerView(OwnedAnswer answer);

// The perfCounter list of the object content for `perfManager`.
Result<std::vector<PerfCounterInfo>> DecodePerfCounters(std::string_view body, const MoRef& perfManager);
Result<std::vector<PerfCounterInfo>> DecodePerfCounters(OwnedAnswer answer, const MoRef& perfManager);
// The ArrayOfManagedObjectReference property `property` of the object content for `obj`; an object content
// without it gives an empty list.
Result<std::vector<MoRef>> DecodeMoRefList(std::string_view body, const MoRef& obj, std::string_view property);
Result<std::vector<MoRef>> DecodeMoRefList(OwnedAnswer answer, const MoRef& obj, std::string_view property);
// Any RetrieveProperties answer whose object contents can be walked.
Status DecodeRetrieveProperties(std::string_view body);
Status DecodeRetrieveProperties(OwnedAnswer answer);

}  // namespace vcharvest::vim::internal
