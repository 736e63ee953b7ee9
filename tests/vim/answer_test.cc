/*
 * Tests the two steps that an HTTP answer goes through: CheckAnswer looks at the status and hands
 * on the body or an error, and the decoders then turn the body's XML into typed values. A SOAP
 * fault can come out of either step, from CheckAnswer with status 500 and from a decoder with a
 * body that arrived as 200. Failures are compared by exact message, so wording and byte positions
 * are part of what is fixed here.
 */
#include <string>

#include <gtest/gtest.h>

#include "support/soap.h"
#include "vim/internal/decoders.h"
#include "vim/soap.h"

namespace vcharvest::vim {
namespace {

using testing::SoapEnvelope;

// Serves both steps: sent as a 500 it tests CheckAnswer, and passed straight to a decoder it tests
// a fault inside a 200 answer.
const std::string kLoginFault = SoapEnvelope(
    "<soapenv:Fault><faultcode>ServerFaultCode</faultcode><faultstring>Cannot complete login due to an "
    "incorrect user name or password.</faultstring><detail><InvalidLoginFault xmlns=\"urn:vim25\" "
    "xsi:type=\"InvalidLogin\"></InvalidLoginFault></detail></soapenv:Fault>");

net::HttpResponse Response(long status, std::string status_line, std::string body) {
  net::HttpResponse response;
  response.status = status;
  response.status_line = std::move(status_line);
  response.body = std::move(body);
  return response;
}

TEST(CheckAnswerTest, StatusesAndFaults) {
  struct Case {
    const char* name;
    net::HttpResponse response;
    ErrorKind kind;
    const char* want;
  };
  // With status 500 the body is searched for a fault, and it must be a whole envelope that has
  // one; HTML, an envelope cut after 200 bytes or another answer falls back to the status line.
  // The 503 shows that a fault under another status is not used. A fault's message is code, colon
  // and text, so a missing text leaves "soapenv:Server: " with nothing behind it. Without a status
  // line the number alone is the message.
  const Case cases[] = {
      {"fault", Response(500, "500 Internal Server Error", kLoginFault), ErrorKind::kSoapFault,
       "ServerFaultCode: Cannot complete login due to an incorrect user name or password."},
      {"fault with a prefixed code and no string",
       Response(500, "500 Internal Server Error",
                SoapEnvelope("<soapenv:Fault><faultcode>soapenv:Server</faultcode></soapenv:Fault>")),
       ErrorKind::kSoapFault, "soapenv:Server: "},
      {"500 without an envelope", Response(500, "500 Internal Server Error", "<html>oops</html>"),
       ErrorKind::kHttpStatus, "500 Internal Server Error"},
      {"500 cut short", Response(500, "500 Internal Server Error", kLoginFault.substr(0, 200)), ErrorKind::kHttpStatus,
       "500 Internal Server Error"},
      {"500 with an answer but no fault",
       Response(500, "500 Internal Server Error", SoapEnvelope("<LogoutResponse xmlns=\"urn:vim25\"/>")),
       ErrorKind::kHttpStatus, "500 Internal Server Error"},
      {"404", Response(404, "404 Not Found", "not here"), ErrorKind::kHttpStatus, "404 Not Found"},
      {"503 carrying a fault", Response(503, "503 Service Unavailable", kLoginFault), ErrorKind::kHttpStatus,
       "503 Service Unavailable"},
      {"302", Response(302, "302 Found", ""), ErrorKind::kHttpStatus, "302 Found"},
      {"status without reason", Response(404, "", ""), ErrorKind::kHttpStatus, "404"},
  };
  for (const Case& c : cases) {
    Result<std::string> answer = CheckAnswer(c.response);
    // Stops here on success, since error() below needs a failed result.
    ASSERT_FALSE(answer.ok()) << c.name;
    EXPECT_EQ(answer.error().kind(), c.kind) << c.name;
    EXPECT_EQ(answer.error().message(), c.want) << c.name;
  }
}

TEST(CheckAnswerTest, HandsOnTheBodyOf200) {
  // The body is not looked at: this one is not even XML, so rejecting it is left to the decoders.
  Result<std::string> answer = CheckAnswer(Response(200, "200 OK", "anything"));
  ASSERT_TRUE(answer.ok());
  EXPECT_EQ(*answer, "anything");
}

// The about element sits between the references and lacks build and instanceUuid. Two cases of
// UnreadableAnswers expect byte positions, 394 and 770, counted in this text inside its envelope,
// so an edit here can move them.
const std::string kServiceContent = SoapEnvelope(
    "<RetrieveServiceContentResponse xmlns=\"urn:vim25\"><returnval>"
    "<rootFolder type=\"Folder\">group-d1</rootFolder>"
    "<propertyCollector type=\"PropertyCollector\">propertyCollector</propertyCollector>"
    "<viewManager type=\"ViewManager\">ViewManager</viewManager>"
    "<about><name>VMware vCenter Server</name></about>"
    "<sessionManager type=\"SessionManager\">SessionManager</sessionManager>"
    "<perfManager type=\"PerformanceManager\">PerfMgr</perfManager>"
    "</returnval></RetrieveServiceContentResponse>");

TEST(DecodeTest, ServiceContent) {
  Result<ServiceContent> content = internal::DecodeServiceContent(kServiceContent);
  ASSERT_TRUE(content.ok()) << content.error().message();
  EXPECT_EQ(content->rootFolder, (MoRef{"Folder", "group-d1"}));
  EXPECT_EQ(content->propertyCollector, (MoRef{"PropertyCollector", "propertyCollector"}));
  EXPECT_EQ(content->viewManager, (MoRef{"ViewManager", "ViewManager"}));
  EXPECT_EQ(content->sessionManager, (MoRef{"SessionManager", "SessionManager"}));
  EXPECT_EQ(content->perfManager, (MoRef{"PerformanceManager", "PerfMgr"}));
  // Missing details of about read as empty and are no error, while a missing perfManager is one,
  // as the table in UnreadableAnswers shows.
  EXPECT_EQ(content->about.instanceUuid, "");
  EXPECT_EQ(content->about.build, "");

  std::string with_about = kServiceContent;
  // Replacing zero characters inserts, here just before the end tag of about. The escaped angle
  // brackets have to come out decoded.
  with_about.replace(with_about.find("</about>"), 0,
                     "<build>24322831</build><instanceUuid>8f3c-&lt;1&gt;</instanceUuid>");
  Result<ServiceContent> about = internal::DecodeServiceContent(with_about);
  ASSERT_TRUE(about.ok()) << about.error().message();
  EXPECT_EQ(about->about.instanceUuid, "8f3c-<1>");
  EXPECT_EQ(about->about.build, "24322831");
}

TEST(DecodeTest, UnreadableAnswers) {
  struct Case {
    const char* name;
    std::string body;
    ErrorKind kind;
    const char* want;
  };
  // The message names the path down to the element at fault. The envelope is read to its end:
  // losing the last 5 bytes is an error although the answer inside is complete. The first problem
  // met is the one reported: the last case also lacks the managers, but the untyped rootFolder
  // comes before them. A fault keeps its own kind, kSoapFault, while the other cases are kDecode.
  const Case cases[] = {
      {"empty", "", ErrorKind::kDecode, "the answer is not XML: no root element at byte 0"},
      {"not XML", "Hello", ErrorKind::kDecode, "the answer is not XML: text before the root element at byte 0"},
      {"cut short", kServiceContent.substr(0, kServiceContent.find("<propertyCollector")), ErrorKind::kDecode,
       "RetrieveServiceContentResponse/returnval: unexpected end of input inside <returnval> at byte 394"},
      {"cut after the answer", kServiceContent.substr(0, kServiceContent.size() - 5), ErrorKind::kDecode,
       "Envelope: unexpected end of input in the end tag </soapenv:Enve> at byte 770"},
      {"not an envelope", "<html><body/></html>", ErrorKind::kDecode,
       "the answer is not a SOAP envelope: its root element is \"html\""},
      {"no body", "<soapenv:Envelope xmlns:soapenv=\"http://schemas.xmlsoap.org/soap/envelope/\"/>", ErrorKind::kDecode,
       "Envelope/Body missing"},
      {"empty body", SoapEnvelope(""), ErrorKind::kDecode, "Envelope/Body is empty"},
      {"another answer", SoapEnvelope("<LoginResponse xmlns=\"urn:vim25\"/>"), ErrorKind::kDecode,
       "Envelope/Body: \"LoginResponse\" where \"RetrieveServiceContentResponse\" was expected"},
      {"fault in a 200 answer", kLoginFault, ErrorKind::kSoapFault,
       "ServerFaultCode: Cannot complete login due to an incorrect user name or password."},
      {"no returnval", SoapEnvelope("<RetrieveServiceContentResponse xmlns=\"urn:vim25\"/>"), ErrorKind::kDecode,
       "RetrieveServiceContentResponse/returnval missing"},
      {"no perfManager",
       SoapEnvelope("<RetrieveServiceContentResponse xmlns=\"urn:vim25\"><returnval>"
              "<rootFolder type=\"Folder\">group-d1</rootFolder>"
              "<propertyCollector type=\"PropertyCollector\">pc</propertyCollector>"
              "<viewManager type=\"ViewManager\">ViewManager</viewManager>"
              "<sessionManager type=\"SessionManager\">SessionManager</sessionManager>"
              "</returnval></RetrieveServiceContentResponse>"),
       ErrorKind::kDecode, "RetrieveServiceContentResponse/returnval/perfManager missing"},
      {"reference without type",
       SoapEnvelope("<RetrieveServiceContentResponse xmlns=\"urn:vim25\"><returnval>"
              "<rootFolder>group-d1</rootFolder></returnval></RetrieveServiceContentResponse>"),
       ErrorKind::kDecode, "RetrieveServiceContentResponse/returnval/rootFolder: the reference has no type"},
  };
  for (const Case& c : cases) {
    Result<ServiceContent> content = internal::DecodeServiceContent(c.body);
    ASSERT_FALSE(content.ok()) << c.name;
    EXPECT_EQ(content.error().kind(), c.kind) << c.name;
    EXPECT_EQ(content.error().message(), c.want) << c.name;
  }
}

TEST(DecodeTest, LoginLogoutAndContainerView) {
  // The key is required, as the next case shows. The user name is decoded, so the escaped
  // ampersand becomes a plain one.
  Result<UserSession> session = internal::DecodeLogin(
      SoapEnvelope("<LoginResponse xmlns=\"urn:vim25\"><returnval><key>52a0</key><userName>VSPHERE.LOCAL\\a&amp;b</userName>"
             "<fullName>x</fullName></returnval></LoginResponse>"));
  ASSERT_TRUE(session.ok()) << session.error().message();
  EXPECT_EQ(session->key, "52a0");
  EXPECT_EQ(session->userName, "VSPHERE.LOCAL\\a&b");

  Result<UserSession> no_key = internal::DecodeLogin(
      SoapEnvelope("<LoginResponse xmlns=\"urn:vim25\"><returnval><userName>u</userName></returnval></LoginResponse>"));
  ASSERT_FALSE(no_key.ok());
  EXPECT_EQ(no_key.error().message(), "LoginResponse/returnval/key missing");

  // Logout has nothing to return, so an empty element of the right name is success; the name of
  // another answer is refused even though the XML is well-formed.
  EXPECT_TRUE(internal::DecodeLogout(SoapEnvelope("<LogoutResponse xmlns=\"urn:vim25\"></LogoutResponse>")).ok());
  Status logout = internal::DecodeLogout(SoapEnvelope("<LoginResponse xmlns=\"urn:vim25\"/>"));
  ASSERT_FALSE(logout.ok());
  EXPECT_EQ(logout.error().message(), "Envelope/Body: \"LoginResponse\" where \"LogoutResponse\" was expected");

  // The reference's value is taken as it stands, brackets included, and its type comes from the
  // attribute of returnval.
  Result<MoRef> view = internal::DecodeCreateContainerView(SoapEnvelope(
      "<CreateContainerViewResponse xmlns=\"urn:vim25\"><returnval type=\"ContainerView\">session[52]5</returnval>"
      "</CreateContainerViewResponse>"));
  ASSERT_TRUE(view.ok()) << view.error().message();
  EXPECT_EQ(*view, (MoRef{"ContainerView", "session[52]5"}));
}

}  // namespace
}  // namespace vcharvest::vim
