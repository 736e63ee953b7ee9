// A pass whose InfluxDB refuses the write with a long text that repeats a credential where the log cuts the
// text: no start of the credential, in any form it may be sent or echoed in, is left at the cut.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "base/percent.h"
#include "base/text.h"
#include "faults/fault_pass.h"
#include "support/recorder.h"
#include "support/vcenter_sim.h"

namespace vcharvest::faults {
namespace {

using testing::VcenterSim;

constexpr std::size_t kCut = 4096;  // the bytes of a refused write's text that a line shows
constexpr std::size_t kBodyBytes = 10240;
constexpr char kToken[] = "Tk9v/8Qm+Zx1pL7eR2sN4wY6uB0cH3jK5fG8dA1s";
constexpr char kUser[] = "writer";
constexpr char kPassword[] = "Zr8Pw55-Hx7dQ2mZ9";

constexpr char kScenario[] = R"({
  "username": "cut-user", "password": "cut-Pa55",
  "datacenters": [{"clusters": [{"name": "C1", "hosts": [{"name": "h1", "cores": 2, "threads": 8}], "vms": 0}]}],
  "perf": {"default": [7]}
})";

struct Form {
  const char* name;
  std::string text;
};

// Every form of the InfluxDB credentials that the output masks.
std::vector<Form> Forms() {
  return {{"token", kToken},
          {"token in Base64", Base64(kToken)},
          {"token percent-encoded", PercentEncode(kToken)},
          {"token percent-encoded, lower case", PercentEncode(kToken, HexDigits::kLower)},
          {"password", kPassword},
          {"password in Base64", Base64(kPassword)},
          {"Basic credentials", Base64(std::string(kUser) + ":" + kPassword)}};
}

// The first line or stream that holds a start of `secret` longer than two bytes, or "".
std::string StartShown(const std::string& secret, const testing::ProcessResult& process) {
  for (std::size_t length = 3; length <= secret.size(); ++length) {
    const std::string start = secret.substr(0, length);
    for (const std::string* stream : {&process.out, &process.err}) {
      for (const std::string& line : testing::Lines(*stream)) {
        if (line.find(start) != std::string::npos) return line;
      }
    }
  }
  return "";
}

TEST(CutSecretsTest, NoStartOfACredentialIsLeftWhereARefusedWritesTextIsCut) {
  VcenterSim vcenter(kScenario);
  // Where the form starts, counted from the cut: before it, ending across it, and just at it.
  const long offsets[] = {-40, -12, -3, -2, -1, 0};
  for (const Form& form : Forms()) {
    for (const long offset : offsets) {
      SCOPED_TRACE(std::string(form.name) + " at " + std::to_string(offset));
      std::string body(static_cast<std::size_t>(static_cast<long>(kCut) + offset), '-');
      body += form.text;
      body.resize(kBodyBytes, '-');
      testing::Recorder influx;
      testing::RecorderReply refusal;
      refusal.status = 500;
      refusal.body = body;
      influx.SetReply(refusal);
      const json record = {{"Hostname", influx.Url()}, {"Username", kUser}, {"Password", kPassword},
                           {"Token", kToken}, {"Database", "perf"}};
      const Pass pass = RunPass(
          Configuration(json::array({VCenterRecord(vcenter.hostport(), "cut-user", "cut-Pa55")}), record),
          {vcenter.ca_file()});
      ASSERT_EQ(influx.Requests().size(), 1u);
      // The refusal is logged, cut.
      const std::string cut_end = std::string(kCutMark) + " (" + std::to_string(kBodyBytes) + " bytes)";
      EXPECT_EQ(std::count_if(pass.err.begin(), pass.err.end(),
                              [&](const std::string& line) { return line.ends_with(cut_end); }),
                1);
      for (const Form& shown : Forms()) {
        const std::string line = StartShown(shown.text, pass.process);
        EXPECT_EQ(line, "") << "a start of the " << shown.name << " is shown";
      }
    }
  }
}

}  // namespace
}  // namespace vcharvest::faults
