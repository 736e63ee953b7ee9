/*
 * Checks how a password or token held in a file ends up in a configuration record. The first group
 * of tests covers reading one line from a file, the next covers where a relative name is looked
 * up, and the last ones cover filling VCenter and InfluxDB records, which joins the two. Each test
 * that needs files writes them into its own temporary folder and passes that folder as the
 * credentials directory. Messages are compared in full, so a change in wording, in the file path
 * or in the field prefix shows up here.
 */
#include "app/internal/secret_files.h"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <string>
#include <utility>

#include "app/internal/files.h"
#include "net/url.h"
#include "vcenter/session.h"
#include "support/process.h"

namespace vcharvest::app {
namespace {

using testing::TempDir;

// The leading mark keeps a line apart from a fault with the same text, so an empty line gives "="
// and cannot be mistaken for an empty message.
std::string Outcome(const Result<std::string>& line) { return line.ok() ? "=" + *line : "!" + line.error().message(); }

TEST(ReadFirstLine, TakesTheFirstLineWithoutItsEnd) {
  TempDir dir;
  // The longest line still accepted; the cases below put it on both sides of the limit: 65536
  // bytes pass with or without a line end, and one byte more is refused.
  const std::string longest(kLongestFirstLine, 'x');
  const struct {
    const char* name;
    std::string content;
    std::string outcome;  // "=" and the line, or "!" and the fault with {dir} for the folder
  } cases[] = {
      {"line feed", "s3cret\nsecond line\n", "=s3cret"},
      {"carriage return and line feed", "s3cret\r\n", "=s3cret"},
      {"no line end", "s3cret", "=s3cret"},
      {"spaces kept", " s3 cret \t\n", "= s3 cret \t"},
      {"empty file", "", "="},
      {"empty first line", "\nsecond", "="},
      {"longest line", longest + "\n", "=" + longest},
      {"longest line without end", longest, "=" + longest},
      {"longer line", longest + "y\n", "!read {dir}/longer line: the first line is longer than 65536 bytes"},
  };
  for (const auto& c : cases) {
    // The case's name doubles as the file's name, which is why the expected fault of the last case
    // ends its path in "/longer line".
    std::string outcome = Outcome(ReadFirstLine(dir.Write(c.name, c.content).string()));
    std::string expected = c.outcome;
    // The folder is known only at run time, so the 5 characters of "{dir}" are swapped for it
    // here.
    if (std::size_t at = expected.find("{dir}"); at != std::string::npos) expected.replace(at, 5, dir.path().string());
    EXPECT_EQ(outcome, expected) << c.name;
  }
}

TEST(ReadFirstLine, FailuresNameTheFileAndTheReason) {
  TempDir dir;
  const std::string missing = (dir.path() / "missing").string();
  EXPECT_EQ(Outcome(ReadFirstLine(missing)), "!open " + missing + ": no such file or directory");
  EXPECT_EQ(ReadFirstLine(missing).error().parts().errno_code, ENOENT);
  EXPECT_EQ(Outcome(ReadFirstLine(dir.path().string())),
            "!open " + dir.path().string() + ": a directory, not a regular file");
  // The open itself works on a folder, and the refusal comes from looking at the file's type, so
  // there is no errno to pass on.
  EXPECT_EQ(ReadFirstLine(dir.path().string()).error().parts().errno_code, 0) << "no system call failed";
  const std::string pipe = (dir.path() / "pipe").string();
  // A plain blocking open of a pipe without a writer would wait for one, so this case also shows
  // that the read returns instead of hanging.
  ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
  EXPECT_EQ(Outcome(ReadFirstLine(pipe)), "!open " + pipe + ": a named pipe, not a regular file");
  EXPECT_EQ(Outcome(ReadFirstLine("/dev/null")), "!open /dev/null: a character device, not a regular file");
}

// An empty credentials folder leaves the name as it is, an absolute name ignores the folder, and a
// folder that already ends in a slash gets no second one.
TEST(SecretFilePath, RelativeNamesGoInsideTheCredentialsFolder) {
  const struct {
    std::string name;
    std::string credentials_directory;
    std::string path;
  } cases[] = {
      {"vc.pw", "", "vc.pw"},
      {"sub/vc.pw", "", "sub/vc.pw"},
      {"vc.pw", "/run/credentials/vcharvest.service", "/run/credentials/vcharvest.service/vc.pw"},
      {"vc.pw", "/run/creds/", "/run/creds/vc.pw"},
      {"/etc/vcharvest/vc.pw", "/run/creds", "/etc/vcharvest/vc.pw"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(SecretFilePath(c.name, c.credentials_directory), c.path) << c.name << " in " << c.credentials_directory;
  }
}

// Builds a record in which just the four secret fields vary; an empty string means that the source
// is not given.
config::InfluxDB Influx(std::string password, std::string password_file, std::string token = "",
                        std::string token_file = "") {
  config::InfluxDB influx;
  influx.Hostname = "http://db:8086";
  influx.Username = "writer";
  influx.Database = "perf";
  influx.Password = std::move(password);
  influx.PasswordFile = std::move(password_file);
  influx.Token = std::move(token);
  influx.TokenFile = std::move(token_file);
  return influx;
}

TEST(UseSecretFiles, FillsThePasswordAndTheTokenFromTheirFiles) {
  TempDir dir;
  dir.Write("vc.pw", "vc-pw\n");
  dir.Write("db.pw", "db-pw\n");
  dir.Write("db.token", "db-token\n");

  // Password stays empty and the last value is PasswordFile, a relative name that resolves inside
  // the temporary folder.
  config::VCenter vcenter{"vc1", "user", "", {}, "vc.pw"};
  ASSERT_TRUE(UsePasswordFile(vcenter, dir.path().string()).ok());
  EXPECT_EQ(vcenter.Password, "vc-pw");

  config::InfluxDB influx = Influx("", "db.pw", "", "db.token");
  ASSERT_TRUE(UseSecretFiles(influx, dir.path().string()).ok());
  EXPECT_EQ(influx.Password, "db-pw");
  EXPECT_EQ(influx.Token, "db-token");

  // Without a PasswordFile the call succeeds and leaves the configured password alone.
  config::VCenter without_file{"vc2", "user", "conf-pw", {}};
  ASSERT_TRUE(UsePasswordFile(without_file, dir.path().string()).ok());
  EXPECT_EQ(without_file.Password, "conf-pw");
}

// A password from a file is taken literally, while one from the configuration goes through URL
// unescaping. "Zq9Pass%57ord77" must therefore come out with its "%57" intact and not as
// "Zq9PassWord77", and characters such as "/", "@" or "?" must not shift the user or the host.
TEST(UsePasswordFile, TheSessionAddressGivesBackTheFilesTextAsItStands) {
  const char* const passwords[] = {"Zq9Pass%57ord77", "Zq9Pass/Word77", "p@ss:w0rd@", "a?b#c%zz", "%",
                                   "pässwörd-€", "with space+plus", "[::1]\\"};
  for (const std::string password : passwords) {
    TempDir dir;
    dir.Write("vc.pw", password + "\n");
    config::VCenter vcenter{"vc1:8443", "user", "", {}, "vc.pw"};
    ASSERT_TRUE(UsePasswordFile(vcenter, dir.path().string()).ok()) << password;
    Result<net::Url> endpoint = vcenter::Endpoint(vcenter);
    ASSERT_TRUE(endpoint.ok()) << password << ": " << endpoint.error().message();
    EXPECT_EQ(endpoint->password, password);
    EXPECT_EQ(endpoint->user, "user") << password;
    EXPECT_EQ(endpoint->HostPort(), "vc1:8443") << password;
  }
}

TEST(UseSecretFiles, RefusesTwoSourcesAndUnreadableFilesAndChangesNothing) {
  TempDir dir;
  dir.Write("db.pw", "db-pw\n");
  dir.Write("empty", "");
  dir.Write("blank", "\r\nsecond line\n");
  const std::string credentials = dir.path().string();

  // No vc.pw exists in this folder, so getting this message and not an open failure shows that the
  // conflict is found before the file is opened.
  config::VCenter both{"vc1", "user", "conf-pw", {}, "vc.pw"};
  Status status = UsePasswordFile(both, credentials);
  EXPECT_EQ(status.ok() ? "" : status.error().message(), "Password and PasswordFile are both given");
  config::VCenter missing{"vc1", "user", "", {}, "vc.pw"};
  status = UsePasswordFile(missing, credentials);
  EXPECT_EQ(status.ok() ? "" : status.error().message(),
            "PasswordFile: open " + credentials + "/vc.pw: no such file or directory");
  // The fallback kInvalid differs from the expected kind, so an unexpected success fails the
  // comparison without touching an error that does not exist.
  EXPECT_EQ(status.ok() ? ErrorKind::kInvalid : status.error().kind(), ErrorKind::kConfig);
  // ReadFirstLine accepts an empty line, but a secret must have text, so the refusal comes from
  // the step that fills the record.
  config::VCenter empty{"vc1", "user", "", {}, "empty"};
  status = UsePasswordFile(empty, credentials);
  EXPECT_EQ(status.ok() ? "" : status.error().message(),
            "PasswordFile: read " + credentials + "/empty: the first line is empty");
  EXPECT_EQ(empty.Password, "");

  const struct {
    const char* name;
    config::InfluxDB influx;
    std::string fault;
  } cases[] = {
      {"password twice", Influx("conf-pw", "db.pw"), "InfluxDB: Password and PasswordFile are both given"},
      {"token twice", Influx("", "", "conf-token", "db.token"), "InfluxDB: Token and TokenFile are both given"},
      {"missing token file", Influx("", "db.pw", "", "db.token"),
       "InfluxDB.TokenFile: open " + credentials + "/db.token: no such file or directory"},
      {"folder as password file", Influx("", "/"), "InfluxDB.PasswordFile: open /: a directory, not a regular file"},
      {"empty password file", Influx("", "empty"), "InfluxDB.PasswordFile: read " + credentials + "/empty: the first line is empty"},
      {"empty first line of the token file", Influx("", "", "", "blank"),
       "InfluxDB.TokenFile: read " + credentials + "/blank: the first line is empty"},
  };
  for (const auto& c : cases) {
    // Works on a copy so that the case keeps the values from before the call. In "missing token
    // file" the password file can be read, yet Password must still be empty afterwards: both files
    // have to succeed before either field is filled.
    config::InfluxDB influx = c.influx;
    status = UseSecretFiles(influx, credentials);
    EXPECT_EQ(status.ok() ? "" : status.error().message(), c.fault) << c.name;
    EXPECT_EQ(influx.Password, c.influx.Password) << c.name;
    EXPECT_EQ(influx.Token, c.influx.Token) << c.name;
  }
}

}  // namespace
}  // namespace vcharvest::app
