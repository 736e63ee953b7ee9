// Test support: one whole pass of the collector binary, its streams made comparable, and the points it stored in
// a real InfluxDB.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "support/collector.h"
#include "support/influx_server.h"
#include "support/process.h"

namespace vcharvest::testing {

inline constexpr std::int64_t kSecond = 1000000000;  // nanoseconds

// The system clock in nanoseconds since the Unix epoch.
std::int64_t NowNanos();

// A log line without its date prefix; a line written without one (a dump) shows as "| " and the line.
std::string ShownLine(const std::string& line);
// ShownLine of every line of a stream.
std::vector<std::string> ShownLines(const std::string& text);

// The configuration of a pass over `vcenters` (records with Hostname, Username, Password) that asks for
// cpu.usage.average of virtual machines and hosts over 60 seconds, with `domain`, writing to `influx`.
nlohmann::json PassConfiguration(const nlohmann::json& vcenters, const std::string& domain,
                                 const nlohmann::json& influx);

struct Pass {
  ProcessResult process;
  std::int64_t before = 0;  // clock readings around the run, nanoseconds since the Unix epoch
  std::int64_t after = 0;
  std::vector<std::string> out;  // the streams as the pass's `show` made them
  std::vector<std::string> err;
};

using ShowLines = std::function<std::vector<std::string>(const std::string& text)>;

// Runs one pass, trusting only the authorities in `trusted` (joined into one bundle given as SSL_CERT_FILE); with
// no arguments in `options`, the pass runs with -debug=false. A pass that does not exit with 0 fails the test.
Pass RunPass(const nlohmann::json& configuration, const std::vector<std::filesystem::path>& trusted,
             CollectorOptions options = {}, const ShowLines& show = ShownLines);

// Every stored point of `database` as a line without its time, sorted. Each time must lie inside the pass, except
// for lines that start with `written_before` (when not empty), which the test stored itself.
std::vector<std::string> StoredLines(InfluxServer& server, const std::string& database, const Pass& pass,
                                     const std::string& written_before = "");

}  // namespace vcharvest::testing
