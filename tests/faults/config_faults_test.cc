// The collector started over configuration files that are bad in one way per row (no file but a directory, a
// loop of links, a failing read, every kind of decoding fault, ill-formed UTF-8, tens of megabytes): the lines
// it writes, all of them well-formed UTF-8, and a pass that goes on with what the decoder left.
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "base/utf8.h"
#include "faults/fault_pass.h"
#include "support/collector.h"
#include "support/process.h"

namespace vcharvest::faults {
namespace {

namespace fs = std::filesystem;

constexpr char kFile[] = "vcharvest.json";

struct Row {
  std::string name;
  std::function<void(const fs::path& file)> make;  // makes the configuration file at `file`
  Lines err;
  Lines out = {"Starting : vcharvest"};
  std::vector<testing::NamedSecret> secrets = {};  // besides those the file itself names
};

// The offset of the first byte of `text` that is no part of a well-formed UTF-8 sequence, or npos.
std::size_t IllFormedAt(const std::string& text) {
  for (std::size_t i = 0; i < text.size();) {
    char32_t code = 0;
    const std::size_t length = DecodeUtf8(std::string_view(text).substr(i), code);
    if (length == 0) return i;
    i += length;
  }
  return std::string::npos;
}

void Check(const Row& row) {
  SCOPED_TRACE(row.name);
  testing::TempDir dir;
  row.make(dir.path() / kFile);
  testing::CollectorOptions options;
  options.args = {"-debug=false"};
  options.extra_secrets = row.secrets;
  const testing::ProcessResult run = testing::RunCollectorIn(dir.path(), options);
  EXPECT_EQ(run.exit_status, 0);
  EXPECT_TRUE(LinesMatch(Shown(run.out), row.out, {})) << "standard output";
  EXPECT_TRUE(LinesMatch(Shown(run.err), row.err, {})) << "standard error";
  EXPECT_EQ(IllFormedAt(run.out), std::string::npos) << "standard output";
  EXPECT_EQ(IllFormedAt(run.err), std::string::npos) << "standard error";
}

std::function<void(const fs::path&)> Text(std::string content) {
  return [content](const fs::path& file) { std::ofstream(file, std::ios::binary) << content; };
}

// After a configuration that gives no InfluxDB address.
const Lines kNoInflux = {"Could not connect to InfluxDB",
                         "Unsupported protocol scheme: , your address must start with http:// or https://"};
// After one that gives an address: nothing is sent while no vCenter is configured.
const Lines kInflux = {"Starting : vcharvest", "Successfully connected to Influx", "| "};
constexpr char kInfluxRecord[] = R"("InfluxDB": {"Hostname": "http://127.0.0.1:1", "Database": "perf"})";

Lines DecodeFault(const std::string& text, bool influx = false) {
  Lines lines = {"Could not decode configuration file", text};
  if (!influx) lines.insert(lines.end(), kNoInflux.begin(), kNoInflux.end());
  return lines;
}

std::string Utf8Fault(int column, const char* where = "value") {
  return "parse error at line 1, column " + std::to_string(column) + ": syntax error while parsing " + where +
         " - invalid string: ill-formed UTF-8 byte";
}

TEST(ConfigFaultTest, EachFaultIsNamedAndThePassGoesOnWithWhatWasDecoded) {
  const std::string vcenter_without_host =
      R"({"VCenters": [{"Hostname": 5, "Username": "vc-user", "Password": "vc-Pa55"}], )" +
      std::string(kInfluxRecord) + "}";
  const Lines no_host =
      Repeated({"Could not connect to vcenter:  ", R"(Error:  Post "https:///sdk": no host in the URL)"}, 4);
  const std::vector<Row> rows = {
      {.name = "a directory",
       .make = [](const fs::path& file) { fs::create_directory(file); },
       .err = DecodeFault("read vcharvest.json: is a directory")},
      {.name = "a symbolic link to itself",
       .make = [](const fs::path& file) { fs::create_symlink(file.filename(), file); },
       .err = Joined({{"Could not open configuration file", "open vcharvest.json: too many levels of symbolic links"},
                      DecodeFault("invalid argument")})},
      {.name = "a file whose reading fails",
       // Reading the first page of a process's own memory fails: nothing is mapped there.
       .make = [](const fs::path& file) { fs::create_symlink("/proc/self/mem", file); },
       .err = DecodeFault("read vcharvest.json: input/output error")},
      {.name = "a named pipe that no one writes",
       .make = [](const fs::path& file) { ASSERT_EQ(::mkfifo(file.c_str(), 0600), 0); },
       .err = DecodeFault("parse error at line 1, column 1: syntax error while parsing value - unexpected end of "
                          "input; expected '[', '{', or a literal")},
      {.name = "an empty file",
       .make = Text(""),
       .err = DecodeFault("parse error at line 1, column 1: syntax error while parsing value - unexpected end of "
                          "input; expected '[', '{', or a literal")},
      {.name = "no JSON", .make = Text("not json"),
       .err = DecodeFault("parse error at line 1, column 2: syntax error while parsing value - invalid literal")},
      {.name = "only null", .make = Text("null"), .err = kNoInflux},
      {.name = "a number for a text: the rest is used",
       .make = Text(R"({"Domain": 5, )" + std::string(kInfluxRecord) + "}"),
       .err = DecodeFault("Domain: expected a string, got a number", true),
       .out = kInflux},
      {.name = "an object for a list",
       .make = Text(R"({"VCenters": {}, )" + std::string(kInfluxRecord) + "}"),
       .err = DecodeFault("VCenters: expected an array, got an object", true),
       .out = kInflux},
      {.name = "a counter key out of range",
       .make = Text(R"({"Metrics": [{"ObjectType": ["VirtualMachine"], "Definition": [{"Metric": "cpu.usage.average",
                    "Key": 3000000000}]}], )" + std::string(kInfluxRecord) + "}"),
       .err = DecodeFault(
           "Metrics[0].Definition[0].Key: expected a signed 32-bit integer, got 3000000000, which is out of range",
           true),
       .out = kInflux},
      {.name = "a vCenter whose Hostname is a number is handled without one and sends nothing",
       .make = Text(vcenter_without_host),
       .err = Joined({DecodeFault("VCenters[0].Hostname: expected a string, got a number", true), no_host}),
       .out = {"Starting : vcharvest", "connecting to vcenter: ", "Successfully connected to Influx", "| ",
               "Querying vcenter", "Setting up query inventory of vcenter:  ", "connecting to vcenter: "}},
      {.name = "an InfluxDB address with credentials that does not parse",
       .make = Text(R"({"InfluxDB": {"Hostname": "http://influx-user:influx-Pa55@127.0.0.1:80a"}})"),
       .err = {"Could not connect to InfluxDB", R"(parse "http://xxxxx@127.0.0.1:80a": invalid port after host)"}},
      {.name = "a byte that starts no UTF-8 sequence, in a password",
       .make = Text("{\"VCenters\": [{\"Hostname\": \"vc\", \"Username\": \"vc-user\", "
                    "\"Password\": \"pa\xffss-word\"}]}"),
       .err = DecodeFault(Utf8Fault(72)),
       .secrets = {{"the user name", "vc-user"}, {"the password", "pa\xffss-word"}, {"its start", "pa\xff"}}},
      {.name = "an overlong form, in a host name",
       .make = Text("{\"VCenters\": [{\"Hostname\": \"vc\xc0\xaf\"}]}"),
       .err = DecodeFault(Utf8Fault(31))},
      {.name = "an encoded surrogate, in the domain",
       .make = Text("{\"Domain\": \"a\xed\xa0\x80\"}"),
       .err = DecodeFault(Utf8Fault(15))},
      {.name = "a sequence cut by the end of the text, in a key",
       .make = Text("{\"Doma\xc3\": 1}"),
       .err = DecodeFault(Utf8Fault(8, "object key") + "; expected string literal")},
  };
  for (const Row& row : rows) Check(row);
}

// Tens of megabytes of padding in keys that match no field.
// A few hundred kilobytes span several of the decoder's 64 KiB reads, so values cross read boundaries.
TEST(ConfigFaultTest, LargeFilesAreReadWholeAndTheirFaultsNamedWithoutEchoingThem) {
  constexpr std::size_t kPadding = 300 * 1024;
  const std::string padding(kPadding, 'p');
  std::string records = "[";
  for (int i = 0; i < 5000; ++i) records += std::string(i == 0 ? "" : ",") + R"({"a": [1, "b", {"c": null}]})";
  records += "]";
  const std::string head = R"({"Padding": ")";
  const std::vector<Row> rows = {
      {.name = "padding before the records it decodes",
       .make = Text(head + padding + R"(", "Records": )" + records + ", " + kInfluxRecord + "}"),
       .err = {},
       .out = kInflux},
      {.name = "a text that never ends",
       .make = Text(head + padding),
       .err = DecodeFault("parse error at line 1, column " + std::to_string(head.size() + kPadding + 1) +
                          ": syntax error while parsing value - invalid string: missing closing quote")},
      {.name = "a bad literal after the padding",
       .make = Text(head + padding + R"(", "Domain": tru})"),
       .err = DecodeFault("parse error at line 1, column " + std::to_string(head.size() + kPadding + 17) +
                          ": syntax error while parsing value - invalid literal")},
  };
  for (const Row& row : rows) Check(row);
}

TEST(ConfigFaultTest, AFileWithoutReadPermission) {
  testing::TempDir dir;
  const fs::path file = dir.Write(kFile, R"({"Interval": 60})");
  fs::permissions(file, fs::perms::none);
  if (::access(file.c_str(), R_OK) == 0) {
    GTEST_SKIP() << "this process reads files whatever their permissions (it runs as root or with "
                    "CAP_DAC_OVERRIDE), so the collector would too";
  }
  testing::CollectorOptions options;
  options.args = {"-debug=false"};
  const testing::ProcessResult run = testing::RunCollectorIn(dir.path(), options);
  EXPECT_EQ(run.exit_status, 0);
  EXPECT_TRUE(LinesMatch(Shown(run.out), {"Starting : vcharvest"}, {}));
  EXPECT_TRUE(LinesMatch(Shown(run.err),
                         Joined({{"Could not open configuration file", "open vcharvest.json: permission denied"},
                                 DecodeFault("invalid argument")}),
                         {}));
}

}  // namespace
}  // namespace vcharvest::faults
