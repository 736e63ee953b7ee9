// Peers that stall or flood the collector: an InfluxDB that never answers, answers byte by byte, sends a huge or
// an endless body; a vCenter whose answer announces or streams more than 1 GiB. Each pass ends, names the limit
// that ended the request, goes on with the next vCenter, and stays within a bounded memory (the collector's peak
// resident set, from the system's accounting of the process).
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "base/memory.h"
#include "faults/fault_pass.h"
#include "support/recorder.h"
#include "support/vcenter_sim.h"

namespace vcharvest::faults {
namespace {

using testing::Recorder;
using testing::RecorderReply;
using testing::VcenterSim;

constexpr long kMiB = 1024;  // peak_rss_kb units

// The vCenters' lines of a pass over two vCenters of kSecondScenario, each queried and written in turn.
Lines QueryLines(const std::vector<bool>& sent) {
  Lines out = {"Starting : vcharvest", "connecting to vcenter: {1}", "connecting to vcenter: {2}",
               "Successfully connected to Influx", "| "};
  for (std::size_t i = 0; i < sent.size(); ++i) {
    const std::string host = "{" + std::to_string(i + 1) + "}";
    out.insert(out.end(), {"Querying vcenter", "Setting up query inventory of vcenter:  " + host,
                           "connecting to vcenter: " + host, "| mors dump"});
    if (sent[i]) out.push_back("sent data to Influxdb");
  }
  return out;
}

class InfluxLimitTest : public ::testing::Test {
 protected:
  struct Row {
    std::string name;
    RecorderReply first_reply;  // the answer to the first vCenter's write; the second one's is 204
    int timeout = 0;            // the pass's Timeout; 0: the default
    Lines err;                  // standard error, whole; {W} the recorder
    long most_kb = 0;           // the collector's peak resident set may not pass this
  };

  void Check(const Row& row) {
    SCOPED_TRACE(row.name);
    Recorder influx;
    influx.QueueReply(row.first_reply);
    json configuration = Configuration({VCenterRecord(first_.hostport(), kSecondUser, kSecondPassword),
                                        VCenterRecord(second_.hostport(), kSecondUser, kSecondPassword)},
                                       {{"Hostname", influx.Url()}, {"Database", "perf"}});
    // The first write to arrive is the first vCenter's.
    configuration["VCenterConcurrency"] = 1;
    if (row.timeout != 0) configuration["Timeout"] = row.timeout;
    const Pass pass = RunPass(configuration, {first_.ca_file(), second_.ca_file()});
    const std::map<std::string, std::string> values = {
        {"{1}", first_.hostport()}, {"{2}", second_.hostport()}, {"{W}", "127.0.0.1:" + std::to_string(influx.port())}};
    EXPECT_TRUE(LinesMatch(pass.out, QueryLines({false, true}), values)) << "standard output";
    EXPECT_TRUE(LinesMatch(pass.err, row.err, values)) << "standard error";
    EXPECT_EQ(influx.Requests().size(), 2u) << "the second vCenter's write went out";
    if (row.most_kb != 0) {
      EXPECT_LT(pass.process.peak_rss_kb, row.most_kb);
    }
  }

  VcenterSim first_{kSecondScenario};
  VcenterSim second_{kSecondScenario};
};

constexpr char kWrite[] = "Post http://{W}/write\\?consistency=&db=perf&precision=s&rp=: ";

TEST_F(InfluxLimitTest, StallingAndFloodingAnswersEndTheirWriteOnly) {
  RecorderReply never;
  never.hang = true;
  RecorderReply trickle;
  trickle.status = 500;
  trickle.body = R"({"error":"slowly"})";
  trickle.trickle = std::chrono::milliseconds(200);
  RecorderReply huge;
  huge.status = 500;
  huge.generated_body_size = 1000000000;
  huge.body = "{\"error\":\"flood\"}";
  RecorderReply endless;
  endless.status = 400;
  endless.endless = true;
  endless.body = "e";
  const std::string late = std::string("~") + kWrite + "the answer took longer than the 3 s limit";
  std::string flood;
  while (flood.size() < 4096) flood += "{\"error\":\"flood\"}";
  flood.resize(4096);
  for (const Row& row : std::vector<Row>{
           {.name = "never answers", .first_reply = never, .timeout = 3, .err = {late}},
           {.name = "answers one byte every 200 ms", .first_reply = trickle, .timeout = 3, .err = {late}},
           // 1 GB of body read and dropped: its first 4 KiB are shown, with its length.
           {.name = "a 1 GB error body",
            .first_reply = huge,
            .err = {flood + "... (1000000000 bytes)"},
            .most_kb = 256 * kMiB},
           {.name = "an endless chunked error body",
            .first_reply = endless,
            .timeout = 3,
            .err = {late},
            .most_kb = 256 * kMiB},
       }) {
    Check(row);
  }
}

// Under the address sanitizer, and unoptimised as its CI build is, decoding a gibibyte of entity results
// takes minutes.
constexpr bool kSlowDecoding = kAddressSanitizer;

// A vCenter answer over 1 GiB is refused: by its announced length before its body is read, or as soon as a
// streamed (chunked) answer passes the limit, whether its bytes are held (nothing in them ends an entity
// result) or decoded as they arrive; the memory it costs stays near the limit.
TEST(VCenterLimitTest, AnAnswerOverOneGibibyteIsRefused) {
  const struct {
    const char* name;
    json action;
    long most_kb;
    bool decoded = false;
  } rows[] = {
      {"announced", {{"announce_extra", std::int64_t{2} << 30}}, 256 * kMiB},
      {"endless, held", {{"endless", "<!-- no entity result ends here -->"}}, 3 * 1024 * kMiB},
      {"endless entity results, decoded as they arrive", {{"endless", true}}, 3 * 1024 * kMiB, true},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    if (row.decoded && kSlowDecoding) continue;
    json scenario = json::parse(kSecondScenario);
    json fault = row.action;
    fault["operation"] = "QueryPerf";
    scenario["faults"] = json::array({fault});
    VcenterSim flooding(scenario.dump());
    VcenterSim next(kSecondScenario);
    Recorder influx;
    json configuration = Configuration({VCenterRecord(flooding.hostport(), kSecondUser, kSecondPassword),
                                        VCenterRecord(next.hostport(), kSecondUser, kSecondPassword)},
                                       {{"Hostname", influx.Url()}, {"Database", "perf"}});
    configuration["Timeout"] = 0;  // only the size limit can end it
    const Pass pass = RunPass(configuration, {flooding.ca_file(), next.ca_file()});
    const std::map<std::string, std::string> values = {{"{1}", flooding.hostport()}, {"{2}", next.hostport()}};
    EXPECT_TRUE(LinesMatch(pass.out, QueryLines({false, true}), values)) << "standard output";
    EXPECT_TRUE(LinesMatch(pass.err,
                           {"Could not request perfs from vcenter: {1}",
                            R"(Error:  Post "https://{1}/sdk": the answer is larger than the 1 GiB limit)"},
                           values))
        << "standard error";
    EXPECT_TRUE(SessionsEnd(flooding.Requests(), {true, true}));
    EXPECT_LT(pass.process.peak_rss_kb, row.most_kb);
  }
}

}  // namespace
}  // namespace vcharvest::faults
