// Test support: the order of a query session's requests, whose pools, clusters and names are retrieved beside
// the summaries.
#pragma once

#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace vcharvest::testing {

// Whether `sent` (each request described beginning with "RetrieveProperties <type>" or the operation) is a sending order the
// discovery may have for `serial`, the order a serial pass sends. The pools, clusters, datastores, datacenters'
// chosen values (any paths but "name" alone and "name,vmFolder", which are the datacenters' names) and names
// go out on a thread of their own, in that order (a retrieval of nothing is not sent), from the start of the summaries;
// so in `sent` they may come before, between or after the summaries (after the container views, before the
// performance query), and a failure of the summaries may find some of them already sent. When the serial
// order ends on one of them before its logout (it failed, or was the last), exactly those up to it were
// sent. Every other request keeps its place.
::testing::AssertionResult SentInAnOrderOf(const std::vector<std::string>& sent,
                                           const std::vector<std::string>& serial);

}  // namespace vcharvest::testing
