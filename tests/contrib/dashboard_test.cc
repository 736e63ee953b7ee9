// The Grafana dashboard in contrib/grafana: a real pass of the collector with the shipped example's counters and
// its self-metrics is stored in InfluxDB, then every template variable's query and every panel's query runs
// against it the way Grafana would send it (variables and the time filter substituted): each parses and returns
// series, asks only for fields that are stored, and every self-metrics field has a panel; the datastore and
// cluster panels show the values the simulated vCenter holds, and panels of 5-minute samples group by 5 minutes
// at least.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <map>
#include <optional>
#include <regex>
#include <stdexcept>
#include <set>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "support/influx_server.h"
#include "support/pass.h"
#include "support/process.h"
#include "support/vcenter_sim.h"

namespace vcharvest {
namespace {

using json = nlohmann::json;
using testing::InfluxServer;
using testing::VcenterSim;

constexpr char kDatabase[] = "dashboard";

// A cluster of two hosts with three machines and a standalone host with one, a datastore three quarters full,
// every sample 5; the 5-minute samples are published ten minutes late, as a busy vCenter does.
constexpr char kScenario[] = R"({
  "username": "user", "password": "pass",
  "datacenters": [{"clusters": [{"name": "C1", "hosts": 2, "vms": 3, "das": true}], "hosts": [{"name": "solo", "vms": ["x"]}],
                   "datastores": [{"name": "LocalDS_0", "capacity": 4000000000000, "free_space": 1000000000000}]}],
  "perf": {"default": [5], "historical_delay_s": 600}
})";
constexpr std::int64_t kSamplePeriod = 300;

// A value as Grafana writes it into an InfluxQL regular expression: its special characters escaped.
std::string RegexEscaped(const std::string& value) {
  return std::regex_replace(value, std::regex(R"([\\^$*+?.()|\[\]{}/])"), R"(\$&)");
}

// `query` with each "$name" replaced by its value, the longer names first, and Grafana's own macros: the time
// range of the last hour, and the interval Grafana picks for it (`interval`: the panel's minimum, if larger).
std::string Substituted(std::string query, const std::map<std::string, std::string>& values,
                        const std::string& interval = "1m") {
  std::map<std::string, std::string> all = values;
  all["timeFilter"] = "time > now() - 1h";
  all["__interval"] = interval;
  std::vector<std::pair<std::string, std::string>> ordered(all.begin(), all.end());
  std::sort(ordered.begin(), ordered.end(), [](const auto& a, const auto& b) { return a.first.size() > b.first.size(); });
  for (const auto& [name, value] : ordered) {
    const std::string token = "$" + name;
    for (std::size_t at = query.find(token); at != std::string::npos; at = query.find(token, at + value.size())) {
      query.replace(at, token.size(), value);
    }
  }
  return query;
}

// The one statement's result of an answer, or a description of what is wrong with it.
struct Outcome {
  std::string error;  // empty when the statement parsed and ran
  json series = json::array();
};

// The measurements a query reads.
std::set<std::string> Measurements(const std::string& query) {
  static const std::regex kFrom(R"re(FROM "([a-z]+)")re");
  std::set<std::string> measurements;
  for (std::sregex_iterator it(query.begin(), query.end(), kFrom), end; it != end; ++it) measurements.insert((*it)[1]);
  return measurements;
}

// The names a query passes to its functions, e.g. "summary_freeSpace" of last("summary_freeSpace"), and the
// functions, whose names are the columns of a subquery.
std::set<std::string> FieldsAskedFor(const std::string& query, std::set<std::string>* functions = nullptr) {
  static const std::regex kCall(R"re(\b([a-z_]+)\("([A-Za-z0-9_]+)"\))re");
  std::set<std::string> fields;
  for (std::sregex_iterator it(query.begin(), query.end(), kCall), end; it != end; ++it) {
    fields.insert((*it)[2]);
    if (functions != nullptr) functions->insert((*it)[1]);
  }
  return fields;
}

// Seconds of a Grafana interval ("30s", "5m", "1h"); 0 for anything else.
std::int64_t IntervalSeconds(const std::string& interval) {
  static const std::regex kInterval(R"(([0-9]+)([smh]))");
  std::smatch match;
  if (!std::regex_match(interval, match, kInterval)) return 0;
  const std::int64_t unit = match[2] == "s" ? 1 : match[2] == "m" ? 60 : 3600;
  return std::stoll(match[1]) * unit;
}

Outcome RunQuery(InfluxServer& server, const std::string& query) {
  const json answer = server.Query(kDatabase, query);
  if (answer.contains("error")) return {answer["error"].dump()};
  const json& result = answer.at("results").at(0);
  if (result.contains("error")) return {result["error"].dump()};
  return {"", result.value("series", json::array())};
}

class DashboardTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    sim_ = new VcenterSim(kScenario);
    InfluxServer& server = testing::SharedInfluxServer();
    server.CreateDatabase(kDatabase);
    const json example = json::parse(testing::ReadFile(testing::SourceDir() / "examples/vcharvest.json"));
    json configuration = testing::PassConfiguration(
        {{{"Hostname", sim_->hostport()}, {"Username", "user"}, {"Password", "pass"}}}, "",
        {{"Hostname", server.Url()}, {"Database", kDatabase}});
    configuration["Metrics"] = example.at("Metrics");
    configuration["Properties"] = example.at("Properties");
    configuration["SelfMetrics"] = true;
    // The tags the datacenter and cluster variables offer.
    configuration["Tags"] = {"datacenter", "cluster"};
    pass_ = new testing::Pass(testing::RunPass(configuration, {sim_->ca_file()}));
    dashboard_ = new json(json::parse(testing::ReadFile(testing::SourceDir() / "contrib/grafana/vcharvest-dashboard.json")));
  }
  static void TearDownTestSuite() {
    delete dashboard_;
    delete pass_;
    delete sim_;
  }

  // Every query target of every panel: "title: query".
  static std::vector<std::pair<std::string, std::string>> PanelQueries() {
    std::vector<std::pair<std::string, std::string>> queries;
    for (const json& panel : dashboard_->at("panels")) {
      if (panel.at("type") == "row") continue;
      for (const json& target : panel.at("targets")) queries.emplace_back(panel.at("title"), target.at("query"));
    }
    return queries;
  }

  static const json& Panel(const std::string& title) {
    for (const json& panel : dashboard_->at("panels")) {
      if (panel.at("title") == title) return panel;
    }
    throw std::runtime_error("no panel " + title);
  }

  // The interval Grafana substitutes into a panel's queries over the last hour.
  static std::string IntervalOf(const json& panel) {
    const std::string minimum = panel.value("interval", "");
    return IntervalSeconds(minimum) > 60 ? minimum : "1m";
  }

  // Resolves the template variables in their order, each from the values its query returns with the earlier
  // ones substituted: all of them as "All", or each as the first value it offers.
  static std::map<std::string, std::string> Selection(bool first_values) {
    std::map<std::string, std::string> values;
    for (const json& variable : dashboard_->at("templating").at("list")) {
      const std::string name = variable.at("name");
      const std::string query = Substituted(variable.at("query"), values);
      Outcome outcome = RunQuery(testing::SharedInfluxServer(), query);
      EXPECT_EQ(outcome.error, "") << "variable " << name << ": " << query;
      EXPECT_FALSE(outcome.series.empty() || outcome.series[0].at("values").empty())
          << "variable " << name << " offers no value: " << query;
      if (!first_values || outcome.series.empty() || outcome.series[0].at("values").empty()) {
        values[name] = variable.at("allValue");
      } else {
        values[name] = RegexEscaped(outcome.series[0]["values"][0][1].get<std::string>());
      }
    }
    return values;
  }

  // The field keys of a stored measurement.
  static std::set<std::string> StoredFields(const std::string& measurement) {
    Outcome outcome = RunQuery(testing::SharedInfluxServer(), "SHOW FIELD KEYS FROM \"" + measurement + "\"");
    EXPECT_EQ(outcome.error, "") << measurement;
    std::set<std::string> fields;
    for (const json& series : outcome.series) {
      for (const json& value : series.at("values")) fields.insert(value.at(0).get<std::string>());
    }
    return fields;
  }

  static VcenterSim* sim_;
  static testing::Pass* pass_;
  static json* dashboard_;
};

VcenterSim* DashboardTest::sim_ = nullptr;
testing::Pass* DashboardTest::pass_ = nullptr;
json* DashboardTest::dashboard_ = nullptr;

TEST_F(DashboardTest, EveryPanelQueryParsesAndReturnsSeries) {
  ASSERT_NE(pass_->process.out.find("sent data to Influxdb"), std::string::npos) << pass_->process.out << pass_->process.err;
  for (bool first_values : {false, true}) {
    const std::map<std::string, std::string> values = Selection(first_values);
    for (const auto& [title, query] : PanelQueries()) {
      const std::string sent = Substituted(query, values, IntervalOf(Panel(title)));
      SCOPED_TRACE(title + (first_values ? " (first values)" : " (All)") + ": " + sent);
      EXPECT_FALSE(std::regex_search(sent, std::regex(R"(\$[A-Za-z_{])"))) << "a variable is left";
      Outcome outcome = RunQuery(testing::SharedInfluxServer(), sent);
      EXPECT_EQ(outcome.error, "");
      EXPECT_FALSE(outcome.series.empty()) << "no series";
    }
  }
}

TEST_F(DashboardTest, PanelsCoverEveryStoredMeasurementAndAskTheImportedDataSource) {
  std::set<std::string> queried;
  for (const auto& panel_query : PanelQueries()) {
    const std::set<std::string> measurements = Measurements(panel_query.second);
    queried.insert(measurements.begin(), measurements.end());
  }
  for (const std::string& measurement : testing::SharedInfluxServer().Measurements(kDatabase)) {
    EXPECT_TRUE(queried.contains(measurement)) << "no panel shows " << measurement;
  }
  EXPECT_EQ(dashboard_->at("__inputs").at(0).at("pluginId"), "influxdb");
  for (const json& panel : dashboard_->at("panels")) {
    if (panel.at("type") == "row") continue;
    EXPECT_EQ(panel.at("datasource").at("uid"), "${DS_INFLUXDB}") << panel.at("title");
  }
}

TEST_F(DashboardTest, PanelsAskOnlyForStoredFieldsAndShowEverySelfMetricsField) {
  std::set<std::string> self_metrics_shown;
  for (const auto& [title, query] : PanelQueries()) {
    SCOPED_TRACE(title + ": " + query);
    std::set<std::string> known;  // the fields of the measurements read, and the columns of its subqueries
    const std::set<std::string> asked = FieldsAskedFor(query, &known);
    for (const std::string& measurement : Measurements(query)) {
      const std::set<std::string> stored = StoredFields(measurement);
      known.insert(stored.begin(), stored.end());
      if (measurement == "vcharvest") self_metrics_shown.insert(asked.begin(), asked.end());
    }
    for (const std::string& field : asked) EXPECT_TRUE(known.contains(field)) << "no field " << field;
  }
  const std::set<std::string> self_metrics = StoredFields("vcharvest");
  EXPECT_EQ(self_metrics.size(), 12u);
  for (const std::string& field : self_metrics) {
    EXPECT_TRUE(self_metrics_shown.contains(field)) << "no panel shows the self-metrics field " << field;
  }
}

// The last non-null value of each series a panel's query returns with every variable "All".
TEST_F(DashboardTest, DatastoreAndClusterPanelsShowTheVcentersValues) {
  const std::map<std::string, std::string> all = Selection(false);
  const struct {
    const char* panel;
    const char* series;  // the name tag
    double value;
  } cases[] = {
      {"Datastore used", "localds_0", 75},                    // 1 - 1 TB free / 4 TB
      {"Datastore free space", "localds_0", 1e12},            // bytes
      {"Cluster CPU usage", "c1", 5e6},                       // 5 MHz, in Hz
      {"Cluster memory consumed", "c1", 5 * 1024},            // 5 KiB, in bytes
  };
  for (const auto& expected : cases) {
    const json& panel = Panel(expected.panel);
    const std::string sent = Substituted(panel.at("targets").at(0).at("query"), all, IntervalOf(panel));
    SCOPED_TRACE(std::string(expected.panel) + ": " + sent);
    Outcome outcome = RunQuery(testing::SharedInfluxServer(), sent);
    ASSERT_EQ(outcome.error, "");
    ASSERT_EQ(outcome.series.size(), 1u) << outcome.series.dump();
    EXPECT_EQ(outcome.series[0].at("tags").at("name"), expected.series);
    std::optional<double> last;
    for (const json& row : outcome.series[0].at("values")) {
      if (!row.at(1).is_null()) last = row.at(1).get<double>();
    }
    ASSERT_TRUE(last.has_value()) << outcome.series.dump();
    EXPECT_DOUBLE_EQ(*last, expected.value);
  }
}

// A field whose points all lie a sample period or more before the pass holds samples at their own times, 5
// minutes apart: a panel of it that groups by a shorter interval would show a gap in most intervals.
TEST_F(DashboardTest, PanelsOfFiveMinuteSamplesGroupByFiveMinutesAtLeast) {
  const std::int64_t pass_seconds = pass_->before / 1000000000;
  std::set<std::string> sampled_panels;
  for (const auto& [title, query] : PanelQueries()) {
    for (const std::string& measurement : Measurements(query)) {
      for (const std::string& field : FieldsAskedFor(query)) {
        Outcome outcome = RunQuery(testing::SharedInfluxServer(),
                                   "SELECT last(\"" + field + "\") FROM \"" + measurement + "\" WHERE time > now() - 1h");
        if (!outcome.error.empty() || outcome.series.empty()) continue;  // a subquery's column
        const std::int64_t latest = outcome.series[0].at("values").at(0).at(0).get<std::int64_t>();
        if (latest > pass_seconds - kSamplePeriod) continue;
        EXPECT_EQ(latest % kSamplePeriod, 0) << field << " at " << latest;
        EXPECT_GE(IntervalSeconds(IntervalOf(Panel(title))), kSamplePeriod) << title << ": " << query;
        sampled_panels.insert(title);
      }
    }
  }
  EXPECT_EQ(sampled_panels, (std::set<std::string>{"Cluster CPU usage", "Cluster memory consumed"}));
}

}  // namespace
}  // namespace vcharvest
