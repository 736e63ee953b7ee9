// The QueryPerf request of the performance manager: its query specs and the request element, written into
// one flat buffer; the request of a large inventory runs to megabytes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

#include "base/error.h"
#include "base/moref.h"

namespace vcharvest::vim {

struct PerfMetricId {
  std::int32_t counterId = 0;
  std::string instance;  // "" asks for the aggregate, "*" for every instance
};

// One entity's part of the query. maxSample and format are never sent: every sample of the window comes
// back, in the normal (not CSV) form.
struct PerfQuerySpec {
  MoRef entity;
  std::int64_t startTime = 0;  // nanoseconds since the Unix epoch
  std::int64_t endTime = 0;    // nanoseconds since the Unix epoch
  // A view of the caller's list, which must outlive the request's building; left out when empty.
  std::span<const PerfMetricId> metricId;
  std::int32_t intervalId = 20;
};

// The QueryPerf element in namespace "urn:vim25", ready for Client::Call. Fails (kInvalid) when a text
// holds a control character that XML 1.0 cannot carry, naming the text.
Result<std::string> BuildQueryPerf(const MoRef& perfManager, std::span<const PerfQuerySpec> querySpec);

// The whole request document of that call (the SOAP envelope around the QueryPerf element, as Client::Call
// would send it) written into `document`, which is emptied first and keeps its capacity: a thread that sends
// call after call writes each into the pages of the last instead of faulting in fresh ones. The same
// failures as BuildQueryPerf; `document` then holds no request.
Status WriteQueryPerfDocument(const MoRef& perfManager, std::span<const PerfQuerySpec> querySpec,
                              std::string& document);

// The size of a request as a vCenter measures it, in XML elements (start tags) of the whole request document:
// the SOAP envelope (Envelope in soap.h) with the QueryPerf element and its _this, and what each spec adds
// to it. A vCenter refuses a request above its element limit before reading it.
inline constexpr std::size_t kQueryPerfFrameElements = 4;
std::size_t QuerySpecElements(const PerfQuerySpec& spec);

// xsd:dateTime in UTC with a nine-digit fraction, e.g. "2026-12-20T11:59:59.400000000Z".
std::string FormatDateTime(std::int64_t unix_nanos);

}  // namespace vcharvest::vim
