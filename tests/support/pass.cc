/*
 * Runs the collector once with a given configuration and makes what it left behind comparable.
 * RunPass brackets the run with two clock readings, and StoredLines later holds the time of each
 * point read back from the database against them.
 */
#include "support/pass.h"

#include <algorithm>
#include <chrono>

#include <gtest/gtest.h>

namespace vcharvest::testing {

std::int64_t NowNanos() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

std::string ShownLine(const std::string& line) { return AfterLogPrefix(line).value_or("| " + line); }

std::vector<std::string> ShownLines(const std::string& text) {
  std::vector<std::string> lines;
  for (const std::string& line : Lines(text)) lines.push_back(ShownLine(line));
  return lines;
}

nlohmann::json PassConfiguration(const nlohmann::json& vcenters, const std::string& domain,
                                 const nlohmann::json& influx) {
  // nlohmann::json takes a braced list as an object only when each element is a pair starting with
  // a string, so the two type names become an array.
  return {{"VCenters", vcenters},
          {"Metrics",
           {{{"ObjectType", {"VirtualMachine", "HostSystem"}},
             {"Definition", {{{"Metric", "cpu.usage.average"}, {"Instances", ""}}}}}}},
          {"Interval", 60},
          {"Domain", domain},
          {"InfluxDB", influx}};
}

Pass RunPass(const nlohmann::json& configuration, const std::vector<std::filesystem::path>& trusted,
             CollectorOptions options, const ShowLines& show) {
  TempDir dir;
  std::string bundle;
  for (const std::filesystem::path& file : trusted) bundle += ReadFile(file);
  if (options.args.empty()) options.args = {"-debug=false"};
  // The folder lives until this function returns, so the bundle is there for the whole run.
  options.env["SSL_CERT_FILE"] = dir.Write("trusted.pem", bundle).string();
  Pass pass;
  pass.before = NowNanos();
  pass.process = RunCollector(configuration, options);
  pass.after = NowNanos();
  EXPECT_EQ(pass.process.exit_status, 0);
  pass.out = show(pass.process.out);
  pass.err = show(pass.process.err);
  return pass;
}

std::vector<std::string> StoredLines(InfluxServer& server, const std::string& database, const Pass& pass,
                                     const std::string& written_before) {
  std::vector<std::string> lines;
  for (const std::string& measurement : server.Measurements(database)) {
    for (const InfluxRow& row : server.Points(database, measurement)) {
      const std::string line = row.Line();
      // The time is the last part of the line, so cutting at the final space leaves spaces inside
      // tags and fields alone.
      lines.push_back(line.substr(0, line.rfind(' ')));
      if (!written_before.empty() && line.starts_with(written_before)) continue;
      // Points carry whole seconds, so the bounds are cut to seconds too: a pass begun at 10.7 s
      // may store a point at 10.
      EXPECT_GE(row.time, pass.before / kSecond) << line;
      EXPECT_LE(row.time, pass.after / kSecond) << line;
    }
  }
  std::sort(lines.begin(), lines.end());
  return lines;
}

}  // namespace vcharvest::testing
