// Test support: the references of the collector's mors dump ("mors: N" and N lines "Type:value").
#pragma once

#include <set>
#include <string>
#include <vector>

namespace vcharvest::testing {

// The references after the first "<mark>mors: N" line of `lines`, each without `mark` in front (the mark a
// caller gives lines written without a log prefix). Fails the current test when there is no such line or
// fewer than N lines follow it.
std::vector<std::string> DumpedRefs(const std::vector<std::string>& lines, const std::string& mark = "");

// The references of `refs` whose type (the text before ':') is one of `types`, in order.
std::vector<std::string> OfTypes(const std::vector<std::string>& refs, const std::set<std::string>& types);

}  // namespace vcharvest::testing
