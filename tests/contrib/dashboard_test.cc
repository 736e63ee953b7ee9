// The Grafana dashboard in contrib/grafana: a real pass of the collector with the shipped example's counters and
// its self-metrics is stored in InfluxDB, then every template variable's query and every panel's query runs
// against it the way Grafana would send it (variables and the time filter substituted): each parses and returns
// series, asks only for fields that are stored, and every self-metrics field has a panel.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <regex>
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

// A cluster of two hosts with three machines and a standalone host with one, every sample 5.
constexpr char kScenario[] = R"({
  "username": "user", "password": "pass",
  "datacenters": [{"clusters": [{"name": "C1", "hosts": 2, "vms": 3, "das": true}], "hosts": [{"name": "solo", "vms": ["x"]}]}],
  "perf": {"default": [5]}
})";

// A value as Grafana writes it into an InfluxQL regular expression: its special characters escaped.
std::string RegexEscaped(const std::string& value) {
  return std::regex_replace(value, std::regex(R"([\\^$*+?.()|\[\]{}/])"), R"(\$&)");
}

// `query` with each "$name" replaced by its value, the longer names first, and Grafana's own macros.
std::string Substituted(std::string query, const std::map<std::string, std::string>& values) {
  std::map<std::string, std::string> all = values;
  all["timeFilter"] = "time > now() - 1h";
  all["__interval"] = "1m";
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

// The names a query passes to its functions, e.g. "cpu_usage_average" of mean("cpu_usage_average"), and the
// functions, whose names are the columns of a subquery.
std::set<std::string> FieldsAskedFor(const std::string& query, std::set<std::string>* functions = nullptr) {
  static const std::regex kCall(R"re(\b([a-z_]+)\("([a-z_]+)"\))re");
  std::set<std::string> fields;
  for (std::sregex_iterator it(query.begin(), query.end(), kCall), end; it != end; ++it) {
    fields.insert((*it)[2]);
    if (functions != nullptr) functions->insert((*it)[1]);
  }
  return fields;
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
      const std::string sent = Substituted(query, values);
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

}  // namespace
}  // namespace vcharvest
