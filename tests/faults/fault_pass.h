// Helpers of the fault tests: one whole pass of the collector binary with its lines made comparable, expected
// lines with placeholders and patterns, and the sessions a simulated vCenter saw.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <map>
#include <regex>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "support/sim_requests.h"
#include "support/collector.h"
#include "support/loopback.h"
#include "support/influx_server.h"
#include "support/pass.h"
#include "support/process.h"
#include "support/vcenter_sim.h"

namespace vcharvest::faults {

using json = nlohmann::json;
using Lines = std::vector<std::string>;

using testing::Pass;
using testing::RefusingPort;
using testing::StoredLines;

// The lines of one stream: a log line without its date prefix, a line written without one as "| " and the line.
// A dump of the discovered references ("mors: N" and N references) shows as the one line "| mors dump"; a dump
// whose count does not match the lines after it fails the test.
inline Lines Shown(const std::string& text) {
  const Lines lines = testing::Lines(text);
  static const std::regex kDumpHead("mors: ([0-9]+)");
  static const std::regex kRef("[A-Za-z]+:[^ ]+");
  Lines shown;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    const std::string& line = lines[i];
    std::smatch head;
    if (std::regex_match(line, head, kDumpHead)) {
      const std::size_t count = std::stoul(head[1].str());
      bool refs = i + count < lines.size();
      for (std::size_t k = 1; refs && k <= count; ++k) refs = std::regex_match(lines[i + k], kRef);
      EXPECT_TRUE(refs) << "a dump of " << count << " references without them:\n" << text;
      shown.push_back("| mors dump");
      i += count;
      continue;
    }
    shown.push_back(testing::ShownLine(line));
  }
  return shown;
}

// Expected lines hold placeholders such as "{F}" for a host; a line that starts with "~" is a regular expression
// (ECMAScript) that must match the whole line, with each placeholder standing for its value taken literally.
inline std::string RegexQuoted(const std::string& text) {
  static const std::regex kSpecial(R"([.^$|()\[\]{}*+?\\])");
  return std::regex_replace(text, kSpecial, R"(\$&)");
}

inline std::string Expanded(std::string line, const std::map<std::string, std::string>& values, bool pattern) {
  for (const auto& [name, value] : values) {
    const std::string replacement = pattern ? RegexQuoted(value) : value;
    for (std::size_t at = line.find(name); at != std::string::npos; at = line.find(name, at + replacement.size())) {
      line.replace(at, name.size(), replacement);
    }
  }
  return line;
}

inline ::testing::AssertionResult LinesMatch(const Lines& actual, const Lines& expected,
                                             const std::map<std::string, std::string>& values) {
  bool same = actual.size() == expected.size();
  for (std::size_t i = 0; same && i < actual.size(); ++i) {
    const bool pattern = !expected[i].empty() && expected[i][0] == '~';
    const std::string want = Expanded(pattern ? expected[i].substr(1) : expected[i], values, pattern);
    same = pattern ? std::regex_match(actual[i], std::regex(want)) : actual[i] == want;
  }
  if (same) return ::testing::AssertionSuccess();
  auto failure = ::testing::AssertionFailure() << "expected:\n";
  for (const std::string& line : expected) failure << "  " << Expanded(line, values, false) << "\n";
  failure << "actual:\n";
  for (const std::string& line : actual) failure << "  " << line << "\n";
  return failure;
}

// `count` copies of the lines in order.
inline Lines Repeated(const Lines& lines, int count) {
  Lines out;
  for (int i = 0; i < count; ++i) out.insert(out.end(), lines.begin(), lines.end());
  return out;
}

inline Lines Joined(std::initializer_list<Lines> parts) {
  Lines out;
  for (const Lines& part : parts) out.insert(out.end(), part.begin(), part.end());
  return out;
}

// Runs one pass (without debug lines unless `options` has arguments) trusting only the authorities in `trusted`,
// its streams as Shown makes them. The collector fixture checks on every run that no configured credential shows
// on either stream.
inline Pass RunPass(const json& configuration, const std::vector<std::filesystem::path>& trusted,
                    testing::CollectorOptions options = {}) {
  return testing::RunPass(configuration, trusted, std::move(options), Shown);
}

// A logged request as its operation and, for a retrieval, its property specs' types (RequestKind).
inline std::string Operation(const json& request) { return testing::RequestKind(request); }

// The request log cut into sessions, each from its RetrieveServiceContent on.
inline std::vector<std::vector<json>> Sessions(const std::vector<json>& requests) {
  std::vector<std::vector<json>> sessions;
  for (const json& request : requests) {
    if (sessions.empty() || request.value("operation", "") == "RetrieveServiceContent") sessions.emplace_back();
    sessions.back().push_back(request);
  }
  return sessions;
}

// Whether the sessions a simulated vCenter saw ended as `logout` says, one entry per session: true, the session's
// last request is its only Logout and carries the cookie its Login set; false, no Logout was sent in it.
inline ::testing::AssertionResult SessionsEnd(const std::vector<json>& requests, const std::vector<bool>& logout) {
  const std::vector<std::vector<json>> sessions = Sessions(requests);
  auto describe = [&] {
    std::string text;
    for (const auto& session : sessions) {
      text += "  session:";
      for (const json& request : session) text += " [" + Operation(request) + "]";
      text += "\n";
    }
    return text;
  };
  if (sessions.size() != logout.size()) {
    return ::testing::AssertionFailure() << sessions.size() << " sessions where " << logout.size()
                                         << " were expected:\n"
                                         << describe();
  }
  for (std::size_t i = 0; i < sessions.size(); ++i) {
    const std::vector<json>& session = sessions[i];
    const auto logouts = std::count_if(session.begin(), session.end(),
                                       [](const json& r) { return r.value("operation", "") == "Logout"; });
    if (!logout[i]) {
      if (logouts != 0) return ::testing::AssertionFailure() << "session " << i << " has a Logout:\n" << describe();
      continue;
    }
    std::string cookie;
    for (const json& request : session) {
      if (request.value("operation", "") == "Login") cookie = request.value("newSession", "");
    }
    const json& last = session.back();
    if (logouts != 1 || last.value("operation", "") != "Logout" || cookie.empty() ||
        last.value("session", "") != cookie) {
      return ::testing::AssertionFailure() << "session " << i << " does not end with its one Logout:\n" << describe();
    }
  }
  return ::testing::AssertionSuccess();
}

// The number of logged requests of `operation` (as Operation() shows it).
inline long CountOf(const std::vector<json>& requests, const std::string& operation) {
  return std::count_if(requests.begin(), requests.end(), [&](const json& r) { return Operation(r) == operation; });
}

// A database name no other pass of this test process uses (they share one InfluxDB server).
inline std::string UniqueDatabase(const std::string& prefix) {
  static int count = 0;
  return prefix + "_" + std::to_string(++count);
}

// The configuration of a pass over `vcenters` (records with Hostname, Username, Password) that asks for one
// counter of virtual machines and hosts and writes to `influx`.
inline json Configuration(const json& vcenters, const json& influx) {
  return testing::PassConfiguration(vcenters, "", influx);
}

inline json VCenterRecord(const std::string& hostname, const std::string& user, const std::string& password) {
  return {{"Hostname", hostname}, {"Username", user}, {"Password", password}};
}

// The second vCenter of every two-vCenter pass: one cluster with one host and no virtual machine, every sample 5.
inline constexpr char kSecondScenario[] = R"({
  "username": "second-user", "password": "second-Pa55",
  "datacenters": [{"clusters": [{"name": "C2", "hosts": [{"name": "h2", "cores": 2, "threads": 4}], "vms": 0}]}],
  "perf": {"default": [5]}
})";
inline constexpr char kSecondUser[] = "second-user";
inline constexpr char kSecondPassword[] = "second-Pa55";

inline Lines SecondLines(const testing::VcenterSim& second) {
  return {"hostsystem,host=" + second.hostport() + ",name=h2 cpu_corecount_total=4i,cpu_usage_average=5i"};
}

}  // namespace vcharvest::faults
