#include "support/influx_server.h"

#include <curl/curl.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <mutex>
#include <sstream>
#include <stdexcept>
#include <thread>
#include <tuple>

#include "support/loopback.h"

namespace vcharvest::testing {
namespace fs = std::filesystem;
namespace {

constexpr const char* kInfluxd = "/usr/bin/influxd";
constexpr int kStartAttempts = 5;
constexpr auto kStopGrace = std::chrono::seconds(10);
constexpr long kRequestTimeoutSeconds = 60;

// ---- HTTP through libcurl ----

struct CurlDeleter {
  void operator()(CURL* handle) const { curl_easy_cleanup(handle); }
};
using CurlHandle = std::unique_ptr<CURL, CurlDeleter>;
struct CurlFree {
  void operator()(char* text) const { curl_free(text); }
};
using CurlText = std::unique_ptr<char, CurlFree>;

void InitCurlOnce() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

std::size_t AppendBody(char* data, std::size_t size, std::size_t count, void* sink) {
  static_cast<std::string*>(sink)->append(data, size * count);
  return size * count;
}

struct HttpAnswer {
  long status = 0;
  std::string body;
};

struct HttpCall {
  std::string url;
  bool post = false;
  std::string form;  // the POST body, already form-encoded
  std::string user;  // Basic credentials when not empty
  std::string password;
};

void Check(CURLcode code, const char* what) {
  if (code != CURLE_OK) throw std::runtime_error(std::string("curl_easy_setopt ") + what + ": " + curl_easy_strerror(code));
}

// Returns the status and body, or throws with curl's wording of the transport failure.
HttpAnswer Send(const HttpCall& call) {
  InitCurlOnce();
  CurlHandle curl(curl_easy_init());
  if (!curl) throw std::runtime_error("curl_easy_init failed");
  HttpAnswer answer;
  char error[CURL_ERROR_SIZE] = "";
  CURL* h = curl.get();
  Check(curl_easy_setopt(h, CURLOPT_URL, call.url.c_str()), "URL");
  Check(curl_easy_setopt(h, CURLOPT_NOPROXY, "*"), "NOPROXY");
  Check(curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L), "NOSIGNAL");
  Check(curl_easy_setopt(h, CURLOPT_TIMEOUT, kRequestTimeoutSeconds), "TIMEOUT");
  Check(curl_easy_setopt(h, CURLOPT_ERRORBUFFER, error), "ERRORBUFFER");
  Check(curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, &AppendBody), "WRITEFUNCTION");
  Check(curl_easy_setopt(h, CURLOPT_WRITEDATA, &answer.body), "WRITEDATA");
  if (call.post) {
    Check(curl_easy_setopt(h, CURLOPT_POSTFIELDS, call.form.c_str()), "POSTFIELDS");
    Check(curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(call.form.size())), "POSTFIELDSIZE");
  }
  if (!call.user.empty()) {
    Check(curl_easy_setopt(h, CURLOPT_HTTPAUTH, CURLAUTH_BASIC), "HTTPAUTH");
    Check(curl_easy_setopt(h, CURLOPT_USERNAME, call.user.c_str()), "USERNAME");
    Check(curl_easy_setopt(h, CURLOPT_PASSWORD, call.password.c_str()), "PASSWORD");
  }
  CURLcode code = curl_easy_perform(h);
  if (code != CURLE_OK) {
    throw std::runtime_error(call.url + ": " + (error[0] != '\0' ? error : curl_easy_strerror(code)));
  }
  Check(curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &answer.status), "RESPONSE_CODE");
  return answer;
}

std::string FormField(CURL* curl, const std::string& name, const std::string& value) {
  CurlText escaped(curl_easy_escape(curl, value.data(), static_cast<int>(value.size())));
  if (!escaped) throw std::runtime_error("curl_easy_escape failed");
  return name + "=" + escaped.get();
}

std::string Form(const std::vector<std::pair<std::string, std::string>>& fields) {
  InitCurlOnce();
  CurlHandle curl(curl_easy_init());
  if (!curl) throw std::runtime_error("curl_easy_init failed");
  std::string form;
  for (const auto& [name, value] : fields) {
    if (!form.empty()) form += '&';
    form += FormField(curl.get(), name, value);
  }
  return form;
}

// ---- the server's configuration ----

std::string TomlString(const std::string& text) {
  std::string out = "\"";
  for (char c : text) {
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  return out + "\"";
}

std::string ConfigText(const fs::path& dir, int http_port, int rpc_port, const InfluxServerOptions& options) {
  std::ostringstream out;
  // Every service that listens is either off or bound to loopback; nothing is sent home.
  out << "reporting-disabled = true\n"
      << "bind-address = " << TomlString("127.0.0.1:" + std::to_string(rpc_port)) << "\n"
      << "[meta]\n"
      << "  dir = " << TomlString((dir / "meta").string()) << "\n"
      << "  logging-enabled = false\n"
      << "[data]\n"
      << "  dir = " << TomlString((dir / "data").string()) << "\n"
      << "  wal-dir = " << TomlString((dir / "wal").string()) << "\n"
      << "  query-log-enabled = false\n"
      << "[coordinator]\n"
      << "  write-timeout = \"60s\"\n"
      << "[retention]\n"
      << "  enabled = false\n"
      << "[shard-precreation]\n"
      << "  enabled = false\n"
      << "[monitor]\n"
      << "  store-enabled = false\n"
      << "[subscriber]\n"
      << "  enabled = false\n"
      << "[http]\n"
      << "  enabled = true\n"
      << "  bind-address = " << TomlString("127.0.0.1:" + std::to_string(http_port)) << "\n"
      << "  auth-enabled = " << (options.auth ? "true" : "false") << "\n"
      << "  log-enabled = false\n"
      << "  pprof-enabled = false\n"
      << "  https-enabled = false\n"
      << "  unix-socket-enabled = false\n"
      << "  max-body-size = " << options.max_body_size << "\n"
      << "[ifql]\n"
      << "  enabled = false\n"
      << "[logging]\n"
      << "  level = \"warn\"\n"
      << "  suppress-logo = true\n"
      << "[continuous_queries]\n"
      << "  enabled = false\n"
      << "[[graphite]]\n  enabled = false\n"
      << "[[collectd]]\n  enabled = false\n"
      << "[[opentsdb]]\n  enabled = false\n"
      << "[[udp]]\n  enabled = false\n";
  return out.str();
}

// ---- line protocol for InfluxRow::Line ----

std::string Escaped(const std::string& text, const std::string& specials) {
  std::string out;
  for (char c : text) {
    if (specials.find(c) != std::string::npos) out += '\\';
    out += c;
  }
  return out;
}

std::string FieldValue(const nlohmann::json& value, const std::string& type) {
  if (type == "integer") return value.dump() + "i";
  if (type == "string") return "\"" + Escaped(value.get<std::string>(), "\"\\") + "\"";
  return value.dump();
}

// The first error text anywhere in a /query answer, or "".
std::string ErrorIn(const nlohmann::json& answer) {
  if (answer.is_object() && answer.contains("error")) return answer["error"].dump();
  if (answer.is_object() && answer.contains("results")) {
    for (const auto& result : answer["results"])
      if (result.contains("error")) return result["error"].dump();
  }
  return "";
}

// The series of the first statement's result; a reference into `answer`, which must outlive it.
const nlohmann::json& SeriesOf(const nlohmann::json& answer) {
  static const nlohmann::json kNone = nlohmann::json::array();
  const auto& result = answer.at("results").at(0);
  return result.contains("series") ? result["series"] : kNone;
}

}  // namespace

std::string InfluxRow::Line() const {
  std::string line = Escaped(measurement, ", ");
  for (const auto& [key, value] : tags) line += "," + Escaped(key, ", =") + "=" + Escaped(value, ", =");
  char separator = ' ';
  for (const auto& [key, value] : fields) {
    auto type = field_types.find(key);
    line += separator + Escaped(key, ",\" =") + "=" + FieldValue(value, type == field_types.end() ? "" : type->second);
    separator = ',';
  }
  return line + " " + std::to_string(time);
}

std::string QuoteIdentifier(const std::string& name) { return "\"" + Escaped(name, "\"\\") + "\""; }
std::string QuoteString(const std::string& text) { return "'" + Escaped(text, "'\\") + "'"; }

InfluxServer::InfluxServer(InfluxServerOptions options) : options_(std::move(options)) {
  try {
    for (int attempt = 1;; ++attempt) {
      if (StartOnce() == Start::kReady) break;
      // Another process took a port between our probe and the server's bind; try fresh ones.
      if (attempt == kStartAttempts)
        throw std::runtime_error("influxd found its ports taken " + std::to_string(kStartAttempts) +
                                 " times; log:\n" + LogTail());
    }
    if (options_.auth) CreateAdminUser();
  } catch (...) {
    Stop();  // the destructor does not run for an object whose constructor threw
    throw;
  }
}

void InfluxServer::CreateAdminUser() {
  // With authentication on and no user yet, the server accepts exactly this statement without credentials.
  std::string statement = "CREATE USER " + QuoteIdentifier(options_.admin_user) + " WITH PASSWORD " +
                          QuoteString(options_.admin_password) + " WITH ALL PRIVILEGES";
  HttpAnswer answer = Send({Url() + "/query", true, Form({{"q", statement}}), "", ""});
  if (answer.status != 200 || !ErrorIn(nlohmann::json::parse(answer.body, nullptr, false)).empty())
    throw std::runtime_error("influxd refused to create the admin user: HTTP " + std::to_string(answer.status) + " " +
                             answer.body);
}

InfluxServer::~InfluxServer() { Stop(); }

InfluxServer::Start InfluxServer::StartOnce() {
  http_port_ = FreePort();
  int rpc_port = FreePort();
  while (rpc_port == http_port_) rpc_port = FreePort();
  fs::path config = dir_.Write("influxdb.conf", ConfigText(dir_.path(), http_port_, rpc_port, options_));
  fs::path log = dir_.path() / "influxd.log";
  fs::remove(log);  // the tail shown on failure belongs to this attempt only

  std::string config_arg = config.string();
  std::vector<char*> argv{const_cast<char*>(kInfluxd), const_cast<char*>("run"), const_cast<char*>("-config"),
                          config_arg.data(), nullptr};
  pid_t parent = getpid();
  pid_ = fork();
  if (pid_ < 0) throw std::runtime_error(std::string("fork: ") + std::strerror(errno));
  if (pid_ == 0) {
    // Dies with the test process even when that one is killed or aborts.
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (getppid() != parent) _exit(126);
    int null_in = open("/dev/null", O_RDONLY);
    int out = open(log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
    if (null_in < 0 || out < 0) _exit(126);
    dup2(null_in, 0);
    dup2(out, 1);
    dup2(out, 2);
    execv(kInfluxd, argv.data());
    _exit(127);
  }

  auto deadline = std::chrono::steady_clock::now() + options_.start_timeout;
  while (std::chrono::steady_clock::now() < deadline) {
    int status = 0;
    if (waitpid(pid_, &status, WNOHANG) == pid_) {
      pid_ = -1;
      std::string tail = LogTail();
      if (tail.find("address already in use") != std::string::npos) return Start::kPortTaken;
      throw std::runtime_error("influxd ended before answering /ping (status " + std::to_string(status) + "); log:\n" + tail);
    }
    try {
      if (Send({Url() + "/ping", false, "", "", ""}).status == 204) return Start::kReady;
    } catch (const std::runtime_error&) {
      // not listening yet
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  Stop();
  throw std::runtime_error("influxd did not answer /ping within " + std::to_string(options_.start_timeout.count()) +
                           " ms; log:\n" + LogTail());
}

void InfluxServer::Stop() {
  if (pid_ <= 0) return;
  kill(pid_, SIGTERM);
  auto deadline = std::chrono::steady_clock::now() + kStopGrace;
  int status = 0;
  while (waitpid(pid_, &status, WNOHANG) == 0) {
    if (std::chrono::steady_clock::now() >= deadline) {
      kill(pid_, SIGKILL);
      waitpid(pid_, &status, 0);
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  pid_ = -1;
}

std::string InfluxServer::Url() const { return "http://127.0.0.1:" + std::to_string(http_port_); }

std::string InfluxServer::LogTail(std::size_t lines) const {
  std::vector<std::string> all = Lines(ReadFile(dir_.path() / "influxd.log"));
  std::size_t first = all.size() > lines ? all.size() - lines : 0;
  std::string tail;
  for (std::size_t i = first; i < all.size(); ++i) tail += all[i] + "\n";
  return tail.empty() ? "(empty)\n" : tail;
}

nlohmann::json InfluxServer::Query(const std::string& database, const std::string& influxql) {
  std::vector<std::pair<std::string, std::string>> fields{{"q", influxql}, {"epoch", "s"}};
  if (!database.empty()) fields.emplace_back("db", database);
  std::string user = options_.auth ? options_.admin_user : "";
  HttpAnswer answer = Send({Url() + "/query", true, Form(fields), user, options_.admin_password});
  nlohmann::json parsed = nlohmann::json::parse(answer.body, nullptr, false);
  if (parsed.is_discarded())
    throw std::runtime_error("influxd answered " + influxql + " with HTTP " + std::to_string(answer.status) +
                             " and a body that is not JSON: " + answer.body);
  return parsed;
}

nlohmann::json InfluxServer::QueryOrThrow(const std::string& database, const std::string& influxql) {
  nlohmann::json answer = Query(database, influxql);
  std::string error = ErrorIn(answer);
  if (!error.empty()) throw std::runtime_error("influxd refused " + influxql + ": " + error);
  return answer;
}

void InfluxServer::CreateDatabase(const std::string& name) { QueryOrThrow("", "CREATE DATABASE " + QuoteIdentifier(name)); }

std::vector<std::string> InfluxServer::Measurements(const std::string& database) {
  std::vector<std::string> names;
  nlohmann::json answer = QueryOrThrow(database, "SHOW MEASUREMENTS");
  for (const auto& series : SeriesOf(answer))
    for (const auto& row : series.at("values")) names.push_back(row.at(0).get<std::string>());
  return names;
}

std::vector<InfluxRow> InfluxServer::Points(const std::string& database, const std::string& measurement) {
  std::string from = " FROM " + QuoteIdentifier(measurement);
  std::map<std::string, std::string> types;
  nlohmann::json keys = QueryOrThrow(database, "SHOW FIELD KEYS" + from);
  for (const auto& series : SeriesOf(keys))
    for (const auto& row : series.at("values")) types[row.at(0).get<std::string>()] = row.at(1).get<std::string>();

  std::vector<InfluxRow> rows;
  // GROUP BY * returns the tags per series, apart from the fields.
  nlohmann::json points = QueryOrThrow(database, "SELECT *" + from + " GROUP BY *");
  for (const auto& series : SeriesOf(points)) {
    std::map<std::string, std::string> tags;
    if (series.contains("tags")) {
      for (const auto& [key, value] : series["tags"].items())
        if (!value.get<std::string>().empty()) tags[key] = value.get<std::string>();
    }
    const auto& columns = series.at("columns");
    for (const auto& values : series.at("values")) {
      InfluxRow row{series.at("name").get<std::string>(), values.at(0).get<std::int64_t>(), tags, {}, {}};
      for (std::size_t i = 1; i < columns.size(); ++i) {
        if (values.at(i).is_null()) continue;
        std::string key = columns[i].get<std::string>();
        row.fields[key] = values[i];
        row.field_types[key] = types.count(key) ? types[key] : "";
      }
      rows.push_back(std::move(row));
    }
  }
  std::sort(rows.begin(), rows.end(), [](const InfluxRow& a, const InfluxRow& b) {
    return std::tie(a.time, a.tags) < std::tie(b.time, b.tags);
  });
  return rows;
}

InfluxServer& SharedInfluxServer() {
  static InfluxServer server;
  return server;
}

}  // namespace vcharvest::testing
