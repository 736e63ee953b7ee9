#include "support/side_retrievals.h"

#include <algorithm>
#include <array>
#include <string_view>

namespace vcharvest::testing {
namespace {

constexpr std::array<std::string_view, 5> kSideOrder = {
    "RetrievePropertiesEx ResourcePool", "RetrievePropertiesEx ClusterComputeResource",
    "RetrievePropertiesEx Datastore",    "RetrievePropertiesEx Datacenter",
    "RetrievePropertiesEx VirtualMachine,HostSystem"};

// Whether `request`, described in full (DescribeRequest), retrieves the names through the views alone: every
// property spec it holds asks for "name" only, whatever the types.
bool IsNamesDescription(std::string_view request) {
  constexpr std::string_view kOperation = "RetrievePropertiesEx ";
  if (!request.starts_with(kOperation) || request.find(" [ContainerView:") == std::string_view::npos) return false;
  std::string_view specs = request.substr(kOperation.size());
  specs = specs.substr(0, specs.find(" ["));
  bool any = false;
  for (std::size_t at = specs.find("paths="); at != std::string_view::npos; at = specs.find("paths=", at + 1)) {
    const std::size_t end = specs.find(' ', at);
    if (specs.substr(at, end == std::string_view::npos ? end : end - at) != "paths=name") return false;
    any = true;
  }
  return any;
}

// Whether `request` is the datacenters' own retrieval of their names (and VM folders), on the caller's
// thread before the others; a retrieval of datacenters beside asks for other paths (in these tests).
bool IsDatacentersNames(std::string_view request) {
  return request.starts_with("RetrievePropertiesEx Datacenter paths=name [") ||
         request.starts_with("RetrievePropertiesEx Datacenter paths=name,vmFolder [");
}

// The place of `request` in kSideOrder, which its description begins with; kSideOrder.size() for another.
std::size_t SideRank(std::string_view request) {
  if (IsNamesDescription(request)) return kSideOrder.size() - 1;
  if (IsDatacentersNames(request)) return kSideOrder.size();
  for (std::size_t rank = 0; rank < kSideOrder.size(); ++rank) {
    const std::string_view kind = kSideOrder[rank];
    if (request.starts_with(kind) && (request.size() == kind.size() || request[kind.size()] == ' ')) return rank;
  }
  return kSideOrder.size();
}

bool IsSide(std::string_view request) { return SideRank(request) < kSideOrder.size(); }

bool IsView(std::string_view request) { return request.starts_with("RetrieveProperties ContainerView"); }

struct Split {
  std::vector<std::string> main;
  std::vector<std::string> side;
};

Split SplitOff(const std::vector<std::string>& requests) {
  Split split;
  for (const std::string& request : requests) (IsSide(request) ? split.side : split.main).push_back(request);
  return split;
}

// Whether `side` keeps the relative order of kSideOrder, each at most once (a retrieval of nothing is not sent).
bool InSideOrder(const std::vector<std::string>& side) {
  return std::adjacent_find(side.begin(), side.end(), [](const std::string& a, const std::string& b) {
           return SideRank(a) >= SideRank(b);
         }) == side.end();
}

std::string Joined(const std::vector<std::string>& requests) {
  std::string out;
  for (const std::string& request : requests) out += (out.empty() ? "" : ", ") + request;
  return "{" + out + "}";
}

}  // namespace

::testing::AssertionResult SentInAnOrderOf(const std::vector<std::string>& sent,
                                           const std::vector<std::string>& serial) {
  const Split got = SplitOff(sent);
  const Split want = SplitOff(serial);
  const auto failure = [&](std::string_view why) {
    return ::testing::AssertionFailure() << why << ": sent " << Joined(sent) << ", serial " << Joined(serial);
  };
  if (got.main != want.main) return failure("the other requests differ");
  // Beside the summaries: after the views that list their objects, before the performance query that needs them.
  const auto last_view = std::find_if(sent.rbegin(), sent.rend(), IsView).base();
  const auto query = std::find_if(sent.begin(), sent.end(), [](std::string_view r) { return r.starts_with("QueryPerf"); });
  for (auto at = sent.begin(); at != sent.end(); ++at) {
    if (IsSide(*at) && (at < last_view || at > query)) return failure("a retrieval went out of its phase");
  }
  if (!InSideOrder(got.side)) return failure("the pools, clusters and names are out of their order");
  if (got.side.size() < want.side.size() || !std::equal(want.side.begin(), want.side.end(), got.side.begin())) {
    return failure("a retrieval of the serial order is missing");
  }
  // A serial order that ends (before its logout) on one of them ends there: it failed, or was the last.
  const bool ends_on_side = serial.size() >= 2 && IsSide(serial[serial.size() - 2]);
  if (ends_on_side && got.side.size() != want.side.size()) return failure("a retrieval followed the last one");
  return ::testing::AssertionSuccess();
}

}  // namespace vcharvest::testing
