// Whole passes whose passwords and token come from files (PasswordFile, TokenFile), from the working folder and
// from systemd's credentials folder, and whose writes are compressed (Gzip): what is logged when a file cannot
// be used, what the peers saw, what was stored. The collector fixture checks every run for the configured
// secrets and the files' contents on both streams.
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "faults/fault_pass.h"
#include "support/influx_server.h"
#include "support/process.h"
#include "support/recorder.h"
#include "support/vcenter_sim.h"

namespace vcharvest::faults {
namespace {

using testing::InfluxServer;
using testing::TempDir;
using testing::VcenterSim;

// Runs the collector against simulated vCenters and an InfluxDB that demands a login, with the
// secrets given in files, and compares its two output streams and the stored points with what is
// expected. A test fills the options with files, builds the records with VCenters() and Influx(),
// and hands them to Run(). Expected lines carry {F} and {S} for the two addresses, which Values()
// fills in. Influx() also sets database_, so it has to be called before StoredLines() reads the
// result. One test uses a recorder instead of the server, to see the request headers.
constexpr char kFirstScenario[] = R"({
  "username": "first-user", "password": "first-Pa55",
  "datacenters": [{"clusters": [{"name": "C1", "hosts": [{"name": "h1", "cores": 2, "threads": 8}], "vms": 0}]}],
  "perf": {"default": [7]}
})";
constexpr char kWriter[] = "writer";
constexpr char kWriterPassword[] = "writer-Pa55";

// The standard output of a pass over the two vCenters, each queried and, when `sent`, written.
Lines PassOut(bool first_queried, bool second_queried, bool client, bool sent) {
  // The connecting lines of both vCenters come first, then the client's, then a block for each
  // queried vCenter. PassOut(false, true, true, true) thus gives nine lines: the start, one
  // connection, two for the client, four for the query of {S} and one for its write.
  Lines out = {"Starting : vcharvest"};
  if (first_queried) out.push_back("connecting to vcenter: {F}");
  if (second_queried) out.push_back("connecting to vcenter: {S}");
  if (client) out.insert(out.end(), {"Successfully connected to Influx", "| "});
  for (auto [queried, host] : {std::pair{first_queried, "{F}"}, std::pair{second_queried, "{S}"}}) {
    if (!queried) continue;
    out.insert(out.end(), {"Querying vcenter", std::string("Setting up query inventory of vcenter:  ") + host,
                           std::string("connecting to vcenter: ") + host, "| mors dump"});
    if (sent) out.push_back("sent data to Influxdb");
  }
  return out;
}

// GoogleTest builds a new fixture object for each test, so the simulators, the database name and
// the pipe's folder are new each time, while the static server is started once for the suite.
class SecretFilesTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    influx_ = new InfluxServer(testing::InfluxServerOptions{.auth = true});
    // The user gets all privileges because the databases are created later, one per Influx() call,
    // and no grant is made for them.
    const std::string create = std::string("CREATE USER \"") + kWriter + "\" WITH PASSWORD '" + kWriterPassword +
                               "' WITH ALL PRIVILEGES";
    // InfluxDB can report a failed statement inside an answer with status 200, so the whole answer
    // is compared: a result without an error is the proof that the user exists.
    ASSERT_EQ(influx_->Query("", create).dump(), R"({"results":[{"statement_id":0}]})");
  }
  static void TearDownTestSuite() {
    delete influx_;
    influx_ = nullptr;
  }

  // Opening a pipe for reading normally blocks until a writer comes, so a collector that opened it
  // like a regular file would hang here instead of failing. The fixed name cannot collide, as the
  // folder belongs to this test alone.
  void SetUp() override { ASSERT_EQ(::mkfifo(Fifo().c_str(), 0600), 0); }

  // A fresh database on the secured server, and the InfluxDB record that writes to it as the writer whose
  // password is in `password_file`.
  json Influx(const std::string& password_file) {
    // Each call replaces database_. In a loop over rows the stored lines must therefore be read
    // before the next call, and a row does not see the points of the one before it.
    database_ = UniqueDatabase("secret_files");
    influx_->CreateDatabase(database_);
    return {{"Hostname", influx_->Url()}, {"Username", kWriter}, {"PasswordFile", password_file},
            {"Database", database_}};
  }

  json VCenters(const json& first_secret, const json& second_secret) {
    json first = {{"Hostname", first_.hostport()}, {"Username", "first-user"}};
    json second = {{"Hostname", second_.hostport()}, {"Username", kSecondUser}};
    // The merged keys win over those set above: a row that brings its own "Hostname" replaces the
    // simulator's address, and one with both "Password" and "PasswordFile" ends up with both in
    // its record.
    first.update(first_secret);
    second.update(second_secret);
    return json::array({first, second});
  }

  Pass Run(const json& vcenters, const json& influx, testing::CollectorOptions options = {}) {
    // The simulators outlive a single pass when a test loops over rows, so their records are
    // emptied first; Requests() then tells only what the latest pass asked.
    first_.ClearRequests();
    second_.ClearRequests();
    return faults::RunPass(Configuration(vcenters, influx), {first_.ca_file(), second_.ca_file()}, std::move(options));
  }

  std::map<std::string, std::string> Values() const {
    return {{"{F}", first_.hostport()}, {"{S}", second_.hostport()}};
  }

  Lines FirstLines() const {
    // The count of 8 is the scenario's threads, not its 2 cores, and the usage of 7 is its default
    // perf value.
    return {"hostsystem,host=" + first_.hostport() + ",name=h1 cpu_corecount_total=8i,cpu_usage_average=7i"};
  }

  // The stored lines of both vCenters, sorted as StoredLines gives them.
  Lines BothLines() const {
    Lines lines = Joined({FirstLines(), SecondLines(second_)});
    // The order of joining says nothing about the order of the text: which vCenter's line sorts
    // first depends on the addresses the simulators got.
    std::sort(lines.begin(), lines.end());
    return lines;
  }

  // A named pipe no one writes to, by its absolute name.
  std::string Fifo() const { return (fifo_dir_.path() / "secret.fifo").string(); }

  static InfluxServer* influx_;
  std::string database_;
  testing::TempDir fifo_dir_;

  VcenterSim first_{kFirstScenario};
  VcenterSim second_{kSecondScenario};
};

InfluxServer* SecretFilesTest::influx_ = nullptr;

TEST_F(SecretFilesTest, PasswordsComeFromFilesInTheWorkingFolderOrByAbsoluteName) {
  TempDir elsewhere;
  // The three files end differently on purpose: this one with a carriage return and a newline,
  // first.pw with a second line to be ignored, and influx.pw with no line end at all. The same
  // bare password has to come out of each.
  const std::string second_file = elsewhere.Write("second.pw", std::string(kSecondPassword) + "\r\n").string();
  testing::CollectorOptions options;
  options.files = {{"first.pw", "first-Pa55\nnot the password\n"}, {"influx.pw", std::string(kWriterPassword)}};
  const Pass pass = Run(VCenters({{"PasswordFile", "first.pw"}}, {{"PasswordFile", second_file}}),
                        Influx("influx.pw"), options);
  EXPECT_TRUE(LinesMatch(pass.out, PassOut(true, true, true, true), Values()));
  EXPECT_EQ(pass.err, Lines{});
  EXPECT_EQ(StoredLines(*influx_, database_, pass), BothLines());
}

// A password file's first line is the password, byte for byte: never read as part of an address.
TEST_F(SecretFilesTest, AVCentersPasswordFileHoldsTheExactPasswordOfItsLogins) {
  // Each would change or break if it were put into a URL: "%57" decodes to "W", "/" ends the host
  // part, "@" and ":" split user from host and password, "%zz" is no valid escape, and the last
  // has bytes outside ASCII.
  const char* const passwords[] = {"Zq9Pass%57ord77", "Zq9Pass/Word77", "p@ss:w0rd@vc", "a?b#c%zz%", "p\xc3\xa4ss-\xe2\x82\xac-w0rd"};
  for (const std::string password : passwords) {
    SCOPED_TRACE(password);
    json scenario = json::parse(kFirstScenario);
    // The simulator is built anew with this password, so a login with an altered one is refused.
    // That is why the test calls RunPass directly and leaves the fixture's two vCenters out.
    scenario["password"] = password;
    VcenterSim vcenter(scenario.dump());
    testing::CollectorOptions options;
    options.files = {{"vc.pw", password + "\n"}, {"influx.pw", kWriterPassword}};
    const json vcenters = {{{"Hostname", vcenter.hostport()}, {"Username", "first-user"}, {"PasswordFile", "vc.pw"}}};
    const Pass pass = faults::RunPass(Configuration(vcenters, Influx("influx.pw")), {vcenter.ca_file()}, options);
    EXPECT_EQ(pass.err, Lines{});
    std::vector<std::string> logins;
    for (const json& request : vcenter.Requests()) {
      // A login recorded without a password becomes "(none)" and fails the comparison below,
      // instead of dropping out unseen.
      if (request.value("operation", "") == "Login") logins.push_back(request.value("password", "(none)"));
    }
    EXPECT_EQ(logins, std::vector<std::string>(2, password)) << "the catalogue's session and the query's";
    EXPECT_EQ(StoredLines(*influx_, database_, pass),
              Lines{"hostsystem,host=" + vcenter.hostport() + ",name=h1 cpu_corecount_total=8i,cpu_usage_average=7i"});
  }
}

TEST_F(SecretFilesTest, RelativeNamesAreTakenInsideTheCredentialsFolder) {
  TempDir credentials;
  credentials.Write("first.pw", "first-Pa55\n");
  credentials.Write("second.pw", std::string(kSecondPassword) + "\n");
  credentials.Write("influx.pw", std::string(kWriterPassword) + "\n");
  testing::CollectorOptions options;
  // Files of the same names in the working folder hold wrong passwords: a pass that read them would fail.
  options.files = {{"first.pw", "wrong"}, {"second.pw", "wrong"}, {"influx.pw", "wrong"}};
  // systemd names a service's credentials folder in this variable; setting it here gives the pass
  // the same view without a unit.
  options.env = {{"CREDENTIALS_DIRECTORY", credentials.path().string()}};
  const Pass pass = Run(VCenters({{"PasswordFile", "first.pw"}}, {{"PasswordFile", "second.pw"}}),
                        Influx("influx.pw"), options);
  EXPECT_TRUE(LinesMatch(pass.out, PassOut(true, true, true, true), Values()));
  EXPECT_EQ(pass.err, Lines{});
  EXPECT_EQ(StoredLines(*influx_, database_, pass), BothLines());
}

TEST_F(SecretFilesTest, AVCenterWhosePasswordCannotBeUsedIsSkippedAndTheOtherWritten) {
  const struct {
    const char* name;
    // Merged over the first vCenter's record by VCenters(), so a row states only what differs from
    // the address and user name.
    json first_secret;
    Lines err;
  } rows[] = {
      {"missing file", {{"PasswordFile", "missing.pw"}},
       {"Skipped vcenter: {F}", "PasswordFile: open missing.pw: no such file or directory"}},
      {"a folder", {{"PasswordFile", "/"}}, {"Skipped vcenter: {F}", "PasswordFile: open /: a directory, not a regular file"}},
      // Opened at once, and refused before anything is read from it: no writer ever comes.
      {"a named pipe", {{"PasswordFile", Fifo()}},
       {"Skipped vcenter: {F}", "PasswordFile: open " + Fifo() + ": a named pipe, not a regular file"}},
      {"an empty file", {{"PasswordFile", "empty.pw"}},
       {"Skipped vcenter: {F}", "PasswordFile: read empty.pw: the first line is empty"}},
      {"an empty first line", {{"PasswordFile", "blank.pw"}},
       {"Skipped vcenter: {F}", "PasswordFile: read blank.pw: the first line is empty"}},
      {"both keys", {{"Password", "first-Pa55"}, {"PasswordFile", "first.pw"}},
       {"Skipped vcenter: {F}", "Password and PasswordFile are both given"}},
      // A skipped vCenter's own secrets are masked too: its line names it.
      {"its user name in its address", {{"Hostname", "first-user@" + first_.hostport()}, {"PasswordFile", "missing.pw"}},
       {"Skipped vcenter: xxxxx@{F}", "PasswordFile: open missing.pw: no such file or directory"}},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    testing::CollectorOptions options;
    // Every row gets all the files. first.pw is usable by itself, so "both keys" can only fail for
    // having both, and blank.pw holds the right password on its second line, so a reader that
    // skipped empty lines would log in and be noticed.
    options.files = {{"first.pw", "first-Pa55"}, {"influx.pw", kWriterPassword}, {"empty.pw", ""},
                     {"blank.pw", "\nfirst-Pa55\n"}};
    const Pass pass = Run(VCenters(row.first_secret, {{"Password", kSecondPassword}}), Influx("influx.pw"), options);
    Lines out = PassOut(false, true, true, true);
    EXPECT_TRUE(LinesMatch(pass.out, out, Values()));
    EXPECT_TRUE(LinesMatch(pass.err, row.err, Values()));
    // Not even a login may arrive: the password is judged before any connection is made.
    EXPECT_EQ(first_.Requests().size(), 0u) << "the skipped vCenter was contacted";
    EXPECT_EQ(StoredLines(*influx_, database_, pass), SecondLines(second_));
  }
}

TEST_F(SecretFilesTest, AnInfluxPasswordThatCannotBeUsedLeavesThePassWithoutClient) {
  const struct {
    const char* name;
    // A "PasswordFile" here replaces influx.pw, whereas a "Password" joins it and makes both keys
    // present. The "TokenFile" rows keep the usable influx.pw, so they also show that a bad token
    // file does not fall back to the password.
    json influx;  // merged over the record that writes with influx.pw
    std::string fault;
  } rows[] = {
      {"missing file", {{"PasswordFile", "missing.pw"}},
       "InfluxDB.PasswordFile: open missing.pw: no such file or directory"},
      {"both keys", {{"Password", kWriterPassword}}, "InfluxDB: Password and PasswordFile are both given"},
      {"missing token file", {{"TokenFile", "missing.token"}},
       "InfluxDB.TokenFile: open missing.token: no such file or directory"},
      {"a named pipe", {{"PasswordFile", Fifo()}}, "InfluxDB.PasswordFile: open " + Fifo() + ": a named pipe, not a regular file"},
      {"a named pipe as token file", {{"TokenFile", Fifo()}},
       "InfluxDB.TokenFile: open " + Fifo() + ": a named pipe, not a regular file"},
      {"a folder as token file", {{"TokenFile", "/"}}, "InfluxDB.TokenFile: open /: a directory, not a regular file"},
      {"an empty file", {{"PasswordFile", "empty.pw"}}, "InfluxDB.PasswordFile: read empty.pw: the first line is empty"},
      {"an empty token file", {{"TokenFile", "empty.pw"}}, "InfluxDB.TokenFile: read empty.pw: the first line is empty"},
      {"an empty first line of the token file", {{"TokenFile", "blank.token"}},
       "InfluxDB.TokenFile: read blank.token: the first line is empty"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    testing::CollectorOptions options;
    // The first line of blank.token holds only a carriage return, which counts as empty; the token
    // on the second line must not be taken.
    options.files = {{"influx.pw", kWriterPassword}, {"empty.pw", ""}, {"blank.token", "\r\nZm9vYmFy-token==\n"}};
    json influx = Influx("influx.pw");
    influx.update(row.influx);
    const Pass pass =
        Run(VCenters({{"Password", "first-Pa55"}}, {{"Password", kSecondPassword}}), influx, options);
    // Both vCenters are still queried, but the client's two lines and the "sent data" lines are
    // missing, which leaves eleven.
    EXPECT_TRUE(LinesMatch(pass.out, PassOut(true, true, false, false), Values()));
    EXPECT_TRUE(LinesMatch(pass.err,
                           {"Could not connect to InfluxDB", row.fault,
                            "No InfluxDB client, nothing written for vcenter: {F}",
                            "No InfluxDB client, nothing written for vcenter: {S}"},
                           Values()));
    EXPECT_EQ(StoredLines(*influx_, database_, pass), Lines{});
  }
}

TEST_F(SecretFilesTest, ATokenFromItsFileIsSentInPlaceOfTheUserAndPassword) {
  testing::Recorder recorder;
  testing::CollectorOptions options;
  options.files = {{"influx.token", "Zm9vYmFy-token==\n"}};
  // The user and password are complete and would do for a login, so the token has to take
  // precedence over them.
  const json influx = {{"Hostname", recorder.Url()}, {"Username", kWriter}, {"Password", kWriterPassword},
                       {"TokenFile", "influx.token"}, {"Database", "perf"}};
  const Pass pass = Run(VCenters({{"Password", "first-Pa55"}}, {{"Password", kSecondPassword}}), influx, options);
  EXPECT_TRUE(LinesMatch(pass.out, PassOut(true, true, true, true), Values()));
  EXPECT_EQ(pass.err, Lines{});
  const auto requests = recorder.Requests();
  // One write per vCenter. The test stops here on another number, since the loop below would pass
  // without checking anything if the list were empty.
  ASSERT_EQ(requests.size(), 2u);
  for (const auto& request : requests) {
    EXPECT_EQ(request.Header("Authorization"), "Token Zm9vYmFy-token==");
    // A second header with the user and password beside the token would escape the check of the
    // value alone, so the headers are counted too.
    EXPECT_EQ(request.HeaderCount("Authorization"), 1u);
  }
}

TEST_F(SecretFilesTest, GzipWritesAreStoredByInfluxDB) {
  testing::CollectorOptions options;
  options.files = {{"influx.pw", kWriterPassword}};
  json influx = Influx("influx.pw");
  // The server has to unpack the body before it can parse it, so finding the same lines as in the
  // uncompressed passes shows that the body and its declared encoding agree.
  influx["Gzip"] = true;
  const Pass pass = Run(VCenters({{"Password", "first-Pa55"}}, {{"Password", kSecondPassword}}), influx, options);
  EXPECT_TRUE(LinesMatch(pass.out, PassOut(true, true, true, true), Values()));
  EXPECT_EQ(pass.err, Lines{});
  EXPECT_EQ(StoredLines(*influx_, database_, pass), BothLines());
}

}  // namespace
}  // namespace vcharvest::faults
