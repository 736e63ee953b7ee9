// Test support: a real InfluxDB 1.x server (Debian's influxd) on a free loopback port, private to one test
// process. Data, meta and WAL folders live in a temporary folder; reporting, the admin UI and every other
// listener are off or bound to 127.0.0.1; the server is stopped by its process id when the object goes away, and
// it also dies with the test process (parent-death signal), so no server outlives a test run.
//
// Every method throws std::runtime_error with a message naming what failed (and the server's log tail where it
// helps); GoogleTest reports an exception thrown in a test as that test's failure.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "support/process.h"

namespace vcharvest::testing {

struct InfluxServerOptions {
  // Turns on authentication; the admin user below is created at start and the fixture's own queries use it.
  bool auth = false;
  std::string admin_user = "fixture-admin";
  std::string admin_password = "fixture-admin-password";
  // The server's limit on a request body in bytes (its default is 25000000); 0 lifts the limit.
  std::int64_t max_body_size = 25000000;
  // How long the server may take to answer /ping after it was started.
  std::chrono::milliseconds start_timeout{60000};
};

// One stored point, as read back over /query.
struct InfluxRow {
  std::string measurement;
  std::int64_t time = 0;                           // seconds since the Unix epoch
  std::map<std::string, std::string> tags;         // tags without value (absent on this point) are left out
  std::map<std::string, nlohmann::json> fields;    // only the fields this point carries
  std::map<std::string, std::string> field_types;  // the server's type of each field: integer, float, string, boolean

  // The point in line protocol with a time stamp in seconds: escaped measurement, tags in key order, fields in
  // key order (integers with the suffix i), the time. Compare with golden lines.
  std::string Line() const;
};

class InfluxServer {
 public:
  // Starts the server and waits until /ping answers 204; with auth, creates the admin user.
  explicit InfluxServer(InfluxServerOptions options = {});
  // SIGTERM, then SIGKILL when the server has not ended within ten seconds; always reaped.
  ~InfluxServer();
  InfluxServer(const InfluxServer&) = delete;
  InfluxServer& operator=(const InfluxServer&) = delete;

  int port() const { return http_port_; }
  pid_t pid() const { return pid_; }
  const InfluxServerOptions& options() const { return options_; }
  // "http://127.0.0.1:<port>", the value for InfluxDB.Hostname.
  std::string Url() const;
  // The last `lines` lines of the server's standard output and standard error.
  std::string LogTail(std::size_t lines = 40) const;

  // CREATE DATABASE; throws when the server reports an error.
  void CreateDatabase(const std::string& name);
  // POSTs `influxql` to /query with the form fields db (when not empty) and q, and with epoch=s so that
  // times come back as integer seconds. Returns the parsed answer whatever its status (statement errors
  // are part of the JSON); throws on a transport failure or an answer that is not JSON.
  nlohmann::json Query(const std::string& database, const std::string& influxql);
  // Every point of `measurement` in `database`, ordered by time, then by tags. Throws on a query error.
  std::vector<InfluxRow> Points(const std::string& database, const std::string& measurement);
  // The measurement names of `database` in the server's (sorted) order.
  std::vector<std::string> Measurements(const std::string& database);

 private:
  enum class Start { kReady, kPortTaken };
  Start StartOnce();
  void CreateAdminUser();
  void Stop();
  nlohmann::json QueryOrThrow(const std::string& database, const std::string& influxql);

  InfluxServerOptions options_;
  TempDir dir_;
  int http_port_ = 0;
  pid_t pid_ = -1;
};

// A server with default options shared by every test of the process, started on first use and stopped when the
// process exits. Tests sharing it use distinct database names.
InfluxServer& SharedInfluxServer();

// InfluxQL quoting: an identifier in double quotes, a string literal in single quotes, with backslash escapes.
std::string QuoteIdentifier(const std::string& name);
std::string QuoteString(const std::string& text);

}  // namespace vcharvest::testing
