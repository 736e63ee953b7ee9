// Test support: SOAP calls to the simulated vCenter with the curl command line, over its verified certificate,
// and the request bodies that tests of the simulator send.
#pragma once

#include <chrono>
#include <cstdio>
#include <string>
#include <utility>
#include <vector>

#include "support/process.h"
#include "support/soap.h"
#include "support/vcenter_sim.h"

namespace vcharvest::testing {

inline constexpr char kServiceContent[] =
    "<RetrieveServiceContent xmlns=\"urn:vim25\"><_this type=\"ServiceInstance\">ServiceInstance</_this>"
    "</RetrieveServiceContent>";

inline std::string LoginBody(const std::string& user, const std::string& password) {
  return "<Login xmlns=\"urn:vim25\"><_this type=\"SessionManager\">SessionManager</_this><userName>" + user +
         "</userName><password>" + password + "</password><locale>en_US</locale></Login>";
}

inline std::string RetrieveAll(const std::string& type, const std::string& value) {
  return "<RetrieveProperties xmlns=\"urn:vim25\"><_this type=\"PropertyCollector\">propertyCollector</_this>"
         "<specSet><propSet><type>" + type + "</type><all>true</all></propSet><objectSet><obj type=\"" + type + "\">" +
         value + "</obj><skip>false</skip></objectSet></specSet></RetrieveProperties>";
}

struct Answer {
  int curl_exit = -1;
  int status = 0;  // 0: no answer
  std::string body;
  std::string err;
  long downloaded = 0;     // body bytes received
  double first_byte = 0;   // seconds to the answer's first byte
  double total = 0;        // seconds to the end of the transfer
};

// One SOAP call with the curl command line: the simulator's certificate is verified against the fixture's
// authority (--cacert, never -k), the session cookie is kept in a jar inside the fixture's folder.
class Soap {
 public:
  explicit Soap(const VcenterSim& sim, std::vector<std::string> extra = {})
      : sim_(sim), jar_((sim.dir() / ("cookies-" + std::to_string(++count_))).string()), extra_(std::move(extra)) {}

  // `keep_body` false: the body is counted but not kept (an endless answer).
  Answer Call(const std::string& method, bool keep_body = true) const {
    ProcessOptions options;
    options.timeout = std::chrono::seconds(60);
    ProcessResult r = RunProcess("/usr/bin/curl", Args(method, keep_body), options);
    Answer a{r.exit_status, 0, r.out, r.err};
    std::size_t nl = r.out.rfind('\n');
    if (nl != std::string::npos) {
      a.body = r.out.substr(0, nl);
      std::sscanf(r.out.c_str() + nl + 1, "%d %ld %lf %lf", &a.status, &a.downloaded, &a.first_byte, &a.total);
    }
    return a;
  }

  // The first `size` bytes of the answer's body; the client closes the connection after them.
  std::string FirstBytes(const std::string& method, std::size_t size) const {
    std::vector<std::string> args = {"-c", "/usr/bin/curl \"$@\" | head -c " + std::to_string(size), "sh"};
    for (std::string& a : Args(method, true)) args.push_back(std::move(a));
    ProcessOptions options;
    options.timeout = std::chrono::seconds(60);
    return RunProcess("/bin/sh", args, options).out;
  }

  // RetrieveServiceContent and Login with the simulator's default credentials; fails the test otherwise.
  void Open(const std::string& user = "user", const std::string& password = "pass") const {
    EXPECT_EQ(Call(kServiceContent).status, 200);
    Answer login = Call(LoginBody(user, password));
    EXPECT_EQ(login.status, 200) << login.body << login.err;
  }

 private:
  std::vector<std::string> Args(const std::string& method, bool keep_body) const {
    std::vector<std::string> args = {"-sS", "--noproxy", "*", "--cacert", sim_.ca_file().string(), "-b", jar_,
                                     "-c", jar_, "-H", "Content-Type: text/xml; charset=\"utf-8\"",
                                     "-H", "SOAPAction: urn:vim25/6.5", "--data-binary",
                                     testing::SoapEnvelope(method), "-w",
                                     "\n%{http_code} %{size_download} %{time_starttransfer} %{time_total}"};
    if (!keep_body) args.insert(args.end(), {"-o", "/dev/null"});
    args.insert(args.end(), extra_.begin(), extra_.end());
    args.push_back(sim_.url());
    return args;
  }

  static inline int count_ = 0;
  const VcenterSim& sim_;
  std::string jar_;
  std::vector<std::string> extra_;
};

inline std::string Retrieve(const std::string& type, const std::vector<std::string>& paths, const SimRef& obj) {
  std::string props;
  for (const auto& p : paths) props += "<pathSet>" + p + "</pathSet>";
  return "<RetrieveProperties xmlns=\"urn:vim25\"><_this type=\"PropertyCollector\">propertyCollector</_this>"
         "<specSet><propSet><type>" + type + "</type>" + props + "</propSet><objectSet><obj type=\"" + obj.type +
         "\">" + obj.value + "</obj></objectSet></specSet></RetrieveProperties>";
}

inline std::string RefXml(const char* element, const SimRef& r) {
  return std::string("<") + element + " type=\"" + r.type + "\">" + r.value + "</" + element + ">";
}

}  // namespace vcharvest::testing
