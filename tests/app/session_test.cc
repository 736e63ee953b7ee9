// Connect, Logout and Init against the simulated vCenter, their failures as the application reports them, with
// the log writers captured.
#include "vcenter/session.h"

#include <cstdlib>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "app/internal/report.h"
#include "base/log.h"
#include "support/log_capture.h"
#include "support/process.h"
#include "support/vcenter_sim.h"
#include "vcenter/catalogue.h"

namespace vcharvest::vcenter {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::Not;
using testing::LogLines;
using testing::VcenterSim;

// At namespace scope, so that it is constructed before the tests run and outlives the sessions
// they open.
const net::CurlGlobal curl_global;

// Gives the simulator the one login it accepts and the faults to inject. The faults are parsed,
// not pasted in as text, so malformed JSON throws here and not inside the simulator.
std::string Scenario(const std::string& user, const std::string& password, const std::string& faults = "[]") {
  return nlohmann::json{{"username", user}, {"password", password}, {"faults", nlohmann::json::parse(faults)}}.dump();
}

// Holds the simulator, the connection settings and the captured log for one test. Start has to
// come before Record when the simulator's address is wanted, because Record reads it from the
// running simulator.
class SessionTest : public ::testing::Test {
 protected:
  // Starts the simulator and trusts its authority.
  VcenterSim& Start(const std::string& scenario) {
    // Starting again destroys the previous simulator, so a reference from an earlier Start must
    // not be used afterwards; the loops below take a new one in each round.
    sim_ = std::make_unique<VcenterSim>(scenario);
    // Set again at each start, so that the trusted authority belongs to the simulator now running.
    control_.authorities.file = sim_->ca_file().string();
    return *sim_;
  }

  config::VCenter Record(const std::string& user, const std::string& password) const {
    config::VCenter vcenter;
    // Before Start there is no address to take, so a local placeholder stands in and the caller
    // can overwrite it.
    vcenter.Hostname = sim_ ? sim_->hostport() : "127.0.0.1:1";
    vcenter.Username = user;
    vcenter.Password = password;
    return vcenter;
  }

  // Connect's own lines, and the report of a failure.
  Result<Session> ConnectReporting(const config::VCenter& vcenter) {
    // A failure is logged twice on purpose: Connect writes its own pair of lines and ReportFailure
    // adds another, which is why the tests below expect four lines on the error writer.
    Result<Session> session = Connect(vcenter, control_, capture_.log());
    if (!session.ok()) app::ReportFailure(capture_.log(), vcenter, session.error());
    return session;
  }
  // Init's groups put in place as the pass does, or its failure reported.
  bool InitReporting(config::VCenter& vcenter, const config::Configuration& config) {
    // The groups are moved into the record after a success and not before, so a failed Init leaves
    // the earlier MetricGroups in place.
    Result<std::vector<config::MetricGroup>> groups = Init(vcenter, config, control_, capture_.log());
    if (!groups.ok()) {
      app::ReportFailure(capture_.log(), vcenter, groups.error());
      return false;
    }
    vcenter.MetricGroups = std::move(*groups);
    return true;
  }
  std::string out() const { return capture_.out_text(); }
  std::string err() const { return capture_.err_text(); }

  testing::LogCapture capture_;
  std::unique_ptr<VcenterSim> sim_;
  SessionControl control_;
};

// Configured credentials are read as the user part of a URL, so what Login carries can differ from
// what was written. "p%41ss" is unescaped to "pAss", and "dom:user" with "pw" is split at its
// first colon into the user "dom" and the password "user:pw".
TEST_F(SessionTest, CredentialsWithSpecialCharactersLogIn) {
  struct Case {
    const char* name;
    std::string user;       // as configured
    std::string password;   // as configured
    std::string sent_user;  // what Login carries
    std::string sent_password;
  };
  const Case cases[] = {
      {"@ and XML specials", "admin", "p@ss<&>\"'word", "admin", "p@ss<&>\"'word"},
      {"@ in the user name", "admin@vsphere.local", "s3cret", "admin@vsphere.local", "s3cret"},
      {"percent escape", "admin", "p%41ss", "admin", "pAss"},
      {"colon in the user name", "dom:user", "pw", "dom", "user:pw"},
      {"spaces", "ad min", "pass word", "ad min", "pass word"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The capture is shared by the rounds of the loop, so the lines of the previous case have to
    // go first.
    capture_.Clear();
    VcenterSim& sim = Start(Scenario(c.sent_user, c.sent_password));
    {
      // The session lives in its own block because its destructor sends the Logout; without the
      // block the list of operations below would end at Login.
      Result<Session> session = ConnectReporting(Record(c.user, c.password));
      ASSERT_TRUE(session.ok()) << session.error().message() << "\n" << err();
      EXPECT_EQ(session->user_session().userName, c.sent_user);
      EXPECT_EQ(session->content().perfManager, (MoRef{"PerformanceManager", "PerfMgr"}));
    }
    EXPECT_THAT(LogLines(out()), ElementsAre("connecting to vcenter: " + sim.hostport()));
    EXPECT_EQ(err(), "");
    EXPECT_THAT(sim.Operations(), ElementsAre("RetrieveServiceContent", "Login", "Logout"));
    // Index 1 is Login, after RetrieveServiceContent at index 0.
    const nlohmann::json login = sim.Requests()[1];
    EXPECT_EQ(login["userName"], c.sent_user);
    EXPECT_EQ(login["password"], c.sent_password);
    EXPECT_EQ(login["locale"], "en_US");
    EXPECT_EQ(login["contentType"], "text/xml; charset=\"utf-8\"");
    EXPECT_EQ(login["soapAction"], "urn:vim25/6.5");
  }
}

TEST_F(SessionTest, RefusedLogin) {
  VcenterSim& sim = Start(Scenario("admin", "right"));
  Result<Session> session = ConnectReporting(Record("admin", "wrong"));
  ASSERT_FALSE(session.ok());
  EXPECT_EQ(session.error().message(), "ServerFaultCode: Login failure");
  // The first pair comes from Connect and the second from ReportFailure.
  EXPECT_THAT(LogLines(err()), ElementsAre("Could not connect to vcenter:  " + sim.hostport(),
                                           "Error:  ServerFaultCode: Login failure",
                                           "Could not connect to vcenter:  " + sim.hostport(),
                                           "Error:  ServerFaultCode: Login failure"));
  // No Logout follows, since a refused login leaves no session to end.
  EXPECT_THAT(sim.Operations(), ElementsAre("RetrieveServiceContent", "Login"));
}

TEST_F(SessionTest, RefusedEndpointSendsNothingAndShowsNoCredential) {
  struct Case {
    const char* name;
    std::string hostname;  // empty: the simulator's
    std::string password;
    std::string want;
  };
  // A slash or a question mark ends the host part of a URL. With "a/b" the part before the slash
  // is "administrator:a", so "a" stands where a port number belongs. In "50%off" the "%of" is no
  // escape, because "o" is not a hexadecimal digit.
  const Case cases[] = {
      {"letter before a slash", "", "a/b", "invalid port after host"},
      {"question mark", "", "sec?ret", "invalid port after host"},
      {"bad escape", "", "50%off", "invalid URL escape"},
      {"non-numeric port", "127.0.0.1:https", "secret", "invalid port after host"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    capture_.Clear();
    // The simulator would accept these credentials, so the failure can come from the address
    // alone.
    VcenterSim& sim = Start(Scenario("administrator", c.password));
    config::VCenter vcenter = Record("administrator", c.password);
    if (!c.hostname.empty()) vcenter.Hostname = c.hostname;
    Result<Session> session = ConnectReporting(vcenter);
    ASSERT_FALSE(session.ok());
    EXPECT_EQ(session.error().message(), c.want);
    EXPECT_THAT(LogLines(out()), ElementsAre("connecting to vcenter: " + vcenter.Hostname));
    // An address that cannot be parsed has its own wording in Connect's pair; the report that
    // follows uses the general "Could not connect".
    EXPECT_THAT(LogLines(err()), ElementsAre("Could not parse vcenter url:  " + vcenter.Hostname, "Error:  " + c.want,
                                             "Could not connect to vcenter:  " + vcenter.Hostname, "Error:  " + c.want));
    // Both writers are searched, since a parse error that quoted the address would give away the
    // user name and the password inside it.
    EXPECT_THAT(out() + err(), Not(HasSubstr("administrator")));
    EXPECT_THAT(out() + err(), Not(HasSubstr(c.password)));
    EXPECT_TRUE(sim.Operations().empty());
  }
}

TEST_F(SessionTest, CredentialsXmlCannotCarryAreRefusedBeforeAnyRequest) {
  struct Case {
    const char* name;
    std::string user;
    std::string password;
    std::string want;
  };
  // The check applies to the unescaped text. "%07" becomes a control character that XML 1.0
  // excludes, and "%E9" becomes the byte E9, which opens a three-byte sequence in UTF-8 and has
  // nothing after it. In "adm\xE9n" that byte is written directly and the "n" cannot continue it.
  const Case cases[] = {
      {"escaped control character in the password", "administrator", "sec%07ret",
       "the password holds a character that XML 1.0 cannot carry"},
      {"Latin-1 user name", "adm\xE9n", "secret", "the user name is not valid UTF-8"},
      {"escaped Latin-1 password", "administrator", "caf%E9", "the password is not valid UTF-8"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    capture_.Clear();
    VcenterSim& sim = Start(Scenario("administrator", "secret"));
    Result<Session> session = ConnectReporting(Record(c.user, c.password));
    ASSERT_FALSE(session.ok());
    EXPECT_EQ(session.error().message(), c.want);
    const std::string host = sim.hostport();
    // The address itself parses here, so both pairs say "connect", unlike those for a refused
    // endpoint.
    EXPECT_THAT(LogLines(err()), ElementsAre("Could not connect to vcenter:  " + host, "Error:  " + c.want,
                                             "Could not connect to vcenter:  " + host, "Error:  " + c.want));
    // Even RetrieveServiceContent, which carries no credentials, must not have been sent.
    EXPECT_TRUE(sim.Operations().empty());
  }
}

TEST_F(SessionTest, NothingListening) {
  // A port the simulator left: nothing answers there.
  std::string hostport;
  {
    VcenterSim gone;
    hostport = gone.hostport();
  }
  // The fixture has no simulator in this test, so Record fills in its placeholder address, which
  // the next line replaces.
  config::VCenter vcenter = Record("user", "pass");
  vcenter.Hostname = hostport;
  Result<Session> session = ConnectReporting(vcenter);
  ASSERT_FALSE(session.ok());
  EXPECT_EQ(session.error().kind(), ErrorKind::kTransport);
  // Only the beginning is fixed, because the rest of the message depends on how the transport
  // words a refused connection.
  const std::string prefix = "Post \"https://" + hostport + "/sdk\": ";
  EXPECT_EQ(session.error().message().substr(0, prefix.size()), prefix);
  const std::string connect_line = "Could not connect to vcenter:  " + hostport;
  const std::string error_line = "Error:  " + session.error().message();
  EXPECT_THAT(LogLines(err()), ElementsAre(connect_line, error_line, connect_line, error_line));
}

TEST_F(SessionTest, ExplicitLogoutIsSentOnce) {
  VcenterSim& sim = Start(Scenario("user", "pass"));
  Result<Session> session = ConnectReporting(Record("user", "pass"));
  ASSERT_TRUE(session.ok()) << session.error().message();
  Status first = session->Logout();
  EXPECT_TRUE(first.ok()) << first.error().message();
  // An empty key marks the session as ended, and the second Logout then succeeds without a
  // request.
  EXPECT_EQ(session->user_session().key, "");
  EXPECT_TRUE(session->Logout().ok());
  // The session is still alive at this point, so the single Logout in the list comes from the two
  // explicit calls and not from the destructor.
  EXPECT_THAT(sim.Operations(), ElementsAre("RetrieveServiceContent", "Login", "Logout"));
}

// HostSystem gets the CPU metric twice, once with the instances "*" and once in other letter case
// without instances. The keys are 0 because Init fills them in from the catalogue.
config::Configuration Metrics() {
  config::Configuration config;
  config.Metrics = {{{"VirtualMachine", "HostSystem"}, {{"mem.usage.average", "", 0}, {"cpu.usage.average", "*", 0}}},
                    {{"HostSystem"}, {{"CPU.usage.average", "", 0}}}};
  return config;
}

// Two entries naming three object types in total must become one group per type. For HostSystem
// the three configured metrics shrink to two: the names match regardless of case, and "*" wins
// over the empty instances. The metrics come out in the catalogue's order, although the
// configuration puts memory first.
TEST_F(SessionTest, InitResolvesTheCatalogueInOneRetrieval) {
  VcenterSim& sim = Start(Scenario("user", "pass"));
  config::VCenter vcenter = Record("user", "pass");
  EXPECT_TRUE(InitReporting(vcenter, Metrics()));
  EXPECT_EQ(err(), "");
  ASSERT_EQ(vcenter.MetricGroups.size(), 2u);
  // The simulator's catalogue lists cpu.usage.average (key 2) before mem.usage.average (key 24).
  for (const config::MetricGroup& group : vcenter.MetricGroups) {
    ASSERT_EQ(group.Metrics.size(), 2u) << group.ObjectType;
    EXPECT_EQ(group.Metrics[0].Metric, "cpu.usage.average") << group.ObjectType;
    EXPECT_EQ(group.Metrics[0].Instances, "*") << group.ObjectType;
    EXPECT_EQ(group.Metrics[0].Key, 2) << group.ObjectType;
    EXPECT_EQ(group.Metrics[1].Metric, "mem.usage.average") << group.ObjectType;
    EXPECT_EQ(group.Metrics[1].Key, 24) << group.ObjectType;
  }
  EXPECT_EQ(vcenter.MetricGroups[0].ObjectType, "VirtualMachine");
  EXPECT_EQ(vcenter.MetricGroups[1].ObjectType, "HostSystem");
  // Init opens and closes its own session, and a single RetrieveProperties serves both object
  // types.
  EXPECT_THAT(sim.Operations(), ElementsAre("RetrieveServiceContent", "Login", "RetrieveProperties", "Logout"));
  const nlohmann::json retrieve = sim.Requests()[2];
  EXPECT_EQ(retrieve["this"], (nlohmann::json{{"type", "PropertyCollector"}, {"value", "propertyCollector"}}));
  // Only perfCounter is asked for, so a wider property set would fail here.
  EXPECT_EQ(retrieve["propSet"], nlohmann::json::parse(R"([{"type":"PerformanceManager","pathSet":["perfCounter"]}])"));
  EXPECT_EQ(retrieve["objectSet"],
            nlohmann::json::parse(
                R"([{"obj":{"type":"PerformanceManager","value":"PerfMgr"},"skip":"false","selectSet":0}])"));
}

TEST_F(SessionTest, FailedCatalogueRetrievalStillLogsOut) {
  VcenterSim& sim = Start(
      Scenario("user", "pass",
               R"([{"operation":"RetrieveProperties","type":"PerformanceManager",)"
               R"("fault":{"code":"ServerFaultCode","string":"Permission to perform this operation was denied."}}])"));
  config::VCenter vcenter = Record("user", "pass");
  // A group already in place, to show that the failure below neither clears nor replaces it.
  vcenter.MetricGroups = {{"Datastore", {{"disk.used.latest", "", 7}}}};
  EXPECT_FALSE(InitReporting(vcenter, Metrics()));
  // A single pair of lines in all, unlike the two pairs of a refused login.
  EXPECT_THAT(LogLines(err()), ElementsAre("Could not get performance manager",
                                          "Error:  ServerFaultCode: Permission to perform this operation was denied."));
  // The Logout at the end shows that the session is closed on the failure path as well.
  EXPECT_THAT(sim.Operations(), ElementsAre("RetrieveServiceContent", "Login", "RetrieveProperties", "Logout"));
  ASSERT_EQ(vcenter.MetricGroups.size(), 1u);
  EXPECT_EQ(vcenter.MetricGroups[0].ObjectType, "Datastore");
}

TEST_F(SessionTest, InitAfterARefusedLoginShowsFourLines) {
  VcenterSim& sim = Start(Scenario("user", "pass"));
  config::VCenter vcenter = Record("user", "nope");
  EXPECT_FALSE(InitReporting(vcenter, Metrics()));
  const std::string host = sim.hostport();
  // The same four lines as for a direct Connect, so Init adds no pair of its own when the login is
  // what failed.
  EXPECT_THAT(LogLines(err()),
              ElementsAre("Could not connect to vcenter:  " + host, "Error:  ServerFaultCode: Login failure",
                          "Could not connect to vcenter:  " + host, "Error:  ServerFaultCode: Login failure"));
  EXPECT_THAT(sim.Operations(), ElementsAre("RetrieveServiceContent", "Login"));
  EXPECT_TRUE(vcenter.MetricGroups.empty());
}

}  // namespace
}  // namespace vcharvest::vcenter
