/*
 * Starts real influxd servers through InfluxServer, writes line protocol to them with curl and
 * reads the points back to check the text, types and errors that come out. The InfluxServerTest
 * cases share one server, so each takes a database name of its own, while the tests for
 * authentication, body limit and lifetime start servers with their own options. The lifetime tests
 * compare the whole child list of this process, so they depend on earlier servers having been
 * stopped and reaped.
 */
#include "support/influx_server.h"

#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <memory>

#include <gtest/gtest.h>

#include "support/process.h"

namespace vcharvest::testing {
namespace {

// Posts `body` to /write of `url` with curl; returns the status line and body that came back, e.g. "204 ".
std::string WriteWithCurl(const std::string& url, const std::string& query, const std::string& body,
                          const std::string& credentials = "") {
  TempDir dir;
  // The body goes through a file because Linux limits the length of one argument, and the body
  // limit test sends 26 MB. `--data-binary` keeps the newlines that `--data` would strip from a
  // file.
  std::filesystem::path file = dir.Write("body", body);
  std::vector<std::string> args{"-sS", "--noproxy", "*", "-o", (dir.path() / "answer").string(), "-w", "%{http_code} ",
                                "--data-binary", "@" + file.string(), url + "/write?" + query};
  if (!credentials.empty()) args.insert(args.begin(), {"-u", credentials});
  ProcessOptions options;
  options.timeout = std::chrono::seconds(60);
  ProcessResult curl = RunProcess("/usr/bin/curl", args, options);
  return curl.out + curl.err + ReadFile(dir.path() / "answer");
}

// Processes whose parent is this test process, zombies included.
std::vector<pid_t> Children() {
  std::vector<pid_t> children;
  for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
    std::string name = entry.path().filename().string();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::string text;
    try {
      std::ifstream stat(entry.path() / "stat");
      text.assign(std::istreambuf_iterator<char>(stat), {});
    } catch (const std::ios_base::failure&) {
      continue;  // the process ended while we looked
    }
    // The line reads `pid (name) state parent ...`, and the name may itself hold spaces or
    // parentheses, so the fields are counted from the last `)`. A stat file that could not be
    // opened leaves the text empty and is skipped here.
    std::size_t paren = text.rfind(')');
    if (paren == std::string::npos) continue;
    std::istringstream rest(text.substr(paren + 2));
    std::string state;
    pid_t parent = 0;
    rest >> state >> parent;
    if (parent == getpid()) children.push_back(std::stoi(name));
  }
  return children;
}

class InfluxServerTest : public ::testing::Test {
 protected:
  // A failed start is kept as text instead of escaping, so that SetUp can fail each test of the
  // suite with the reason.
  static void SetUpTestSuite() {
    try {
      server_ = std::make_unique<InfluxServer>();
    } catch (const std::exception& e) {
      start_error_ = e.what();
    }
  }
  // Stopping the server here, not at static destruction, keeps it out of the child lists that the
  // lifetime tests expect.
  static void TearDownTestSuite() { server_.reset(); }
  void SetUp() override { ASSERT_NE(server_, nullptr) << start_error_; }

  static std::unique_ptr<InfluxServer> server_;
  static std::string start_error_;
};
std::unique_ptr<InfluxServer> InfluxServerTest::server_;
std::string InfluxServerTest::start_error_;

TEST_F(InfluxServerTest, ReadsBackLinesWrittenWithCurlExactly) {
  server_->CreateDatabase("roundtrip");
  const std::string lines =
      "vm,cluster=c\\=1,name=web\\ 01\\,a ready=-1i,usage=42i 1600000000\n"
      "vm,name=db usage=9223372036854775807i 1600000060\n";
  ASSERT_EQ(WriteWithCurl(server_->Url(), "db=roundtrip&precision=s", lines), "204 ");

  std::vector<InfluxRow> rows = server_->Points("roundtrip", "vm");
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0].Line() + "\n" + rows[1].Line() + "\n", lines);
  EXPECT_EQ(rows[0].measurement, "vm");
  EXPECT_EQ(rows[0].time, 1600000000);
  EXPECT_EQ(rows[0].tags, (std::map<std::string, std::string>{{"cluster", "c=1"}, {"name", "web 01,a"}}));
  EXPECT_EQ(rows[0].fields.at("ready").get<std::int64_t>(), -1);
  EXPECT_EQ(rows[0].field_types, (std::map<std::string, std::string>{{"ready", "integer"}, {"usage", "integer"}}));
  EXPECT_EQ(rows[1].tags, (std::map<std::string, std::string>{{"name", "db"}}));
  // The first row has `ready` and this one does not: a field missing from a point must be absent,
  // not present as null.
  EXPECT_EQ(rows[1].fields.count("ready"), 0u);
  EXPECT_EQ(server_->Measurements("roundtrip"), std::vector<std::string>{"vm"});
}

TEST_F(InfluxServerTest, RendersEveryFieldTypeInLineProtocol) {
  server_->CreateDatabase("types");
  ASSERT_EQ(WriteWithCurl(server_->Url(), "db=types&precision=s", "my\\ m i=3i,f=2.5,s=\"a \\\"q\\\"\",b=true 5\n"),
            "204 ");
  std::vector<InfluxRow> rows = server_->Points("types", "my m");
  ASSERT_EQ(rows.size(), 1u);
  // Fields come back sorted by name, whatever order they were written in: i, f, s, b turns into b,
  // f, i, s.
  EXPECT_EQ(rows[0].Line(), "my\\ m b=true,f=2.5,i=3i,s=\"a \\\"q\\\"\" 5");
}

// Query hands back influxd's error as JSON, while Points turns it into an exception that names the
// refused statement.
TEST_F(InfluxServerTest, ReportsRefusedQueries) {
  EXPECT_EQ(server_->Query("", "SELECT * FROM").dump(),
            R"({"error":"error parsing query: found EOF, expected identifier at line 1, char 15"})");
  try {
    server_->Points("missing", "vm");
    ADD_FAILURE() << "no exception";
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), R"(influxd refused SHOW FIELD KEYS FROM "vm": "database not found: missing")");
  }
}

TEST(InfluxServerAuth, RefusesWritesWithoutTheAdminCredentials) {
  InfluxServerOptions options;
  options.auth = true;
  options.admin_password = "it's a \\ secret";  // quoting of the password in CREATE USER
  InfluxServer server(options);
  server.CreateDatabase("guarded");
  EXPECT_EQ(WriteWithCurl(server.Url(), "db=guarded", "m v=1i 1\n"),
            "401 {\"error\":\"unable to parse authentication credentials\"}\n");
  EXPECT_EQ(WriteWithCurl(server.Url(), "db=guarded", "m v=1i 1\n", options.admin_user + ":wrong"),
            "401 {\"error\":\"authorization failed\"}\n");
  EXPECT_EQ(WriteWithCurl(server.Url(), "db=guarded&precision=s", "m v=1i 1\n",
                          options.admin_user + ":" + options.admin_password),
            "204 ");
  // The refused writes used the default nanosecond precision and the accepted one seconds, so a
  // refused point that got stored would have another time and show up as a second row.
  ASSERT_EQ(server.Points("guarded", "m").size(), 1u);
  EXPECT_EQ(server.Points("guarded", "m")[0].Line(), "m v=1i 1");
}

TEST(InfluxServerBodyLimit, FollowsTheConfiguredMaximum) {
  // Comment lines make a large body that the server reads quickly.
  std::string large(26000000, '#');
  // Lines of 99 `#` and a newline; the last newline falls on the final byte, so the point appended
  // next starts a line of its own.
  for (std::size_t i = 99; i < large.size(); i += 100) large[i] = '\n';
  large += "m v=1i 1\n";
  struct Case {
    const char* name;
    std::int64_t max_body_size;
    std::string body;
    std::string answer;
  };
  const Case cases[] = {
      {"small limit", 64, std::string(80, '#') + "\nm v=1i 1\n", "413 {\"error\":\"Request Entity Too Large\"}\n"},
      {"default limit", InfluxServerOptions{}.max_body_size, large, "413 {\"error\":\"Request Entity Too Large\"}\n"},
      {"no limit", 0, large, "204 "},
  };
  for (const auto& c : cases) {
    InfluxServerOptions options;
    options.max_body_size = c.max_body_size;
    InfluxServer server(options);
    server.CreateDatabase("big");
    EXPECT_EQ(WriteWithCurl(server.Url(), "db=big&precision=s", c.body), c.answer) << c.name;
  }
}

TEST(InfluxServerLifetime, StopsAndReapsTheServer) {
  pid_t pid = 0;
  {
    InfluxServer server;
    pid = server.pid();
    EXPECT_EQ(Children(), std::vector<pid_t>{pid});
  }
  // Signal 0 only checks that the process exists. A zombie still counts as existing, so ESRCH
  // shows that it was waited for.
  EXPECT_EQ(kill(pid, 0), -1);
  EXPECT_EQ(errno, ESRCH);
  EXPECT_EQ(Children(), std::vector<pid_t>{});
}

TEST(InfluxServerLifetime, ReportsAServerThatDoesNotStartInTime) {
  InfluxServerOptions options;
  options.start_timeout = std::chrono::milliseconds(0);
  try {
    InfluxServer server(options);
    ADD_FAILURE() << "no exception";
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "influxd did not answer /ping within 0 ms; log:\n(empty)\n");
  }
  // No destructor runs for an object whose constructor threw, so the constructor itself has to
  // stop and reap the process it started.
  EXPECT_EQ(Children(), std::vector<pid_t>{});
}

TEST(InfluxQuoting, EscapesQuotesAndBackslashes) {
  EXPECT_EQ(QuoteIdentifier("a\"b\\c d"), "\"a\\\"b\\\\c d\"");
  EXPECT_EQ(QuoteString("it's \\"), "'it\\'s \\\\'");
}

}  // namespace
}  // namespace vcharvest::testing
