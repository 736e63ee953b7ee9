// Configuration decoder. The input is one configuration file. Properties:
// - decoding it from memory and from a source that hands out a few bytes at a time gives the same
//   record, the same fault and the same notes;
// - the decoded record, whatever the fault, encoded as JSON decodes without fault or note to an equal
//   record (records are compared through that encoding, which carries every field);
// - every fault is of kind kConfig;
// - no fault repeats a text of the document: where the input holds the marker kSecret (as the seeds
//   do in passwords of broken documents), no fault text holds it.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <exception>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "config/config.h"
#include "config/decode.h"
#include "fuzz/check.h"

namespace vcharvest::fuzz {
namespace {

using Json = nlohmann::ordered_json;

// No field name, kind name or fault wording contains it, so a fault text can only hold it by echoing.
constexpr std::string_view kSecret = "Zq7xW";

Json Encode(const config::MetricDef& def) {
  return {{"Metric", def.Metric}, {"Instances", def.Instances}, {"Key", def.Key}};
}

Json Encode(const std::vector<config::MetricDef>& defs) {
  Json out = Json::array();
  for (const auto& def : defs) out.push_back(Encode(def));
  return out;
}

Json Encode(const config::MetricGroup& group) {
  return {{"ObjectType", group.ObjectType}, {"Metrics", Encode(group.Metrics)}};
}

Json Encode(const config::Configuration& config) {
  Json vcenters = Json::array();
  for (const auto& vcenter : config.VCenters) {
    Json groups = Json::array();
    for (const auto& group : vcenter.MetricGroups) groups.push_back(Encode(group));
    vcenters.push_back({{"Hostname", vcenter.Hostname},
                        {"Username", vcenter.Username},
                        {"Password", vcenter.Password},
                        {"PasswordFile", vcenter.PasswordFile},
                        {"MetricGroups", groups}});
  }
  Json metrics = Json::array();
  for (const auto& metric : config.Metrics) {
    metrics.push_back({{"ObjectType", metric.ObjectType}, {"Definition", Encode(metric.Definition)}});
  }
  const config::InfluxDB& influx = config.InfluxDB;
  return {{"VCenters", vcenters},
          {"Metrics", metrics},
          {"Interval", config.Interval},
          {"Domain", config.Domain},
          {"QueryObjects", config.QueryObjects},
          {"QueryConcurrency", config.QueryConcurrency},
          {"VCenterConcurrency", config.VCenterConcurrency},
          {"Timeout", config.Timeout},
          {"SelfMetrics", config.SelfMetrics},
          {"InfluxDB",
           {{"Hostname", influx.Hostname},
            {"Username", influx.Username},
            {"Password", influx.Password},
            {"Database", influx.Database},
            {"BatchSize", influx.BatchSize},

            {"PasswordFile", influx.PasswordFile},
            {"Token", influx.Token},
            {"TokenFile", influx.TokenFile},
            {"Gzip", influx.Gzip}}}};
}

// The record as JSON text; a text field that is not UTF-8 fails the check (the decoder takes UTF-8 only).
std::string Text(const config::Configuration& config, std::string_view input) {
  try {
    return Encode(config).dump();
  } catch (const std::exception& fault) {
    Check(false, "every decoded text is UTF-8", {{"input", input}, {"encoder", fault.what()}});
  }
  return {};
}

// Hands out the input in pieces of 1 to 7 bytes, the sizes following the input's own bytes.
class PieceSource final : public config::Source {
 public:
  explicit PieceSource(std::string_view bytes) : bytes_(bytes) {}

  Result<std::size_t> Read(char* buffer, std::size_t size) override {
    std::size_t piece = bytes_.empty() ? 0 : 1 + static_cast<unsigned char>(bytes_[at_ % bytes_.size()]) % 7;
    std::size_t count = std::min({piece, size, bytes_.size() - at_});
    if (count > 0) std::memcpy(buffer, bytes_.data() + at_, count);
    at_ += count;
    return count;
  }

 private:
  std::string_view bytes_;
  std::size_t at_ = 0;
};

std::string FaultText(const Status& status) { return status.ok() ? "" : status.error().message(); }

}  // namespace
}  // namespace vcharvest::fuzz

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace vcharvest;
  using namespace vcharvest::fuzz;
  std::string_view input = AsText(data, size);

  config::Configuration config;
  std::vector<std::string> notes;
  Status status = config::Decode(input, config, &notes);
  Check(status.ok() || status.error().kind() == ErrorKind::kConfig, "a decode fault is of kind kConfig",
        {{"input", input}, {"fault", FaultText(status)}});
  if (Contains(input, kSecret)) {
    Check(!Contains(FaultText(status), kSecret), "a decode fault repeats no text of the document",
          {{"input", input}, {"fault", FaultText(status)}});
  }
  std::string text = Text(config, input);

  config::Configuration streamed;
  std::vector<std::string> streamed_notes;
  PieceSource source(input);
  Status streamed_status = config::Decode(source, streamed, &streamed_notes);
  Check(FaultText(streamed_status) == FaultText(status) && streamed_status.ok() == status.ok(),
        "decoding in pieces reports the same fault",
        {{"input", input}, {"fault", FaultText(status)}, {"in pieces", FaultText(streamed_status)}});
  Check(Text(streamed, input) == text, "decoding in pieces gives the same record",
        {{"input", input}, {"record", text}, {"in pieces", Text(streamed, input)}});
  Check(streamed_notes == notes, "decoding in pieces gives the same notes", {{"input", input}});

  config::Configuration again;
  std::vector<std::string> again_notes;
  Status again_status = config::Decode(text, again, &again_notes);
  Check(again_status.ok() && again_notes.empty(), "a re-encoded record decodes without fault or note",
        {{"input", input}, {"encoded", text}, {"fault", FaultText(again_status)}});
  Check(Text(again, input) == text, "a re-encoded record decodes to an equal record",
        {{"input", input}, {"encoded", text}, {"again", Text(again, input)}});
  return 0;
}
