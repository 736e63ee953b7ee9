// The QueryPerf request and answer against the simulated vCenter, through the project's HTTP client.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <ctime>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "collect/perf_query.h"
#include "net/http.h"
#include "support/vcenter_sim.h"
#include "vim/perf_answer.h"
#include "vim/perf_request.h"

namespace vcharvest {
namespace {

constexpr char kEnvelopeStart[] =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
    "<soapenv:Envelope xmlns:soapenv=\"http://schemas.xmlsoap.org/soap/envelope/\"><soapenv:Body>";
constexpr char kEnvelopeEnd[] = "</soapenv:Body></soapenv:Envelope>";

class Session {
 public:
  // The variable is set before the client is built, so the CA file of the simulator is already in
  // place when the client comes into being. This is why http_ is an optional: a plain member would
  // be constructed before the body runs. The variable belongs to the whole process and stays set
  // after the session ends.
  explicit Session(const testing::VcenterSim& sim) : url_(sim.url()) {
    setenv("SSL_CERT_FILE", sim.ca_file().c_str(), 1);
    http_.emplace(net::TransportOptions{});
  }

  // The operation is put into the envelope unescaped, so it must already be well-formed XML. A
  // failed send is recorded as a test failure and gives a default response, so callers still have
  // to check the status.
  net::HttpResponse Call(const std::string& operation) {
    const std::string body = kEnvelopeStart + operation + kEnvelopeEnd;
    net::HttpRequest request;
    request.url = url_;
    request.headers = {{"Content-Type", "text/xml; charset=\"utf-8\""}, {"SOAPAction", "urn:vim25/6.5"}};
    request.body = body;
    Result<net::HttpResponse> response = http_->Send(request);
    EXPECT_TRUE(response.ok()) << (response.ok() ? "" : response.error().message());
    return response.ok() ? *response : net::HttpResponse{};
  }

 private:
  std::string url_;
  std::optional<net::HttpClient> http_;
};

TEST(QueryPerfWithSimulator, RequestIsReadAndAnswerDecoded) {
  // Declared first so that it is destroyed last, after the client inside the session.
  net::CurlGlobal curl;
  testing::VcenterSim sim(R"({"datacenters": [{"clusters": [{"hosts": 1, "vms": ["web 1"]}]}],
    "perf": {"series": [{"name": "web 1", "counter": "cpu.usage.average", "instance": "", "values": [350, 420, 380]}],
             "default": [0, -1, 7]}})");
  Session session(sim);
  // The query further down carries no credentials of its own, so the login has to come first and
  // go through the same session.
  ASSERT_EQ(session
                .Call("<Login xmlns=\"urn:vim25\"><_this type=\"SessionManager\">SessionManager</_this>"
                      "<userName>user</userName><password>pass</password></Login>")
                .status,
            200);

  const std::vector<config::MetricGroup> groups = {
      {"VirtualMachine", {{"cpu.usage.average", "", 2}, {"cpu.usagemhz.average", "*", 6}}, {}}};
  const MoRef vm{"VirtualMachine", sim.Ref("web 1").value};
  // Rounds the clock down to a multiple of 20 seconds and adds 10, which keeps both window edges
  // away from those multiples. At second 1015 this gives 1010, so the window runs from 949 to 1009
  // and holds 960, 980 and 1000: three samples, as many as the series have values. With the raw
  // clock an edge could fall on a multiple and the number of samples could vary between runs.
  const std::int64_t now = (std::int64_t{std::time(nullptr)} / 20 * 20 + 10) * 1000000000;
  Result<collect::Window> window = collect::SamplingWindow(now, 60);
  ASSERT_TRUE(window.ok());
  collect::Queries queries = collect::BuildQueries(std::vector<MoRef>{vm}, groups, *window);
  Result<std::string> request = vim::BuildQueryPerf({"PerformanceManager", "PerfMgr"}, queries.specs);
  ASSERT_TRUE(request.ok());

  net::HttpResponse answer = session.Call(*request);
  ASSERT_EQ(answer.status, 200) << answer.body;
  Result<vim::PerfAnswer> decoded = vim::DecodeQueryPerf(answer.body);
  ASSERT_TRUE(decoded.ok()) << decoded.error().message();
  ASSERT_EQ(decoded->entities.size(), 1u);
  EXPECT_EQ(decoded->entities[0].entity, vm);
  std::vector<std::string> series;
  for (const vim::PerfSeries& one : decoded->SeriesOf(decoded->entities[0])) {
    std::string text = std::to_string(one.counterId) + "/" + one.instance + ":";
    for (std::int64_t sample : decoded->SamplesOf(one)) text += " " + std::to_string(sample);
    series.push_back(text);
  }
  // The "*" asked for counter 6 comes back as the series "", "0" and "1", each with the default
  // values. The -1 is still there: decoding passes negative samples on unchanged.
  EXPECT_EQ(series, (std::vector<std::string>{"2/: 350 420 380", "6/: 0 -1 7", "6/0: 0 -1 7", "6/1: 0 -1 7"}));

  // The query must be the last request the simulator recorded, so no other call may come between
  // it and this line.
  nlohmann::json spec = sim.Requests().back()["querySpec"][0];
  EXPECT_EQ(spec["entity"], (nlohmann::json{{"type", "VirtualMachine"}, {"value", vm.value}}));
  EXPECT_EQ(spec["startTime"], vim::FormatDateTime(window->startTime));
  EXPECT_EQ(spec["endTime"], vim::FormatDateTime(window->endTime));
  // The simulator hands back the text of the XML elements, hence numbers compared as strings.
  EXPECT_EQ(spec["intervalId"], "20");
  EXPECT_FALSE(spec.contains("maxSample"));
  EXPECT_FALSE(spec.contains("format"));
  EXPECT_EQ(spec["metricId"], nlohmann::json::parse(R"([{"counterId": "2", "instance": ""},
                                                        {"counterId": "6", "instance": "*"}])"));
}

}  // namespace
}  // namespace vcharvest
