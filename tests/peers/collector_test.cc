#include "support/collector.h"

#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <string>
#include <vector>

namespace vcharvest::testing {
namespace {

// The failure messages that `run` adds, kept away from the running test.
template <typename Run>
std::vector<std::string> FailuresOf(Run run) {
  ::testing::TestPartResultArray results;
  {
    ::testing::ScopedFakeTestPartResultReporter reporter(
        ::testing::ScopedFakeTestPartResultReporter::INTERCEPT_ONLY_CURRENT_THREAD, &results);
    run();
  }
  std::vector<std::string> messages;
  for (int i = 0; i < results.size(); ++i) messages.push_back(results.GetTestPartResult(i).message());
  return messages;
}

CollectorOptions StandIn(const std::string& script) {
  CollectorOptions options;
  options.program = "/bin/sh";
  options.args = {"-c", script};
  return options;
}

const char* const kConfiguration = R"({
  "vcenters": [{"Hostname": "vc1", "username": "alice-admin", "PASSWORD": "p&ss<1>"},
               {"Hostname": "vc2", "Username": "ab", "Password": "bob-secret"}],
  "InfluxDB": {"Hostname": "http://info-user:info%40pw@127.0.0.1:8086", "Username": "", "Password": "influx-pw"}
} trailing text the collector never reads)";

TEST(SecretsOf, FindsEveryConfiguredCredential) {
  std::vector<std::string> found;
  for (const auto& secret : SecretsOf(kConfiguration)) found.push_back(secret.name + "=" + secret.value);
  EXPECT_EQ(found, (std::vector<std::string>{
                       "VCenters[0].Username=alice-admin",
                       "VCenters[0].Password=p&ss<1>",
                       "VCenters[0].Password (XML-escaped)=p&amp;ss&lt;1&gt;",
                       "VCenters[1].Password=bob-secret",
                       "InfluxDB.Password=influx-pw",
                       "InfluxDB.Hostname user name=info-user",
                       "InfluxDB.Hostname password=info@pw",
                       "InfluxDB credentials (Base64)=aW5mby11c2VyOmluZm9AcHc=",
                   }));
}

TEST(SecretsOf, PrefersTheConfiguredInfluxUserOverTheAddress) {
  std::vector<std::string> found;
  for (const auto& secret : SecretsOf(R"({"InfluxDB": {"Username": "writer", "Password": "pw"}})"))
    found.push_back(secret.name + "=" + secret.value);
  EXPECT_EQ(found, (std::vector<std::string>{"InfluxDB.Username=writer", "InfluxDB credentials (Base64)=d3JpdGVyOnB3"}));
  EXPECT_TRUE(SecretsOf("{\"VCenters\": [").empty());
}

TEST(SecretsOf, ReadsTheNamedFilesAndTheToken) {
  const std::map<std::string, std::string> files = {
      {"vc.pw", "vc-file-pw\r\nsecond line\n"}, {"/run/db.pw", "db-file-pw"}, {"db.token", "file-token\n"}};
  SecretFileReader reader = [&](const std::string& name) -> std::optional<std::string> {
    auto file = files.find(name);
    return file == files.end() ? std::nullopt : std::optional<std::string>(file->second);
  };
  std::vector<std::string> found;
  for (const auto& secret : SecretsOf(R"({"VCenters": [{"PasswordFile": "vc.pw"}, {"PasswordFile": "gone"}],
      "InfluxDB": {"Username": "writer", "passwordfile": "/run/db.pw", "Token": "conf-token", "TokenFile": "db.token"}})",
                                      reader))
    found.push_back(secret.name + "=" + secret.value);
  EXPECT_EQ(found, (std::vector<std::string>{
                       "VCenters[0].PasswordFile content=vc-file-pw\r\nsecond line\n",
                       "VCenters[0].PasswordFile first line=vc-file-pw",
                       "InfluxDB.Username=writer",
                       "InfluxDB.Token=conf-token",
                       "InfluxDB.TokenFile content=file-token\n",
                       "InfluxDB.TokenFile first line=file-token",
                       "InfluxDB.PasswordFile content=db-file-pw",
                       "InfluxDB credentials (Base64)=d3JpdGVyOmRiLWZpbGUtcHc=",
                   }));
}

TEST(RunCollector, NamesEachLeakedSecretButNotItsValue) {
  std::vector<std::string> failures = FailuresOf([] {
    RunCollector(kConfiguration, StandIn("echo 'user alice-admin'; echo 'Authorization: Basic aW5mby11c2VyOmluZm9AcHc=' >&2; "
                                         "echo '<password>p&amp;ss&lt;1&gt;</password>' >&2"));
  });
  EXPECT_EQ(failures, (std::vector<std::string>{
                          "Failed\ncredential leak: VCenters[0].Username appears on standard output",
                          "Failed\ncredential leak: VCenters[0].Password (XML-escaped) appears on standard error",
                          "Failed\ncredential leak: InfluxDB credentials (Base64) appears on standard error",
                      }));
}

TEST(RunCollector, ChecksTheContentOfPasswordFilesInTheCredentialsFolder) {
  TempDir credentials;
  credentials.Write("vc.pw", "from-credentials\n");
  CollectorOptions options = StandIn("echo from-credentials; echo from-working-folder");
  options.files = {{"vc.pw", "from-working-folder"}};
  options.env = {{"CREDENTIALS_DIRECTORY", credentials.path().string()}};
  std::vector<std::string> failures =
      FailuresOf([&] { RunCollector(R"({"VCenters": [{"PasswordFile": "vc.pw"}]})", options); });
  EXPECT_EQ(failures, (std::vector<std::string>{
                          "Failed\ncredential leak: VCenters[0].PasswordFile content appears on standard output",
                          "Failed\ncredential leak: VCenters[0].PasswordFile first line appears on standard output",
                      }));
}

TEST(RunCollector, AcceptsOutputWithoutSecrets) {
  std::vector<std::string> failures = FailuresOf([] {
    ProcessResult result = RunCollector(kConfiguration, StandIn("echo 'Logged in to vc1'; echo 'pw ab' >&2"));
    EXPECT_EQ(result.out, "Logged in to vc1\n");
  });
  EXPECT_EQ(failures, std::vector<std::string>{});
}

TEST(RunCollector, RunsInAFreshFolderWithTheConfigurationNamedAfterArgumentZero) {
  CollectorOptions options = StandIn(
      "tr '\\0' '\\n' < /proc/$$/cmdline | head -n 1; pwd; cat vc.json; echo; cat extra.txt; echo; echo \"$SSL_CERT_FILE\"; "
      "echo oops >&2; exit 3");
  options.argv0 = "./bin/vc";
  options.env = {{"SSL_CERT_FILE", "/tmp/ca.pem"}};
  options.files = {{"extra.txt", "more"}};
  ProcessResult result = RunCollector(R"({"Domain": ".example"})", options);
  EXPECT_EQ(result.exit_status, 3);
  EXPECT_EQ(result.err, "oops\n");
  std::vector<std::string> lines = Lines(result.out);
  ASSERT_EQ(lines.size(), 5u) << result.out;
  EXPECT_EQ(lines[0], "./bin/vc");
  std::filesystem::path folder = lines[1];
  EXPECT_EQ(folder.parent_path(), std::filesystem::temp_directory_path());
  EXPECT_FALSE(std::filesystem::exists(folder)) << "the run's folder stays behind";
  EXPECT_EQ(lines[2], R"({"Domain": ".example"})");
  EXPECT_EQ(lines[3], "more");
  EXPECT_EQ(lines[4], "/tmp/ca.pem");
}

TEST(RunCollector, FailsARunThatOutlastsItsBound) {
  CollectorOptions options;
  options.program = "/bin/sleep";
  options.args = {"30"};
  options.timeout = std::chrono::milliseconds(200);
  EXPECT_NONFATAL_FAILURE(RunCollector("{}", options), "\"/bin/sleep\" did not end within 200 ms");
  options.allow_timeout = true;
  EXPECT_TRUE(RunCollector("{}", options).timed_out);
}

TEST(RunCollector, RunsTheCollectorUnderTest) {
  ProcessResult result = RunCollector(nlohmann::json{{"InfluxDB", {{"Password", "never-shown"}}}});
  EXPECT_EQ(result.exit_status, 0) << result.err;
  EXPECT_FALSE(result.timed_out);
}

TEST(ConfigFileName, FollowsTheLastElementOfArgumentZero) {
  struct Case {
    std::string argv0;
    std::string name;
  };
  const Case cases[] = {{"vcharvest", "vcharvest.json"}, {"./bin/vc", "vc.json"},
                        {"vc.exe", "vc.exe.json"},       {"C:\\tools\\vc.exe", "C:\\tools\\vc.exe.json"},
                        {"/opt/vc//", "vc.json"},        {"", "..json"}};
  for (const auto& c : cases) EXPECT_EQ(ConfigFileName(c.argv0), c.name) << c.argv0;
  EXPECT_THROW(ConfigFileName("//"), std::runtime_error);
}

}  // namespace
}  // namespace vcharvest::testing
