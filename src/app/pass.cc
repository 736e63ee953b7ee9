/*
 * Reads the configuration, prepares each vCenter, creates the InfluxDB client and then queries
 * each vCenter. Log lines from before the secrets are known are held back, and are released only
 * once the output masks them. Failures are logged and the pass goes on with what it has: an
 * unreadable file leaves an empty or partial configuration, and a failed client leaves a null
 * pointer. The timeout and the stop signal are shared by the preparation, the client and the
 * queries.
 */
#include "app/pass.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <functional>
#include <limits>
#include <optional>
#include <system_error>
#include <utility>

#include "app/each_vcenter.h"
#include "app/secrets.h"
#include "base/log.h"
#include "collect/query.h"
#include "config/decode.h"
#include "vcenter/session.h"
#include "vcenter/catalogue.h"

namespace vcharvest::app {
namespace {

// The operating system's reason for `error_number` in lower case ("no such file or directory").
std::string Reason(int error_number) {
  std::string text = std::error_code(error_number, std::generic_category()).message();
  // Only an ASCII capital at the start is changed; the rest of the system's text stays as it is.
  if (!text.empty() && text[0] >= 'A' && text[0] <= 'Z') text[0] = static_cast<char>(text[0] - 'A' + 'a');
  return text;
}

// An open configuration file, read on demand by the decoder; closed on destruction.
class FileSource final : public config::Source {
 public:
  static Result<FileSource> Open(const std::string& name) {
    // Opening a named pipe waits for a writer that may never come; without the wait, a pipe without a
    // writer reads as an empty file. Reads block again as usual.
    int fd = ::open(name.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) return Error(ErrorKind::kConfig, "open " + name + ": " + Reason(errno));
    // From here on `file` owns the descriptor, so the error return below closes it too.
    FileSource file(name, fd);
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags < 0 || ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) < 0) {
      return Error(ErrorKind::kConfig, "open " + name + ": " + Reason(errno));
    }
    return file;
  }

  // The source of the move is left with -1, so its destructor does not close the descriptor that
  // the new object now owns.
  FileSource(FileSource&& other) noexcept : name_(std::move(other.name_)), fd_(std::exchange(other.fd_, -1)) {}
  FileSource& operator=(FileSource&&) = delete;
  ~FileSource() override {
    if (fd_ >= 0) ::close(fd_);
  }

  Result<std::size_t> Read(char* buffer, std::size_t size) override {
    while (true) {
      ssize_t count = ::read(fd_, buffer, size);
      // A count of 0 is the end of the file and is passed on as success. A read interrupted by a
      // signal is tried again instead of being reported.
      if (count >= 0) return static_cast<std::size_t>(count);
      if (errno != EINTR) return Error(ErrorKind::kConfig, "read " + name_ + ": " + Reason(errno));
    }
  }

 private:
  FileSource(std::string name, int fd) : name_(std::move(name)), fd_(fd) {}

  std::string name_;
  int fd_;
};

// What the decoder reads when the file could not be opened.
class NoFile final : public config::Source {
 public:
  Result<std::size_t> Read(char*, std::size_t) override { return Error(ErrorKind::kInvalid, "invalid argument"); }
};

}  // namespace

// Works on views and copies only the result: "/opt/x/" is first cut to "/opt/x", then the text
// after its last slash gives "x".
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
  // Decoding runs even after a failed open, and its first read then gives "invalid argument" as a
  // second logged failure. `no_file` is declared before the reference because it must live as long
  // as the decoder reads.
  config::Source& source = file.ok() ? static_cast<config::Source&>(*file) : no_file;

  config::Configuration config;
  std::vector<std::string> notes;
  Status decoded = config::Decode(source, config, &notes);
  // Notes are printed whether or not the decoding succeeded, and before its error.
  for (const std::string& note : notes) log.err.Println(note);
  if (!decoded.ok()) {
    log.err.Println("Could not decode configuration file");
    log.err.Println(decoded.error());
  }
  return config;
}

// The vCenter is taken by value, so whatever the query changes in it does not reach the shared
// configuration.
void queryVCenter(config::VCenter vcenter, const config::Configuration& config, influx::Client* InfluxDBClient,
                  const vcenter::SessionControl& control, Log& log) {
  log.out.Println("Querying vcenter");
  collect::Query(vcenter, config, InfluxDBClient, control, log);
}

// Turns seconds into milliseconds, with 0 for no limit: 30 gives 30000, while 0 and -5 give 0. The
// range is checked by dividing the limit, since multiplying first could overflow.
long TimeoutMs(std::int64_t Timeout) {
  constexpr std::int64_t kLongestMs = std::numeric_limits<long>::max();
  // Beyond what the transport can count is as good as no limit.
  if (Timeout <= 0 || Timeout > kLongestMs / 1000) return 0;
  return static_cast<long>(Timeout * 1000);
}

void RunPass(std::string_view argv0, const PassContext& context) {
  // A context without a stop signal counts as never stopped.
  const std::function<bool()> stopped = [&] { return context.stop && context.stop->aborted(); };
  // Nothing is written before the configuration's secrets are known to the mask.
  HeldLog preparation;
  Log log(preparation, context.debug);
  std::string element = LastElement(argv0);
  log.out.Println("Starting :", element);
  config::Configuration config = LoadConfiguration(element + ".json", log);
  context.output.Mask(SecretTexts(config));
  preparation.Release(context.output);

  // Later lines go straight to the masked output, as the held ones have been released by now.
  Log output(context.output, context.debug);
  const vcenter::SessionControl control{TimeoutMs(config.Timeout), context.stop};
  ForEachVCenter(config.VCenters.size(), config.VCenterConcurrency, output, stopped, [&](std::size_t index, Log& own) {
    vcenter::Init(config.VCenters[index], config, control, own);
  });
  // A stop that came during the preparation ends the pass before a client is created or a query
  // begins.
  if (stopped()) return;

  Result<influx::Client> created =
      influx::Client::Create(config.InfluxDB.Hostname, config.InfluxDB.Username, config.InfluxDB.Password,
                             {.timeout_ms = control.timeout_ms, .abort_signal = context.stop});
  // Points into `created`, which therefore has to stay in scope until the last query is done. It
  // stays null when the creation failed, and the queries still run.
  influx::Client* InfluxDBClient = nullptr;
  if (created.ok()) {
    InfluxDBClient = &created.value();
    output.out.Println("Successfully connected to Influx\n");
  } else {
    output.err.Println("Could not connect to InfluxDB");
    output.err.Println(created.error());
  }

  // Starts after the preparation loop has returned, so no vCenter is queried while that loop is
  // still going.
  ForEachVCenter(config.VCenters.size(), config.VCenterConcurrency, output, stopped, [&](std::size_t index, Log& own) {
    queryVCenter(config.VCenters[index], config, InfluxDBClient, control, own);
  });
}

}  // namespace vcharvest::app
