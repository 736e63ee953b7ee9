#include "app/internal/pass.h"

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <limits>
#include <memory>
#include <optional>
#include <utility>

#include "app/internal/each_vcenter.h"

#include "app/internal/files.h"
#include "app/internal/open_files.h"
#include "app/internal/report.h"
#include "app/internal/secret_files.h"
#include "app/internal/secrets.h"
#include "base/log.h"
#include "collect/query.h"
#include "collect/self_metrics.h"
#include "config/decode.h"
#include "vcenter/catalogue.h"
#include "vcenter/session.h"

namespace vcharvest::app {
namespace {

// What the decoder reads when the file could not be opened.
class NoFile final : public config::Source {
 public:
  Result<std::size_t> Read(char*, std::size_t) override { return Error(ErrorKind::kInvalid, "invalid argument"); }
};

}  // namespace

std::string LastElement(std::string_view argv0) {
  if (argv0.empty()) return ".";
  std::size_t end = argv0.find_last_not_of('/');
  if (end == std::string_view::npos) return "/";
  std::string_view trimmed = argv0.substr(0, end + 1);
  std::size_t slash = trimmed.rfind('/');
  return std::string(slash == std::string_view::npos ? trimmed : trimmed.substr(slash + 1));
}

std::string ConfigurationFileName(std::string_view argv0) { return LastElement(argv0) + ".json"; }

config::Configuration LoadConfiguration(const std::string& file_name, Log& log) {
  Result<FileSource> file = FileSource::Open(file_name);
  if (!file.ok()) {
    log.err.Println("Could not open configuration file");
    log.err.Println(file.error());
  }
  NoFile no_file;
  config::Source& source = file.ok() ? static_cast<config::Source&>(*file) : no_file;

  config::Configuration config;
  std::vector<std::string> notes;
  Status decoded = config::Decode(source, config, &notes);
  for (const std::string& note : notes) log.err.Println(note);
  if (!decoded.ok()) {
    log.err.Println("Could not decode configuration file");
    log.err.Println(decoded.error());
  }
  return config;
}

namespace {

bool Stopped(const vcenter::SessionControl& control) {
  return control.abort_signal != nullptr && control.abort_signal->aborted();
}

// The step that kept the vCenter's points from being written, first failure first; empty when none did.
std::string_view FailedStep(const collect::Resolution& resolution, const Status& queried,
                            const collect::QueryCounts& counts) {
  if (!resolution.failed.empty()) return resolution.failed;
  if (!queried.ok()) return queried.error().parts().step;
  return counts.written ? std::string_view() : collect::step::kWrite;
}

}  // namespace

void queryVCenter(config::VCenter vcenter, const config::Configuration& config, influx::Client* InfluxDBClient,
                  const collect::Resolution& resolution, const vcenter::SessionControl& control, Log& log) {
  log.out.Println("Querying vcenter");
  VCenterReporter reporter(log, vcenter);
  collect::QueryCounts counts;
  const Status queried = collect::Query(vcenter, config, InfluxDBClient, control, reporter, log, counts);
  if (!queried.ok()) reporter.Report(queried.error());
  // After a stop the write would only be refused.
  if (config.SelfMetrics && InfluxDBClient != nullptr && !Stopped(control)) {
    collect::WriteSelfMetrics(*InfluxDBClient, vcenter, config, resolution, counts,
                              FailedStep(resolution, queried, counts), reporter);
  }
}

namespace {

// The value of an environment variable; empty when it is not set.
std::string Environment(const char* name) {
  const char* value = std::getenv(name);
  return value == nullptr ? "" : value;
}

// Where sessions are kept: SessionDirectory, or without it the folder systemd's StateDirectory= made for
// the unit (the first of STATE_DIRECTORY's), or nowhere.
std::string SessionFolder(const config::Configuration& config) {
  if (!config.SessionDirectory.empty()) return config.SessionDirectory;
  const std::string state = Environment("STATE_DIRECTORY");
  return state.substr(0, state.find(':'));
}

// SSL_CERT_FILE and SSL_CERT_DIR name the authorities that vCenters and InfluxDB are checked against, each
// in place of the system's.
net::TrustedAuthorities AuthoritiesFromEnvironment() {
  return {.file = Environment("SSL_CERT_FILE"), .folder = Environment("SSL_CERT_DIR")};
}

// Takes the vCenters whose password file cannot be used out of the pass and returns them.
std::vector<config::VCenter> UsePasswordFiles(std::vector<config::VCenter>& vcenters,
                                              std::string_view credentials_directory, Log& log) {
  std::vector<config::VCenter> skipped;
  std::erase_if(vcenters, [&](config::VCenter& vcenter) {
    Status used = UsePasswordFile(vcenter, credentials_directory);
    if (used.ok()) return false;
    ReportFailure(log, vcenter, used.error().AtStep(kPasswordFileStep));
    skipped.push_back(vcenter);
    return true;
  });
  return skipped;
}

Result<influx::Client> CreateClient(const config::InfluxDB& influx, const Status& secrets,
                                    const vcenter::SessionControl& control) {
  if (!secrets.ok()) return secrets.error();
  return influx::Client::Create(influx.Hostname, influx.Username, influx.Password,
                                {.token = influx.Token,
                                 .gzip = influx.Gzip,
                                 .timeout_ms = control.timeout_ms,
                                 .abort_signal = control.abort_signal,
                                 .authorities = control.authorities});
}

long TimeoutMs(std::int64_t Timeout) {
  constexpr std::int64_t kLongestMs = std::numeric_limits<long>::max();
  // Beyond what the transport can count is as good as no limit.
  if (Timeout <= 0 || Timeout > kLongestMs / 1000) return 0;
  return static_cast<long>(Timeout * 1000);
}

}  // namespace

void RunPass(std::string_view argv0, const PassContext& context) {
  const std::function<bool()> stopped = [&] { return context.stop && context.stop->aborted(); };
  // Nothing is written before the configuration's secrets, those read from files included, are known to the
  // mask.
  HeldLog preparation;
  Log log(preparation, context.debug);
  log.out.Println("Starting :", LastElement(argv0));

  config::Configuration config = LoadConfiguration(context.config_file.value_or(ConfigurationFileName(argv0)), log);
  // The secrets from files go into the record itself, before anything reads it.
  const std::string credentials_directory = Environment("CREDENTIALS_DIRECTORY");
  const std::vector<config::VCenter> skipped = UsePasswordFiles(config.VCenters, credentials_directory, log);
  const Status influx_secrets = UseSecretFiles(config.InfluxDB, credentials_directory);
  FitConcurrencyToOpenFiles(config, OpenFilesNow(), log);
  context.output.Mask(SecretTexts(config, skipped));
  preparation.Release(context.output);

  Log output(context.output, context.debug);
  vcenter::SessionControl control{TimeoutMs(config.Timeout), context.stop, AuthoritiesFromEnvironment()};
  control.inventory_page = config.InventoryPage;
  if (const std::string folder = SessionFolder(config); !folder.empty()) {
    control.keeping = std::make_shared<vcenter::SessionKeeping>(folder);
  }
  // Every thread of the phase reads the configuration; the resolved groups are put in place after it.
  std::vector<collect::Resolution> resolutions(config.VCenters.size());
  std::vector<std::vector<config::MetricGroup>> resolved(config.VCenters.size());
  ForEachVCenter(config.VCenters.size(), config.VCenterConcurrency, output, stopped, [&](std::size_t index, Log& own) {
    const auto start = std::chrono::steady_clock::now();
    const config::VCenter& vcenter = config.VCenters[index];
    Result<std::vector<config::MetricGroup>> groups = vcenter::Init(vcenter, config, control, own);
    resolutions[index].duration = std::chrono::steady_clock::now() - start;
    if (groups.ok()) {
      resolved[index] = std::move(*groups);
    } else {
      resolutions[index].failed = groups.error().parts().step;
      ReportFailure(own, vcenter, groups.error());
    }
  });
  if (stopped()) return;
  for (std::size_t index = 0; index < config.VCenters.size(); ++index) {
    if (resolutions[index].failed.empty()) config.VCenters[index].MetricGroups = std::move(resolved[index]);
  }

  Result<influx::Client> created = CreateClient(config.InfluxDB, influx_secrets, control);
  influx::Client* InfluxDBClient = nullptr;
  if (created.ok()) {
    InfluxDBClient = &created.value();
    output.out.Println("Successfully connected to Influx\n");
  } else {
    output.err.Println("Could not connect to InfluxDB");
    output.err.Println(created.error());
  }

  ForEachVCenter(config.VCenters.size(), config.VCenterConcurrency, output, stopped, [&](std::size_t index, Log& own) {
    queryVCenter(config.VCenters[index], config, InfluxDBClient, resolutions[index], control, own);
  });
  // A vCenter left out of the pass failed as much as one that refused its login: its point says so.
  if (!config.SelfMetrics || InfluxDBClient == nullptr || stopped()) return;
  for (const config::VCenter& vcenter : skipped) {
    VCenterReporter reporter(output, vcenter);
    collect::WriteSelfMetrics(*InfluxDBClient, vcenter, config, {}, {}, kPasswordFileStep, reporter);
  }
}

}  // namespace vcharvest::app
