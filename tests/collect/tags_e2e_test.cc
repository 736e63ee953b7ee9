// Whole passes with and without the tag sources of `Tags`, against the simulated vCenter (its folders, custom
// attributes and Automation API) and a real InfluxDB or a recording endpoint in its place.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <nlohmann/json.hpp>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "support/influx_server.h"
#include "support/pass.h"
#include "support/recorder.h"
#include "support/vcenter_sim.h"

namespace vcharvest {
namespace {

using ::testing::ElementsAreArray;
using json = nlohmann::json;
using Lines = std::vector<std::string>;
using testing::Pass;
using testing::RunPass;
using testing::VcenterSim;

// Machines in nested folders, in a cluster without HA entries and on a standalone host, with custom
// attributes and vSphere tags: every label a source could read is there.
constexpr char kLabelledScenario[] = R"({"datacenters": [{"name": "DC 1",
    "clusters": [{"name": "C0", "hosts": [{"name": "esx1"}, {"name": "esx2"}],
      "vms": [{"name": "web 1", "folder": "prod/web, eu"}, {"name": "db", "folder": "prod"}, "top"]}],
    "hosts": [{"name": "solo", "vms": [{"name": "lone", "folder": "edge"}]}]}],
  "custom_fields": [{"name": "owner", "type": "VirtualMachine", "values": {"web 1": "alice, ops=1 \u00e9", "db": "bob"}},
                    {"name": "rack", "values": {"solo": "r 1"}}],
  "perf": {"default": [5, 7, 9]},
  "api": {"categories": [
    {"name": "env", "tags": [{"name": "prod", "objects": ["web 1", "solo"]}]},
    {"name": "team", "cardinality": "MULTIPLE", "tags": [{"name": "b", "objects": ["web 1"]}, {"name": "a=1", "objects": ["web 1"]}]}]}})";

// Points the pass at one simulated vCenter and one InfluxDB address. Tests that need tags, pages
// or a time limit add those keys to the returned JSON, and the one that reads back stored points
// replaces the database name.
json Configuration(const VcenterSim& sim, const std::string& influx_url) {
  return testing::PassConfiguration({{{"Hostname", sim.hostport()}, {"Username", "user"}, {"Password", "pass"}}}, "",
                                    {{"Hostname", influx_url}, {"Database", "perf"}});
}

// The written lines without their time stamps, the simulator's port as PORT, sorted.
Lines WrittenLines(const testing::Recorder& influx, const VcenterSim& sim) {
  Lines lines;
  for (const testing::RecordedRequest& write : influx.Requests()) {
    std::size_t start = 0;
    while (start < write.body.size()) {
      std::size_t end = write.body.find('\n', start);
      // The last line of a body may lack its line feed; it then runs to the end of the body, and
      // start lands past the end, which stops the loop.
      if (end == std::string::npos) end = write.body.size();
      std::string line = write.body.substr(start, end - start);
      line = line.substr(0, line.rfind(' '));
      lines.push_back(std::regex_replace(line, std::regex(":" + std::to_string(sim.port())), ":PORT"));
      start = end + 1;
    }
  }
  std::sort(lines.begin(), lines.end());
  return lines;
}

// The requests that only a tag source makes: Automation API calls ("api <call>"), and retrievals of the paths
// behind the labels ("<type>: <path>").
Lines LabelRequests(const VcenterSim& sim) {
  static const std::set<std::string> kLabelPaths = {"parent", "customValue", "field", "vmFolder"};
  Lines out;
  for (const json& request : sim.Requests()) {
    const std::string operation = request.value("operation", "");
    if (operation == "api") out.push_back("api " + request.value("call", ""));
    // A request without a propSet gives an empty array here and so adds nothing, which lets logins
    // and performance queries pass through the same loop.
    for (const json& spec : request.value("propSet", json::array())) {
      for (const json& path : spec.value("pathSet", json::array())) {
        // A path counts by its name on any type, but on a Folder any path counts. That is how a
        // folder's name is listed, while the name of a machine or host, which a pass reads without
        // tags as well, is not.
        if (kLabelPaths.contains(path.get<std::string>()) || spec.value("type", "") == "Folder") {
          out.push_back(spec.value("type", "") + ": " + path.get<std::string>());
        }
      }
    }
  }
  return out;
}

// An absent key and an empty list must behave alike: the same seven lines, and no request that a
// tag source would cause.
TEST(TagsPassTest, WithoutTagsTheLinesAndRetrievalsAreTodays) {
  // The seven points are four machines and three hosts, in the sorted order that WrittenLines
  // gives. The value 7i is the mean of the scenario's samples 5, 7 and 9.
  const Lines todays_lines = {
      "hostsystem,host=127.0.0.1:PORT,name=esx1 cpu_corecount_total=2i,cpu_usage_average=7i",
      "hostsystem,host=127.0.0.1:PORT,name=esx2 cpu_corecount_total=2i,cpu_usage_average=7i",
      "hostsystem,host=127.0.0.1:PORT,name=solo cpu_corecount_total=2i,cpu_usage_average=7i",
      "virtualmachine,datastore=LocalDS_0,esx=esx1,host=127.0.0.1:PORT,name=top,respool=Resources cpu_usage_average=7i",
      "virtualmachine,datastore=LocalDS_0,esx=esx1,host=127.0.0.1:PORT,name=web\\ 1,respool=Resources "
      "cpu_usage_average=7i",
      "virtualmachine,datastore=LocalDS_0,esx=esx2,host=127.0.0.1:PORT,name=db,respool=Resources cpu_usage_average=7i",
      "virtualmachine,datastore=LocalDS_0,esx=solo,host=127.0.0.1:PORT,name=lone,respool=Resources "
      "cpu_usage_average=7i",
  };
  // The empty text stands for a configuration without the key; it is not valid JSON and must not
  // reach the parser.
  for (const char* tags : {"", "[]"}) {
    SCOPED_TRACE(std::string("Tags: ") + tags);
    VcenterSim sim(kLabelledScenario);
    testing::Recorder influx;
    json configuration = Configuration(sim, influx.Url());
    if (*tags != '\0') configuration["Tags"] = json::parse(tags);
    const Pass pass = RunPass(configuration, {sim.ca_file()});
    EXPECT_THAT(pass.err, ::testing::IsEmpty());
    EXPECT_THAT(WrittenLines(influx, sim), ElementsAreArray(todays_lines));
    EXPECT_THAT(LabelRequests(sim), ::testing::IsEmpty());
  }
}

// The definitions have to be read to learn that no attribute has this name. After that there is
// nothing to fetch, so no customValue path may show up on machines or hosts.
TEST(TagsPassTest, AnAttributeNoneDefinesCostsOnlyTheDefinitions) {
  VcenterSim sim(kLabelledScenario);
  testing::Recorder influx;
  json configuration = Configuration(sim, influx.Url());
  configuration["Tags"] = {"attribute:nobody has it"};
  const Pass pass = RunPass(configuration, {sim.ca_file()});
  EXPECT_THAT(pass.err, ::testing::IsEmpty());
  EXPECT_THAT(LabelRequests(sim), ElementsAreArray(Lines{"CustomFieldsManager: field"}));
  // Four machines and three hosts: an attribute that matches nothing must not cost a point.
  EXPECT_EQ(WrittenLines(influx, sim).size(), 7u);
}

// The machines' folders and attributes come in a paged retrieval of their own beside the summaries: pages of
// one object give the lines of one page, and a failure of the machines' retrievals ends the pass at its step
// with nothing written.
TEST(TagsPassTest, MachinesTagPathsPagedOrFailingAsTheSummaries) {
  const json tags = {"folder", "attribute:owner", "moid"};
  VcenterSim whole_sim(kLabelledScenario);
  testing::Recorder whole;
  json configuration = Configuration(whole_sim, whole.Url());
  configuration["Tags"] = tags;
  const Pass one_page = RunPass(configuration, {whole_sim.ca_file()});
  EXPECT_THAT(one_page.err, ::testing::IsEmpty());
  const Lines lines = WrittenLines(whole, whole_sim);
  ASSERT_EQ(lines.size(), 7u);
  // The folder path starts with a slash, and its comma and space arrive escaped, as line protocol
  // asks for in tag values.
  EXPECT_THAT(lines, ::testing::Contains(::testing::HasSubstr("folder=/prod/web\\,\\ eu")));
  EXPECT_THAT(lines, ::testing::Contains(::testing::HasSubstr("owner=bob")));

  VcenterSim paged_sim(kLabelledScenario);
  testing::Recorder paged;
  configuration = Configuration(paged_sim, paged.Url());
  configuration["Tags"] = tags;
  // One object a page is the smallest page and gives the most continuations for the four machines,
  // so a page that is lost, repeated or matched to the wrong machine changes the lines.
  configuration["InventoryPage"] = 1;
  const Pass one_object_pages = RunPass(configuration, {paged_sim.ca_file()});
  EXPECT_THAT(one_object_pages.err, ::testing::IsEmpty());
  // Moids differ between simulators of one scenario only where their objects were made in another order.
  EXPECT_THAT(WrittenLines(paged, paged_sim), ElementsAreArray(lines));

  json failing = json::parse(kLabelledScenario);
  // The nested braces build an array with one fault object. The fault is tied to the type
  // VirtualMachine, so retrievals of other types still succeed and the pass gets as far as the
  // machines.
  failing["faults"] = {{{"operation", "RetrievePropertiesEx"}, {"type", "VirtualMachine"}, {"fault", {{"string", "no vms"}}}}};
  VcenterSim failing_sim(failing.dump());
  testing::Recorder nothing;
  configuration = Configuration(failing_sim, nothing.Url());
  configuration["Tags"] = tags;
  const Pass failed = RunPass(configuration, {failing_sim.ca_file()});
  // This failure is looked for in the standard output, unlike the tag failures further down, which
  // the tests read from the error output.
  EXPECT_THAT(failed.out, ::testing::Contains(::testing::HasSubstr("ServerFaultCode: no vms")));
  EXPECT_THAT(WrittenLines(nothing, failing_sim), ::testing::IsEmpty());
}

// The tags a source sets, of each stored object point: "<measurement> <name>" -> the tags among `keys`.
std::map<std::string, std::map<std::string, std::string>> StoredTags(const std::string& database,
                                                                     const std::set<std::string>& keys) {
  std::map<std::string, std::map<std::string, std::string>> out;
  for (const char* measurement : {"virtualmachine", "hostsystem"}) {
    for (const testing::InfluxRow& row : testing::SharedInfluxServer().Points(database, measurement)) {
      // The entry is made before the keys are filtered, so a point without a source tag still
      // appears, with an empty map, and an unexpected point breaks the comparison. Rows of the
      // same object fall into one entry.
      std::map<std::string, std::string>& tags = out[std::string(measurement) + " " + row.tags.at("name")];
      for (const auto& [key, value] : row.tags) {
        if (keys.contains(key)) tags[key] = value;
      }
    }
  }
  return out;
}

// The tags a source can set in this scenario. Those written without any source, such as host, esx
// and respool, are missing here so that the expected maps can leave them out.
const std::set<std::string> kSourceTags = {"datacenter", "cluster", "moid", "folder", "guest",
                                           "owner",      "rack",    "env",  "team"};

TEST(TagsPassTest, EverySourceTagsTheRightPointsAndInfluxDBStoresTheValues) {
  VcenterSim sim(kLabelledScenario);
  testing::InfluxServer& server = testing::SharedInfluxServer();
  // The server is shared between tests, so this one uses a database of its own name; points
  // written elsewhere would otherwise turn up in StoredTags.
  server.CreateDatabase("tags_all");
  json configuration = Configuration(sim, server.Url());
  configuration["InfluxDB"]["Database"] = "tags_all";
  configuration["Tags"] = {"datacenter", "cluster", "moid", "folder", "guest", "attribute:*", "category:*"};
  const Pass pass = RunPass(configuration, {sim.ca_file()});
  EXPECT_THAT(pass.err, ::testing::IsEmpty());
  // The simulator assigns the ids, so the expected values are looked up by name instead of being
  // written down.
  const auto moid = [&](const std::string& name) { return sim.Ref(name).value; };
  using Tags = std::map<std::string, std::string>;
  // The values are the plain ones, without the escapes of line protocol, because they are read
  // back from the database. "top" has no folder in the scenario and gives "/". "web 1" carries two
  // tags of the category team, listed there as "b" and "a=1" and expected joined in sorted order
  // as "a=1,b". The category env is on "web 1" and "solo", so it must reach a machine and a host
  // alike.
  const std::map<std::string, Tags> expected = {
      // "web 1" has no HA entry: its cluster comes from its host.
      {"virtualmachine web 1",
       {{"datacenter", "DC 1"}, {"cluster", "C0"}, {"moid", moid("web 1")}, {"folder", "/prod/web, eu"},
        {"guest", "otherGuest"}, {"owner", "alice, ops=1 \u00e9"}, {"env", "prod"}, {"team", "a=1,b"}}},
      {"virtualmachine db",
       {{"datacenter", "DC 1"}, {"cluster", "C0"}, {"moid", moid("db")}, {"folder", "/prod"}, {"guest", "otherGuest"},
        {"owner", "bob"}}},
      {"virtualmachine top",
       {{"datacenter", "DC 1"}, {"cluster", "C0"}, {"moid", moid("top")}, {"folder", "/"}, {"guest", "otherGuest"}}},
      // On a standalone host: no cluster.
      {"virtualmachine lone",
       {{"datacenter", "DC 1"}, {"moid", moid("lone")}, {"folder", "/edge"}, {"guest", "otherGuest"}}},
      {"hostsystem esx1", {{"datacenter", "DC 1"}, {"cluster", "C0"}, {"moid", moid("esx1")}}},
      {"hostsystem esx2", {{"datacenter", "DC 1"}, {"cluster", "C0"}, {"moid", moid("esx2")}}},
      {"hostsystem solo", {{"datacenter", "DC 1"}, {"moid", moid("solo")}, {"rack", "r 1"}, {"env", "prod"}}},
  };
  EXPECT_EQ(StoredTags("tags_all", kSourceTags), expected);

  // Each source's cost: paths in the summary retrievals, the folders' and the definitions' retrievals, and
  // the Automation API's calls: one session, one list for these few objects, each tag and category once.
  Lines requests = LabelRequests(sim);
  std::sort(requests.begin(), requests.end());
  // The counts follow from the scenario: two categories, env and team, and three tags, prod, b and
  // a=1. The tag prod sits on two objects but is fetched a single time.
  EXPECT_THAT(requests, ElementsAreArray(Lines{
                            "CustomFieldsManager: field", "Datacenter: vmFolder", "Folder: name", "Folder: parent", "HostSystem: customValue",
                            "HostSystem: parent", "VirtualMachine: customValue", "VirtualMachine: parent",
                            "api associations", "api category", "api category", "api logout", "api session",
                            "api tag", "api tag", "api tag"}));
}

struct ApiFailure {
  const char* name;
  const char* faults;     // the scenario's api.faults
  // Empty where the test does not check which address failed.
  std::string call;       // the call named in the error line, after the simulator's address
  // Compared with the end of the error line, so nothing may follow it there.
  std::string cause;
  bool session_made;      // whether a session was made, and must then be deleted
};

// A fault in the Automation API must stay confined to the category tags. The pass reports it once,
// keeps within its limits of time and memory, and still writes the seven points with their other
// tags.
TEST(TagsPassTest, AFailingAutomationApiCostsOneLineAndThePointsGoOutWithoutThoseTags) {
  const std::string list = "/api/cis/tagging/tag-association?action=list-attached-tags-on-objects";
  const ApiFailure cases[] = {
      {"no Automation API", R"([{"status": 404}])", "/api/session", "404 Not Found", false},
      {"refused list", R"([{"call": "associations", "status": 401}])", list, "401 Unauthorized (ERROR)", true},
      {"stalled list", R"([{"call": "associations", "hang": true}])", list,
       "the answer took longer than the 2 s limit", true},
      {"2 GiB list", R"([{"call": "associations", "huge": true}])", list,
       "the answer is larger than the 64 MiB limit", true},
      {"endless tag record", R"([{"call": "tag", "endless": true}])", "", "the answer is larger than the 64 MiB limit",
       true},
  };
  for (const ApiFailure& c : cases) {
    SCOPED_TRACE(c.name);
    json scenario = json::parse(kLabelledScenario);
    // Replaces the fault list of a fresh copy of the scenario, so no case sees the faults of
    // another.
    scenario["api"]["faults"] = json::parse(c.faults);
    VcenterSim sim(scenario.dump());
    testing::Recorder influx;
    json configuration = Configuration(sim, influx.Url());
    configuration["Tags"] = {"moid", "category:*"};
    // This is the 2 s that the stalled list's error line must name.
    configuration["Timeout"] = 2;
    const Pass pass = RunPass(configuration, {sim.ca_file()});
    // The failure is one report of two lines: which vCenter it concerns, then the cause. ASSERT is
    // needed because both elements are read below.
    ASSERT_EQ(pass.err.size(), 2u) << ::testing::PrintToString(pass.err);
    EXPECT_EQ(pass.err[0], "Could not read vSphere tags from vcenter: " + sim.hostport());
    const std::string address = "https://" + sim.hostport();
    EXPECT_THAT(pass.err[1], ::testing::StartsWith("Error:  "));
    if (!c.call.empty()) {
      EXPECT_THAT(pass.err[1], ::testing::HasSubstr(address + c.call + ": "));
    }
    EXPECT_THAT(pass.err[1], ::testing::EndsWith(c.cause));
    // Generous, also for the sanitizers' builds; a flood held up to the SOAP answers' 1 GiB would exceed it.
    EXPECT_LT(pass.process.peak_rss_kb, 600 * 1024) << "a flood is not held";
    // Leaves ample room above the 2 s limit, but a pass that waited on the hanging answer would
    // not get through.
    EXPECT_LT(pass.after - pass.before, 60 * testing::kSecond);
    const Lines written = WrittenLines(influx, sim);
    ASSERT_EQ(written.size(), 7u);
    for (const std::string& line : written) {
      EXPECT_THAT(line, ::testing::HasSubstr(",moid=")) << "the other sources' tags stay";
      EXPECT_THAT(line, ::testing::Not(::testing::HasSubstr("env="))) << line;
    }
    // The source moid adds no request to this list, so with a session made the last entry has to
    // be the logout, even after a failed call. The 404 case made no session and has none to
    // delete.
    const Lines calls = LabelRequests(sim);
    if (c.session_made) {
      ASSERT_FALSE(calls.empty());
      EXPECT_EQ(calls.back(), "api logout") << "the session is deleted at the end";
    }
  }
}

// On a clash of names the tag set first wins: vcharvest's own tags before attributes, and
// attributes before categories. The loser is dropped on the points and named in one line for its
// source.
TEST(TagsPassTest, NamesOfVcharvestsOwnTagsAreLeftOutWithOneLineEach) {
  json scenario = json::parse(kLabelledScenario);
  scenario["custom_fields"].push_back({{"name", "esx"}, {"values", {{"web 1", "shadow"}}}});
  // This category clashes with the attribute owner from the scenario and not with a built-in tag,
  // which makes the order of the two sources visible.
  scenario["api"]["categories"].push_back({{"name", "owner"}, {"tags", {{{"name", "x"}, {"objects", {"web 1"}}}}}});
  scenario["api"]["categories"].push_back({{"name", "name"}, {"tags", {{{"name", "y"}, {"objects", {"db"}}}}}});
  VcenterSim sim(scenario.dump());
  testing::Recorder influx;
  json configuration = Configuration(sim, influx.Url());
  configuration["Tags"] = {"attribute:*", "category:*"};
  const Pass pass = RunPass(configuration, {sim.ca_file()});
  // The categories share a line and stand in sorted order: "name" comes before "owner" although it
  // was added to the scenario after it.
  EXPECT_THAT(pass.err,
              ElementsAreArray(Lines{
                  "Left out as tags on vcenter " + sim.hostport() +
                      ": custom attributes \"esx\" (a tag of that name is set already)",
                  "Left out as tags on vcenter " + sim.hostport() +
                      ": tag categories \"name\", \"owner\" (a tag of that name is set already)",
              }));
  std::size_t web = 0;
  for (const std::string& line : WrittenLines(influx, sim)) {
    if (line.find("name=web\\ 1,") == std::string::npos) continue;
    ++web;
    EXPECT_THAT(line, ::testing::HasSubstr(",esx=esx1,")) << "vcharvest's own tag stays";
    EXPECT_THAT(line, ::testing::HasSubstr(",owner=alice\\,\\ ops\\=1\\ \u00e9,")) << "the attribute came first";
  }
  // Without this count the loop would pass even if no line of "web 1" had been written.
  EXPECT_EQ(web, 1u);
}

}  // namespace
}  // namespace vcharvest
