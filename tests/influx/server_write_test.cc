// Batches written to a real InfluxDB 1.x server and read back.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <limits>
#include <map>
#include <string>
#include <vector>

#include "influx/client.h"
#include "influx/point.h"
#include "support/influx_server.h"

namespace vcharvest::influx {
namespace {

using testing::InfluxRow;
using testing::InfluxServer;
using testing::SharedInfluxServer;

// Point::Create takes its time in nanoseconds, while the batches below are written in whole
// seconds.
constexpr std::int64_t kSecond = 1000000000;

// What a point must look like when read back. Fields are plain integers here, so a row's JSON
// values are converted before they are compared.
struct Stored {
  std::string measurement;
  std::map<std::string, std::string> tags;
  std::map<std::string, std::int64_t> fields;
};

// Renders the whole row for failure messages, so that a mismatch in the tags also shows the time
// and fields that came with them.
std::string Describe(const InfluxRow& row) {
  nlohmann::json json = {{"measurement", row.measurement}, {"time", row.time}, {"tags", row.tags},
                         {"fields", row.fields}};
  return json.dump();
}

// Sends all cases in one batch, then reads each measurement back on its own. If the "\n" in the
// name "evil\nvirtualmachine,name=injected f=1i 1" reached the server as a line break, a second
// point would land in "virtualmachine", and the first case, which expects exactly one row there,
// would fail.
TEST(ServerWriteTest, HostileNamesAndValuesComeBackIntactPointForPoint) {
  struct Case {
    const char* name;
    std::string measurement;
    Tags tags;
    Fields fields;
    Stored stored;  // as the server gives it back
  };
  // Must return digit for digit: a trip through a double would round 9223372036854775807 up to
  // 9223372036854775808.
  const std::int64_t max = std::numeric_limits<std::int64_t>::max();
  // `stored` differs from the input in three ways. An empty tag is gone. Each line break character
  // becomes one space, so "a\r\nb" reads back with two. In a measurement, a backslash before a
  // comma is taken as its escape, so "pre\,kept" returns as "pre,kept", while the tag value
  // "a\,b\c" keeps both backslashes.
  const Case cases[] = {
      {"vm name with space, comma, equals; empty tag left out",
       "virtualmachine",
       {{"host", "vc1"}, {"name", "web 01, db=primary"}, {"respool", ""}, {"cluster", "c=1,2 3"}},
       {{"cpu_usage_average", -1}, {"mem_usage_average", max}},
       {"virtualmachine",
        {{"host", "vc1"}, {"name", "web 01, db=primary"}, {"cluster", "c=1,2 3"}},
        {{"cpu_usage_average", -1}, {"mem_usage_average", max}}}},
      {"comma and space in measurement, quote in tag and field key",
       "disk io,x",
       {{"instance", "naa.600a\"q"}, {"k=e y", "v"}},
       {{"read,\"rate\" =x", 5}},
       {"disk io,x", {{"instance", "naa.600a\"q"}, {"k=e y", "v"}}, {{"read,\"rate\" =x", 5}}}},
      {"line breaks cannot inject a point",
       "hostsystem",
       {{"name", "evil\nvirtualmachine,name=injected f=1i 1"}, {"cluster", "a\r\nb"}},
       {{"cpu\nx", 7}},
       {"hostsystem",
        {{"name", "evil virtualmachine,name=injected f=1i 1"}, {"cluster", "a  b"}},
        {{"cpu x", 7}}}},
      {"line break in measurement", "net\nwork", {{"name", "n"}}, {{"f", 1}}, {"net work", {{"name", "n"}}, {{"f", 1}}}},
      {"non-ASCII and inner backslashes kept",
       "größe",
       {{"ort", "Zürich"}, {"path", "a\\,b\\c"}},
       {{"f\\g", 0}},
       {"größe", {{"ort", "Zürich"}, {"path", "a\\,b\\c"}}, {{"f\\g", 0}}}},
      {"a measurement's own backslash escapes its comma",
       "pre\\,kept",
       {{"name", "p"}},
       {{"f", 2}},
       {"pre,kept", {{"name", "p"}}, {{"f", 2}}}},
  };

  InfluxServer& server = SharedInfluxServer();
  // The last check compares the database's whole list of measurements, so no other test may write
  // into this one.
  const std::string database = "influx_hostile";
  server.CreateDatabase(database);
  Result<Client> client = Client::Create(server.Url(), "", "");
  ASSERT_TRUE(client.ok()) << client.error().message();

  Batch batch(database, "s");
  std::int64_t second = 1700000000;
  for (const Case& c : cases) {
    // Gives each point its own second plus half a second. The first, at 1700000000.5 s, must come
    // back as 1700000000, so the fraction is cut off at precision "s".
    Result<Point> point = Point::Create(c.measurement, c.tags, c.fields, second++ * kSecond + kSecond / 2);
    ASSERT_TRUE(point.ok()) << c.name << ": " << point.error().message();
    batch.Add(std::move(point).value());
  }
  Status status = client->Write(batch);
  ASSERT_TRUE(status.ok()) << status.error().message();

  std::vector<std::string> measurements;
  // Restarts the count, so that the loop below expects the seconds in the order they were handed
  // out.
  second = 1700000000;
  for (const Case& c : cases) {
    measurements.push_back(c.stored.measurement);
    const std::vector<InfluxRow> rows = server.Points(database, c.stored.measurement);
    // Has to stop the test on failure, as rows[0] is read next.
    ASSERT_EQ(rows.size(), 1u) << c.name;
    const InfluxRow& row = rows[0];
    EXPECT_EQ(row.time, second++) << c.name;
    EXPECT_EQ(row.tags, c.stored.tags) << c.name << ": " << Describe(row);
    std::map<std::string, std::int64_t> fields;
    for (const auto& [key, value] : row.fields) fields[key] = value.get<std::int64_t>();
    EXPECT_EQ(fields, c.stored.fields) << c.name << ": " << Describe(row);
    // get<std::int64_t>() above would also convert a floating-point value without complaint, so
    // the stored type is checked separately.
    for (const auto& [key, type] : row.field_types) EXPECT_EQ(type, "integer") << c.name << ": " << key;
  }
  std::sort(measurements.begin(), measurements.end());
  EXPECT_EQ(server.Measurements(database), measurements);
}

// The database is not created first. Creating the client still succeeds, and the refusal arrives
// with the write, whose error message is the server's JSON.
TEST(ServerWriteTest, ReportsTheServersRefusalWithItsBody) {
  InfluxServer& server = SharedInfluxServer();
  Result<Client> client = Client::Create(server.Url(), "", "");
  ASSERT_TRUE(client.ok()) << client.error().message();
  Batch batch("influx_missing_database", "s");
  batch.Add(Point::Create("m", {}, {{"f", 1}}, 0).value());
  Status status = client->Write(batch);
  ASSERT_FALSE(status.ok());
  EXPECT_EQ(status.error().message(), "{\"error\":\"database not found: \\\"influx_missing_database\\\"\"}");
}

// Starts a server of its own, because the other tests here write to the shared one without
// credentials.
TEST(ServerWriteTest, AuthenticatesWithBasicCredentials) {
  testing::InfluxServerOptions options;
  options.auth = true;
  InfluxServer server(options);
  // Must exist before the loop, or accepted credentials would be answered with "database not
  // found" instead of success.
  server.CreateDatabase("influx_auth");
  struct Case {
    std::string address;
    std::string username;
    std::string password;
    std::string result;
  };
  const std::string host = "127.0.0.1:" + std::to_string(server.port());
  // The second case carries the credentials in the address and leaves the user name empty, as a
  // user name given separately would win. The last two cases tell a wrong password from no
  // credentials at all, which the server answers differently.
  const Case cases[] = {
      {server.Url(), options.admin_user, options.admin_password, "ok"},
      {"http://" + options.admin_user + ":" + options.admin_password + "@" + host, "", "", "ok"},
      {server.Url(), options.admin_user, "wrong", "{\"error\":\"authorization failed\"}"},
      {server.Url(), "", "", "{\"error\":\"unable to parse authentication credentials\"}"},
  };
  for (const Case& c : cases) {
    Result<Client> client = Client::Create(c.address, c.username, c.password);
    ASSERT_TRUE(client.ok()) << client.error().message();
    Batch batch("influx_auth", "s");
    batch.Add(Point::Create("m", {}, {{"f", 1}}, 0).value());
    Status status = client->Write(batch);
    EXPECT_EQ(status.ok() ? "ok" : status.error().message(), c.result) << c.address << " " << c.username;
  }
}

}  // namespace
}  // namespace vcharvest::influx
