/*
 * Builds request bodies directly, with no client or server, and compares them with literal XML
 * byte for byte, so element order, escaping and the lack of whitespace between elements are all
 * part of what is checked. The request builders return a Result: on success it holds the operation
 * element alone, around which Envelope puts the SOAP wrapper, and on refusal it holds an error
 * that names the offending field. Tests therefore assert ok() before they read the string.
 */
#include "vim/requests.h"

#include <string>

#include <gtest/gtest.h>

#include "vim/internal/soap.h"

namespace vcharvest::vim {
namespace {

const MoRef kSessionManager{"SessionManager", "SessionManager"};
// Type and value differ in the case of the first letter, so a builder that swapped them would show
// up here; with kSessionManager, where both are equal, it would not.
const MoRef kCollector{"PropertyCollector", "propertyCollector"};

// The default namespace sits on the Body, so an operation written without a prefix, such as
// Logout, falls into urn:vim25 without declaring anything itself.
TEST(EnvelopeTest, WrapsTheOperationInTheVimNamespace) {
  EXPECT_EQ(Envelope("<Logout/>"),
            "<?xml version=\"1.0\" encoding=\"UTF-8\"?>"
            "<soapenv:Envelope xmlns:soapenv=\"http://schemas.xmlsoap.org/soap/envelope/\" "
            "xmlns:xsd=\"http://www.w3.org/2001/XMLSchema\" "
            "xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\">"
            "<soapenv:Body xmlns=\"urn:vim25\"><Logout/></soapenv:Body></soapenv:Envelope>");
}

TEST(RequestsTest, LoginCarriesHostileCredentialsEscaped) {
  // Tab, CR and LF must become character references: an XML parser turns a raw CR LF into a single
  // LF, and the server would then compare a different password. The apostrophe and the é pass
  // through unchanged.
  Result<std::string> request = LoginRequest(kSessionManager, "dom\\a&b<c>", "p@ss\"w'rd&<>\t\r\n é", "en_US");
  ASSERT_TRUE(request.ok()) << request.error().message();
  EXPECT_EQ(*request,
            "<Login><_this type=\"SessionManager\">SessionManager</_this>"
            "<userName>dom\\a&amp;b&lt;c&gt;</userName>"
            "<password>p@ss&quot;w'rd&amp;&lt;&gt;&#9;&#13;&#10; é</password>"
            "<locale>en_US</locale></Login>");
}

TEST(RequestsTest, FixedOperations) {
  struct Case {
    const char* name;
    Result<std::string> request;
    const char* want;
  };
  // The requests are built while this array is initialised, so the loop below only inspects
  // finished results. The case without types must give no type element at all, not an empty one.
  const Case cases[] = {
      {"RetrieveServiceContent", RetrieveServiceContentRequest(),
       "<RetrieveServiceContent><_this type=\"ServiceInstance\">ServiceInstance</_this></RetrieveServiceContent>"},
      {"Logout", LogoutRequest(kSessionManager),
       "<Logout><_this type=\"SessionManager\">SessionManager</_this></Logout>"},
      {"CreateContainerView",
       CreateContainerViewRequest({"ViewManager", "ViewManager"}, {"Datacenter", "datacenter-2"},
                                  {"VirtualMachine", "HostSystem"}, true),
       "<CreateContainerView><_this type=\"ViewManager\">ViewManager</_this>"
       "<container type=\"Datacenter\">datacenter-2</container>"
       "<type>VirtualMachine</type><type>HostSystem</type><recursive>true</recursive></CreateContainerView>"},
      {"QueryPerfProviderSummary",
       QueryPerfProviderSummaryRequest({"PerformanceManager", "PerfMgr"}, {"Datastore", "datastore-1&2"}),
       "<QueryPerfProviderSummary><_this type=\"PerformanceManager\">PerfMgr</_this>"
       "<entity type=\"Datastore\">datastore-1&amp;2</entity></QueryPerfProviderSummary>"},
      {"CreateContainerView without types",
       CreateContainerViewRequest({"ViewManager", "ViewManager"}, {"Folder", "group-d1"}, {}, false),
       "<CreateContainerView><_this type=\"ViewManager\">ViewManager</_this>"
       "<container type=\"Folder\">group-d1</container><recursive>false</recursive></CreateContainerView>"},
  };
  for (const Case& c : cases) {
    // A failed Result has no string to compare, so the assertion ends the test before the
    // dereference on the next line.
    ASSERT_TRUE(c.request.ok()) << c.name << ": " << c.request.error().message();
    EXPECT_EQ(*c.request, c.want) << c.name;
  }
}

TEST(RequestsTest, RetrievePropertiesWithAllAndWithPaths) {
  PropertyFilterSpec spec;
  // The flag and the path list exclude each other in the output: true writes the all element and
  // no pathSet, while false writes no all element and one pathSet per path. The paths keep their
  // given order, as "summary" before "name" shows.
  spec.propSet = {{"PerformanceManager", true, {}}, {"VirtualMachine", false, {"summary", "name"}}};
  // The flag of an object becomes its skip element, which is written for false as well as for
  // true.
  spec.objectSet = {{{"PerformanceManager", "PerfMgr"}, false}, {{"VirtualMachine", "vm-<1>"}, true}};
  Result<std::string> request = RetrievePropertiesRequest(kCollector, spec);
  ASSERT_TRUE(request.ok()) << request.error().message();
  EXPECT_EQ(*request,
            "<RetrieveProperties><_this type=\"PropertyCollector\">propertyCollector</_this><specSet>"
            "<propSet><type>PerformanceManager</type><all>true</all></propSet>"
            "<propSet><type>VirtualMachine</type><pathSet>summary</pathSet><pathSet>name</pathSet></propSet>"
            "<objectSet><obj type=\"PerformanceManager\">PerfMgr</obj><skip>false</skip></objectSet>"
            "<objectSet><obj type=\"VirtualMachine\">vm-&lt;1&gt;</obj><skip>true</skip></objectSet>"
            "</specSet></RetrieveProperties>");
}

TEST(RequestsTest, RetrievePropertiesWithEmptyObjectSet) {
  PropertyFilterSpec spec;
  // With no objects the builder still succeeds and leaves out objectSet entirely; the rest of the
  // specSet is unchanged.
  spec.propSet = {{"ManagedEntity", false, {"name"}}};
  Result<std::string> request = RetrievePropertiesRequest(kCollector, spec);
  ASSERT_TRUE(request.ok()) << request.error().message();
  EXPECT_EQ(*request,
            "<RetrieveProperties><_this type=\"PropertyCollector\">propertyCollector</_this><specSet>"
            "<propSet><type>ManagedEntity</type><pathSet>name</pathSet></propSet>"
            "</specSet></RetrieveProperties>");
}

TEST(RequestsTest, RefusedCredentialsAreNamedButNotRepeated) {
  struct Case {
    const char* name;
    std::string user;
    std::string password;
    const char* want;
  };
  // Two literals are split after the escape because a hex escape swallows every hex digit that
  // follows: "\x07c" would be the single character 0x7C. "ad\x02min" needs no split, since m is
  // not a hex digit.
  const Case cases[] = {
      {"password with a control character", "admin",
       "se\x07"
       "cret",
       "the password holds a character that XML 1.0 cannot carry"},
      {"password in Latin-1", "admin",
       "s\xE9"
       "cret",
       "the password is not valid UTF-8"},
      {"user name with a control character", "ad\x02min", "secret",
       "the user name holds a character that XML 1.0 cannot carry"},
  };
  for (const Case& c : cases) {
    Result<std::string> request = LoginRequest(kSessionManager, c.user, c.password, "en_US");
    ASSERT_FALSE(request.ok()) << c.name;
    EXPECT_EQ(request.error().kind(), ErrorKind::kInvalid) << c.name;
    // Comparing the whole message, rather than searching in it, also proves that no part of the
    // user name or password is quoted.
    EXPECT_EQ(request.error().message(), c.want) << c.name;
  }
}

TEST(RequestsTest, RefusedReferenceText) {
  // The type is valid and only the value is refused, so the message has to say which half of the
  // reference was wrong.
  Result<std::string> request = LogoutRequest({"SessionManager", "Session\x01Manager"});
  ASSERT_FALSE(request.ok());
  EXPECT_EQ(request.error().message(), "the value of _this holds a character that XML 1.0 cannot carry");
  PropertyFilterSpec spec;
  // One bad path deep inside the spec fails the whole request, and the error names the element
  // that would have held it.
  spec.propSet = {{"VirtualMachine", false, {"sum\x03mary"}}};
  Result<std::string> retrieve = RetrievePropertiesRequest(kCollector, spec);
  ASSERT_FALSE(retrieve.ok());
  EXPECT_EQ(retrieve.error().message(), "the pathSet holds a character that XML 1.0 cannot carry");
}

}  // namespace
}  // namespace vcharvest::vim
