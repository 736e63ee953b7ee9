/*
 * Decodes configuration documents, whole or in pieces from a Source, and compares what reached the
 * record with a short text. Most tests are tables: a Case holds a document with its expected
 * fault, rendering and notes, and Check compares all three. The rendering is checked after a fault
 * too, because a value of the wrong kind or range leaves the rest of the record filled, whereas a
 * syntax or read error leaves it empty. Renderer drops whatever is empty or at its default, so an
 * expected text such as {Interval=5} also claims that no other rendered field changed.
 */
#include "config/decode.h"

#include "config/properties.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

namespace vcharvest::config {
namespace {

// A compact rendering of a record that leaves out empty texts, zero numbers and empty lists, so that an
// expected value names only what the document stored.
class Renderer {
 public:
  // The order of these calls is the order of fields in the expected texts, whatever order the
  // document used: InfluxDB comes last even where the document names it first. A new field needs a
  // line here, or no test in this table style can notice it.
  std::string Render(const Configuration& c) {
    Open();
    List("VCenters", c.VCenters);
    List("Metrics", c.Metrics);
    Number("Interval", c.Interval);
    Text("Domain", c.Domain);
    // The limits have defaults other than zero, so they are compared with a fresh record. An unset
    // limit and a rejected one both vanish from the text, and so would one set to exactly its
    // default.
    const Configuration defaults;
    Number("QueryObjects", c.QueryObjects, defaults.QueryObjects);
    Number("QueryConcurrency", c.QueryConcurrency, defaults.QueryConcurrency);
    Number("VCenterConcurrency", c.VCenterConcurrency, defaults.VCenterConcurrency);
    Number("Timeout", c.Timeout, defaults.Timeout);
    // A flag is shown by its bare name when it is on and left out when it is off.
    if (c.SelfMetrics) Put("SelfMetrics");
    Number("HistoricalLookback", c.HistoricalLookback, defaults.HistoricalLookback);
    List("Properties", c.Properties);
    Number("InventoryPage", c.InventoryPage, defaults.InventoryPage);
    Text("SessionDirectory", c.SessionDirectory);
    // InfluxDB is a single record, not a list, so it has no empty list to skip. An untouched one
    // renders as "{}" and is dropped here.
    std::string influx = Render(c.InfluxDB);
    if (influx != "{}") Put("InfluxDB=" + influx);
    return Close();
  }

 private:
  // Nested records are built in a Renderer of their own, since out_ holds one open record and
  // would be overwritten by Open.
  std::string Render(const VCenter& v) {
    Renderer r;
    r.Open();
    r.Text("Hostname", v.Hostname);
    r.Text("Username", v.Username);
    r.Text("Password", v.Password);
    r.Text("PasswordFile", v.PasswordFile);
    r.List("MetricGroups", v.MetricGroups);
    return r.Close();
  }
  std::string Render(const InfluxDB& i) {
    Renderer r;
    r.Open();
    r.Text("Hostname", i.Hostname);
    r.Text("Username", i.Username);
    r.Text("Password", i.Password);
    r.Text("Database", i.Database);
    r.Number("BatchSize", i.BatchSize, InfluxDB().BatchSize);
    r.Text("PasswordFile", i.PasswordFile);
    r.Text("Token", i.Token);
    r.Text("TokenFile", i.TokenFile);
    if (i.Gzip) r.Put("Gzip");
    return r.Close();
  }
  std::string Render(const Metric& m) {
    Renderer r;
    r.Open();
    r.List("ObjectType", m.ObjectType);
    r.List("Definition", m.Definition);
    return r.Close();
  }
  std::string Render(const MetricDef& d) {
    Renderer r;
    r.Open();
    r.Text("Metric", d.Metric);
    r.Text("Instances", d.Instances);
    r.Number("Key", d.Key);
    return r.Close();
  }
  // References given under Mor are not rendered. The tests below see them only through the faults
  // and paths that decoding them reports.
  std::string Render(const MetricGroup& g) {
    Renderer r;
    r.Open();
    r.Text("ObjectType", g.ObjectType);
    r.List("Metrics", g.Metrics);
    return r.Close();
  }
  std::string Render(const PropertySet& p) {
    Renderer r;
    r.Open();
    r.List("ObjectType", p.ObjectType);
    r.List("Paths", p.Paths);
    return r.Close();
  }
  // An element of a list keeps its quotes even when empty, unlike a field in Text. This makes a
  // gap visible, as in ["a" "" "b"].
  std::string Render(const std::string& s) { return "\"" + s + "\""; }

  void Open() { out_ = "{"; }
  std::string Close() { return out_ + "}"; }
  void Put(const std::string& item) {
    // A length above 1 means that something already follows the opening brace, so a space is due.
    if (out_.size() > 1) out_ += " ";
    out_ += item;
  }
  void Text(const char* name, const std::string& value) {
    if (!value.empty()) Put(std::string(name) + "=\"" + value + "\"");
  }
  // left_out is the value that means "not set": zero for Interval and Key, the record's default
  // for the limits.
  void Number(const char* name, std::int64_t value, std::int64_t left_out = 0) {
    if (value != left_out) Put(std::string(name) + "=" + std::to_string(value));
  }
  template <typename T>
  void List(const char* name, const std::vector<T>& items) {
    if (items.empty()) return;
    std::string text = std::string(name) + "=[";
    // A fresh Renderer for each item picks the overload for T, whether that is a record or a text,
    // and keeps this one's out_ untouched. Records without content show as {}, so the number and
    // places of the elements can be read off.
    for (std::size_t i = 0; i < items.size(); ++i) text += (i ? " " : "") + Renderer().Render(items[i]);
    Put(text + "]");
  }

  std::string out_;
};

std::string Render(const Configuration& config) { return Renderer().Render(config); }

// One row of a table. Rows without notes expect that none are made, because Check compares the
// list in any case.
struct Case {
  const char* name;
  std::string document;
  std::string fault;     // "" for none
  std::string expected;  // the rendered Configuration
  std::vector<std::string> notes = {};
};

// Decodes the document in one piece and compares the fault, the rendered record and the notes. The
// record is compared after a fault as well, since what is stored around a fault is part of what
// Decode promises.
void Check(const Case& c) {
  SCOPED_TRACE(c.name);
  Configuration config;
  std::vector<std::string> notes;
  Status status = Decode(std::string_view(c.document), config, &notes);
  EXPECT_EQ(status.ok() ? "" : status.error().message(), c.fault);
  if (!status.ok()) {
    EXPECT_EQ(status.error().kind(), ErrorKind::kConfig);
    // A field's fault names the field in the parts as well; the root and a syntax fault name none.
    std::string path = c.fault.starts_with("parse error") ? "" : c.fault.substr(0, c.fault.find(": "));
    // The path is what stands before the first ": " of the message: "InfluxDB.BatchSize: expected
    // an integer ..." gives InfluxDB.BatchSize. A fault at the root has the words "top level"
    // there, but no path in the parts.
    if (path == "top level") path.clear();
    EXPECT_EQ(status.error().parts().path, path);
  }
  EXPECT_EQ(Render(config), c.expected);
  EXPECT_EQ(notes, c.notes);
}

// Covers which keys reach a field and what happens when one comes twice. Keys that match no field
// are skipped with their whole value, however deep, so a Hostname inside an unknown object must
// not leak into a vCenter.
TEST(Decode, FillsFieldsByNameWithoutRegardToCase) {
  const Case cases[] = {
      {"empty object", "{}", "", "{}"},
      {"null document", " null ", "", "{}"},
      {"declared names",
       R"({"VCenters":[{"Hostname":"vc:443","Username":"u","Password":"p"}],
           "Metrics":[{"ObjectType":["VirtualMachine","HostSystem"],
                       "Definition":[{"Metric":"cpu.usage.average","Instances":""},
                                     {"Metric":"net.received.average","Instances":"*"}]}],
           "Interval":60,"Domain":".corp",
           "InfluxDB":{"Hostname":"http://db:8086","Username":"w","Password":"s","Database":"perf"}})",
       "",
       R"({VCenters=[{Hostname="vc:443" Username="u" Password="p"}] )"
       R"(Metrics=[{ObjectType=["VirtualMachine" "HostSystem"] )"
       R"(Definition=[{Metric="cpu.usage.average"} {Metric="net.received.average" Instances="*"}]}] )"
       R"(Interval=60 Domain=".corp" )"
       R"(InfluxDB={Hostname="http://db:8086" Username="w" Password="s" Database="perf"}})"},
      {"lower and upper case keys",
       R"({"vcenters":[{"HOSTNAME":"a","username":"u","PassWord":"p"}],"INTERVAL":5,"domain":".x",
           "influxdb":{"hostname":"h","DATABASE":"d"},
           "metrics":[{"objecttype":["VM"],"DEFINITION":[{"metric":"m","INSTANCES":"*","key":3}]}]})",
       "",
       R"({VCenters=[{Hostname="a" Username="u" Password="p"}] )"
       R"(Metrics=[{ObjectType=["VM"] Definition=[{Metric="m" Instances="*" Key=3}]}] Interval=5 Domain=".x" )"
       R"(InfluxDB={Hostname="h" Database="d"}})"},
      {"kelvin sign and long s fold to k and s",
       R"({"Metrics":[{"Definition":[{"\u212Aey":7}]}],"VCenters":[{"Ho\u017ftname":"a"}]})", "",
       R"({VCenters=[{Hostname="a"}] Metrics=[{Definition=[{Key=7}]}]})"},
      {"other non-ASCII letters do not fold", R"({"\u0130nterval":7,"Domaın":"x"})", "", "{}"},
      {"later key decodes over earlier, case variants included", R"({"interval":1,"Interval":2,"INTERVAL":3})", "",
       "{Interval=3}"},
      {"later array refills the list",
       R"({"VCenters":[{"Hostname":"a"},{"Hostname":"b"}],"vcenters":[{"Hostname":"c"}]})", "",
       R"({VCenters=[{Hostname="c"}]})"},
      {"later object fills the record further",
       R"({"InfluxDB":{"Hostname":"h","Database":"d"},"InfluxDB":{"Database":"e"}})", "",
       R"({InfluxDB={Hostname="h" Database="e"}})"},
      {"unknown keys skipped with any value at every level",
       R"({"Extra":{"a":[1,{"b":null}],"VCenters":[{"Hostname":"no"}]},"Z":null,"Y":true,"":"",
           "VCenters":[{"Port":443,"Hostname":"a","Nested":[[[{"Hostname":"no"}]]]}],
           "Metrics":[{"Unit":"%","ObjectType":["VM"],"Definition":[{"Scale":1.5,"Metric":"m"}]}],
           "InfluxDB":{"Retention":{"Days":7},"Database":"d"},"Interval":5,"Tail":[1,2,3]})",
       "",
       R"({VCenters=[{Hostname="a"}] Metrics=[{ObjectType=["VM"] Definition=[{Metric="m"}]}] Interval=5 )"
       R"(InfluxDB={Database="d"}})"},
      {"null stores nothing", R"({"Interval":null,"Domain":null,"VCenters":null,"Metrics":null,"InfluxDB":null})",
       "", "{}"},
      {"null keeps what an earlier key stored", R"({"Interval":5,"Interval":null,"Domain":"d","domain":null})", "",
       R"({Interval=5 Domain="d"})"},
      {"string escapes", R"({"Domain":"\u00e9\t\"\\\/\ud83d\ude00"})", "",
       "{Domain=\"\xC3\xA9\t\"\\/\xF0\x9F\x98\x80\"}"},
      {"derived fields given in the file",
       R"({"VCenters":[{"Hostname":"a","MetricGroups":[{"ObjectType":"HostSystem",
           "Metrics":[{"Metric":"cpu.usage.average","Instances":"","Key":2}],
           "Mor":[{"Type":"HostSystem","Value":"host-1"},{"type":"HostSystem","VALUE":"host-2","ServerGUID":"x"}]}]}]})",
       "",
       R"({VCenters=[{Hostname="a" MetricGroups=[{ObjectType="HostSystem" )"
       R"(Metrics=[{Metric="cpu.usage.average" Key=2}]}]}]})"},
      {"empty arrays give empty lists", R"({"VCenters":[],"Metrics":[{"ObjectType":[],"Definition":[]}]})", "",
       "{Metrics=[{}]}"},
      {"no VCenters", R"({"Interval":60})", "", "{Interval=60}"},
      {"secrets in files, token and compression",
       R"({"VCenters":[{"Hostname":"a","passwordfile":"vc.pw"}],
           "InfluxDB":{"PasswordFile":"/run/db.pw","Token":"t0k","TOKENFILE":"db.token","Gzip":true}})",
       "",
       R"({VCenters=[{Hostname="a" PasswordFile="vc.pw"}] )"
       R"(InfluxDB={PasswordFile="/run/db.pw" Token="t0k" TokenFile="db.token" Gzip}})"},
      {"later Gzip false turns compression off", R"({"InfluxDB":{"Gzip":true,"gzip":false}})", "", "{}"},
      {"self-metrics, name without regard to case", R"({"selfMETRICS":true,"Interval":60})", "",
       "{Interval=60 SelfMetrics}"},
      {"later SelfMetrics false turns them off", R"({"SelfMetrics":true,"SelfMetrics":false})", "", "{}"},
      {"byte-order mark before the value", "\xEF\xBB\xBF{\"Interval\":4}", "", "{Interval=4}"},
  };
  for (const Case& c : cases) Check(c);
}

// Interval takes the signed 64-bit range and Key the signed 32-bit one. The rows sit on both ends
// of each range and one step beyond: 2147483647 is stored, 2147483648 is refused and not wrapped
// round.
TEST(Decode, IntegerFieldsTakeWholeNumbersInRange) {
  // What counts is how the number is written, so 60.0 and 6E1 are refused although both are whole.
  // The message repeats the digits as they stand in the document, even where they fit no integer
  // type. A refused number leaves the field at zero, which the rendering omits, while a Domain
  // after it is still stored. Negative zero is accepted and is plain zero.
  const Case cases[] = {
      {"largest Interval", R"({"Interval":9223372036854775807})", "", "{Interval=9223372036854775807}"},
      {"smallest Interval", R"({"Interval":-9223372036854775808})", "", "{Interval=-9223372036854775808}"},
      {"negative zero", R"({"Interval":-0})", "", "{}"},
      {"Interval with a fraction", R"({"Interval":60.0,"Domain":"d"})",
       "Interval: expected a signed 64-bit integer, got 60.0, which has a fraction or exponent",
       R"({Domain="d"})"},
      {"Interval with an exponent", R"({"Interval":6E1})",
       "Interval: expected a signed 64-bit integer, got 6E1, which has a fraction or exponent", "{}"},
      {"Interval as a quoted number", R"({"Interval":"60","Domain":"d"})",
       "Interval: expected a signed 64-bit integer, got a string", R"({Domain="d"})"},
      {"Interval above the range", R"({"Interval":9223372036854775808,"Domain":"d"})",
       "Interval: expected a signed 64-bit integer, got 9223372036854775808, which is out of range",
       R"({Domain="d"})"},
      {"Interval below the range", R"({"Interval":-9223372036854775809})",
       "Interval: expected a signed 64-bit integer, got -9223372036854775809, which is out of range", "{}"},
      {"Interval far above the range", R"({"Interval":100000000000000000000000})",
       "Interval: expected a signed 64-bit integer, got 100000000000000000000000, which is out of range", "{}"},
      {"Interval as a boolean", R"({"Interval":true})",
       "Interval: expected a signed 64-bit integer, got a boolean", "{}"},
      {"largest and smallest Key", R"({"Metrics":[{"Definition":[{"Key":2147483647},{"Key":-2147483648}]}]})", "",
       "{Metrics=[{Definition=[{Key=2147483647} {Key=-2147483648}]}]}"},
      {"Key above the range", R"({"Metrics":[{"Definition":[{"Metric":"m","Key":2147483648}]}]})",
       "Metrics[0].Definition[0].Key: expected a signed 32-bit integer, got 2147483648, which is out of range",
       R"({Metrics=[{Definition=[{Metric="m"}]}]})"},
      {"Key below the range", R"({"Metrics":[{"Definition":[{"Key":-2147483649}]}]})",
       "Metrics[0].Definition[0].Key: expected a signed 32-bit integer, got -2147483649, which is out of range",
       "{Metrics=[{Definition=[{}]}]}"},
      {"Key with a fraction", R"({"Metrics":[{"Definition":[{"Key":1.5}]}]})",
       "Metrics[0].Definition[0].Key: expected a signed 32-bit integer, got 1.5, which has a fraction or exponent",
       "{Metrics=[{Definition=[{}]}]}"},
  };
  for (const Case& c : cases) Check(c);
}

// A limit outside its range is a fault and also leaves the default in place, so no refused value
// can reach the record. The rendering shows this by not naming the field.
TEST(Decode, LimitsOutsideTheirRangeKeepTheirDefaults) {
  // The bounds differ between the fields. Timeout may be 0, while QueryObjects, QueryConcurrency,
  // VCenterConcurrency, InventoryPage and BatchSize start at 1. QueryConcurrency also has an upper
  // bound, so 16 passes and 17 does not. The last row is 2 to the power of 64, which would become
  // 0 if it were cut to 64 bits; it must be reported as out of range with its own digits.
  const Case cases[] = {
      {"every limit set, names without regard to case",
       R"({"queryobjects":100,"QueryConcurrency":16,"VCENTERCONCURRENCY":2,"Timeout":0,"InfluxDB":{"batchSize":1}})",
       "", "{QueryObjects=100 QueryConcurrency=16 VCenterConcurrency=2 Timeout=0 InfluxDB={BatchSize=1}}"},
      {"lowest values", R"({"QueryObjects":1,"QueryConcurrency":1,"VCenterConcurrency":1,"InventoryPage":1})", "",
       "{QueryObjects=1 QueryConcurrency=1 VCenterConcurrency=1 InventoryPage=1}"},
      {"a page and a session folder", R"({"inventorypage":100,"SessionDirectory":"/var/lib/vcharvest"})", "",
       R"({InventoryPage=100 SessionDirectory="/var/lib/vcharvest"})"},
      {"empty pages", R"({"InventoryPage":0})",
       "InventoryPage: expected an integer of at least 1, got 0, which is out of range", "{}"},
      {"concurrency above its bound", R"({"QueryConcurrency":17,"Interval":60})",
       "QueryConcurrency: expected an integer from 1 to 16, got 17, which is out of range", "{Interval=60}"},
      {"no objects per call", R"({"QueryObjects":0})",
       "QueryObjects: expected an integer of at least 1, got 0, which is out of range", "{}"},
      {"negative time limit", R"({"Timeout":-1})",
       "Timeout: expected an integer of at least 0, got -1, which is out of range", "{}"},
      {"no vCenters at once", R"({"VCenterConcurrency":0})",
       "VCenterConcurrency: expected an integer of at least 1, got 0, which is out of range", "{}"},
      {"empty batches", R"({"InfluxDB":{"BatchSize":0,"Database":"d"}})",
       "InfluxDB.BatchSize: expected an integer of at least 1, got 0, which is out of range",
       R"({InfluxDB={Database="d"}})"},
      {"a limit as text", R"({"Timeout":"30"})", "Timeout: expected an integer of at least 0, got a string", "{}"},
      {"a limit with a fraction", R"({"QueryObjects":2.5})",
       "QueryObjects: expected an integer of at least 1, got 2.5, which has a fraction or exponent", "{}"},
      {"a limit beyond 64 bits", R"({"InfluxDB":{"BatchSize":18446744073709551616}})",
       "InfluxDB.BatchSize: expected an integer of at least 1, got 18446744073709551616, which is out of range",
       "{}"},
  };
  for (const Case& c : cases) Check(c);
}

// The bound is 60, which is accepted, and 59 is the nearest value that is not. After a refusal the
// default stays, so the expected text is the same as for an empty document.
TEST(Decode, HistoricalLookbackTakesAMinuteAtTheLeast) {
  const Case cases[] = {
      {"default", "{}", "", "{}"},
      {"set, name without regard to case", R"({"historicallookback":900})", "", "{HistoricalLookback=900}"},
      {"the shortest", R"({"HistoricalLookback":60})", "", "{HistoricalLookback=60}"},
      {"shorter keeps the default", R"({"HistoricalLookback":59})",
       "HistoricalLookback: expected an integer of at least 60, got 59, which is out of range", "{}"},
      {"as text", R"({"HistoricalLookback":"3600"})",
       "HistoricalLookback: expected an integer of at least 60, got a string", "{}"},
  };
  for (const Case& c : cases) Check(c);
}

TEST(Decode, PropertiesNameMeasuredTypesAndPropertyPaths) {
  // The end of the message for a wrong type. The list has a fixed order, and it names the accepted
  // types instead of repeating the one from the document.
  const std::string types = "VirtualMachine, HostSystem, Datastore, ClusterComputeResource, ResourcePool or Datacenter";
  // Entries are checked for content after they are stored, so the rendering still shows the faulty
  // entry in full. The path counts from zero in both lists: Folder is the second type of the
  // second entry, hence Properties[1].ObjectType[1]. A null entry becomes an empty record and then
  // fails for having no type, unlike a null vCenter, which is skipped with a note.
  const Case cases[] = {
      {"entries kept as given",
       R"({"Properties":[{"ObjectType":["Datastore"],"Paths":["summary.capacity","summary.freeSpace"]},
                         {"objecttype":["VirtualMachine","HostSystem"],"paths":["runtime.powerState"]}]})",
       "",
       R"({Properties=[{ObjectType=["Datastore"] Paths=["summary.capacity" "summary.freeSpace"]} )"
       R"({ObjectType=["VirtualMachine" "HostSystem"] Paths=["runtime.powerState"]}]})"},
      {"every measured type and odd but valid names",
       R"({"Properties":[{"ObjectType":["ClusterComputeResource","ResourcePool","Datacenter"],"Paths":["_a.b2.C_3"]}]})",
       "", R"({Properties=[{ObjectType=["ClusterComputeResource" "ResourcePool" "Datacenter"] Paths=["_a.b2.C_3"]}]})"},
      {"a type without statistics, not echoed",
       R"({"Properties":[{"ObjectType":["Datastore"],"Paths":["name"]},{"ObjectType":["HostSystem","Folder"],"Paths":["name"]}]})",
       "Properties[1].ObjectType[1]: expected one of " + types,
       R"({Properties=[{ObjectType=["Datastore"] Paths=["name"]} {ObjectType=["HostSystem" "Folder"] Paths=["name"]}]})"},
      {"a type's letter case counts", R"({"Properties":[{"ObjectType":["datastore"],"Paths":["name"]}]})",
       "Properties[0].ObjectType[0]: expected one of " + types, R"({Properties=[{ObjectType=["datastore"] Paths=["name"]}]})"},
      {"no type", R"({"Properties":[{"Paths":["name"]}]})", "Properties[0].ObjectType: expected at least one object type",
       R"({Properties=[{Paths=["name"]}]})"},
      {"no path", R"({"Properties":[{"ObjectType":["Datastore"],"Paths":[]}]})",
       "Properties[0].Paths: expected at least one property path", R"({Properties=[{ObjectType=["Datastore"]}]})"},
      {"a null entry names nothing", R"({"Properties":[null]})", "Properties[0].ObjectType: expected at least one object type",
       "{Properties=[{}]}"},
  };
  for (const Case& c : cases) Check(c);
  // These break the rule at different places: nothing at all, an empty part at the start, end or
  // middle, a space inside or behind, a part that begins with a digit, and characters other than
  // ASCII letters, digits and underscores.
  const char* bad_paths[] = {"", ".a", "a.", "a..b", "a b", "summary.capacity ", "1a", "a.2b", "config.hardware.device[0]",
                             "a-b", "a/b", "ä"};
  // The valid path "name" stands before each bad one, so the expected index [1] shows that the
  // fault points at the bad path and not just at the list.
  for (const char* path : bad_paths) {
    Configuration config;
    const std::string document =
        std::string(R"({"Properties":[{"ObjectType":["Datastore"],"Paths":["name",")") + path + "\"]}]}";
    // Called without the list for notes, which may be left out.
    Status status = Decode(std::string_view(document), config);
    ASSERT_FALSE(status.ok()) << path;
    EXPECT_EQ(status.error().message(),
              "Properties[0].Paths[1]: expected a property path (names of letters, digits and underscores joined by dots)")
        << path;
  }
  // A wrong kind inside an entry is reported as any other, before the entries are checked.
  Check({"wrong kind first", R"({"Properties":[{"ObjectType":"Datastore","Paths":[5]}]})",
         "Properties[0].ObjectType: expected an array, got a string", R"({Properties=[{Paths=[""]}]})"});
}

// Paths are gathered over all entries that name the type, and a repeated path keeps the place
// where it first came up.
TEST(PropertyPathsOf, MergesTheEntriesOfATypeInFirstSeenOrder) {
  const std::vector<PropertySet> properties = {
      {{"Datastore"}, {"summary.freeSpace", "summary.capacity"}},
      {{"VirtualMachine", "Datastore"}, {"summary.capacity", "name"}},
      {{"HostSystem"}, {"runtime.inMaintenanceMode"}},
  };
  // The first entry gives summary.freeSpace and summary.capacity. The second names Datastore as
  // well and repeats summary.capacity, which is dropped, so it adds name alone.
  EXPECT_EQ(PropertyPathsOf(properties, "Datastore"),
            (std::vector<std::string_view>{"summary.freeSpace", "summary.capacity", "name"}));
  EXPECT_EQ(PropertyPathsOf(properties, "VirtualMachine"), (std::vector<std::string_view>{"summary.capacity", "name"}));
  // A type that no entry names gives an empty list and not a fault.
  EXPECT_TRUE(PropertyPathsOf(properties, "Datacenter").empty());
}

// A value of the wrong kind is passed over and decoding goes on behind it. One fault is reported,
// the first in the document, even if more follow.
TEST(Decode, WrongKindsStoreNothingThereAndTheFirstFaultIsReported) {
  // The messages name the kind that was found but not the value, so a password or token written as
  // a number does not end up in the output. A wrong element in a list leaves an empty one in its
  // place: ["a",5,"b"] gives three elements, and the indexes of those after it still match the
  // document. A repeated key with a wrong kind leaves the earlier list alone. Inside an unknown
  // value nothing is checked, so a text under Other.Interval is no fault.
  const Case cases[] = {
      {"number for a text, secret not echoed", R"({"VCenters":[{"Hostname":"a","Password":1234,"Username":"u"}]})",
       "VCenters[0].Password: expected a string, got a number", R"({VCenters=[{Hostname="a" Username="u"}]})"},
      {"object where a list is due", R"({"VCenters":{"Hostname":"a"},"Interval":5})",
       "VCenters: expected an array, got an object", "{Interval=5}"},
      {"text where a list is due keeps the earlier list", R"({"VCenters":[{"Hostname":"a"}],"VCenters":"b"})",
       "VCenters: expected an array, got a string", R"({VCenters=[{Hostname="a"}]})"},
      {"array where a record is due", R"({"InfluxDB":["http://h"],"Domain":"d"})",
       "InfluxDB: expected an object, got an array", R"({Domain="d"})"},
      {"boolean for a text", R"({"Domain":false})", "Domain: expected a string, got a boolean", "{}"},
      {"text for a boolean", R"({"InfluxDB":{"Gzip":"true","Database":"d"}})",
       "InfluxDB.Gzip: expected a boolean, got a string", R"({InfluxDB={Database="d"}})"},
      {"number for a boolean", R"({"InfluxDB":{"Gzip":1}})", "InfluxDB.Gzip: expected a boolean, got a number",
       "{}"},
      {"text for a top-level boolean keeps it off", R"({"SelfMetrics":"true","Interval":60})",
       "SelfMetrics: expected a boolean, got a string", "{Interval=60}"},
      {"number for a token, not echoed", R"({"InfluxDB":{"Token":12345}})",
       "InfluxDB.Token: expected a string, got a number", "{}"},
      {"array for a text", R"({"Metrics":[{"ObjectType":[["VM"]]}]})",
       "Metrics[0].ObjectType[0]: expected a string, got an array", "{Metrics=[{ObjectType=[\"\"]}]}"},
      {"wrong-kind element keeps its position", R"({"Metrics":[{"ObjectType":["a",5,"b"]}]})",
       "Metrics[0].ObjectType[1]: expected a string, got a number", R"({Metrics=[{ObjectType=["a" "" "b"]}]})"},
      {"wrong-kind vCenter is an empty record", R"({"VCenters":[5,{"Hostname":"b"}]})",
       "VCenters[0]: expected an object, got a number", R"({VCenters=[{} {Hostname="b"}]})"},
      {"wrong-kind Mor element", R"({"VCenters":[{"MetricGroups":[{"Mor":["host-1"]}]}]})",
       "VCenters[0].MetricGroups[0].Mor[0]: expected an object, got a string", "{VCenters=[{MetricGroups=[{}]}]}"},
      {"wrong-kind Mor reference", R"({"VCenters":[{"MetricGroups":[{"Mor":[{"Type":1}]}]}]})",
       "VCenters[0].MetricGroups[0].Mor[0].Type: expected a string, got a number", "{VCenters=[{MetricGroups=[{}]}]}"},
      {"first fault wins, the rest is filled",
       R"({"Interval":"x","Domain":5,"VCenters":[{"Hostname":"a"}],"InfluxDB":{"Database":7,"Hostname":"h"}})",
       "Interval: expected a signed 64-bit integer, got a string",
       R"({VCenters=[{Hostname="a"}] InfluxDB={Hostname="h"}})"},
      {"fault inside a skipped unknown value is none", R"({"Other":{"Interval":"x"},"Interval":1})", "",
       "{Interval=1}"},
      {"top level array", "[1,2]", "top level: expected an object, got an array", "{}"},
      {"top level text", R"("x")", "top level: expected an object, got a string", "{}"},
      {"top level number", "42", "top level: expected an object, got a number", "{}"},
  };
  for (const Case& c : cases) Check(c);
}

// What a null element does depends on the list. A null vCenter or metric group is removed and
// noted; in the other lists tried here it stays as an empty element, without a note.
TEST(Decode, NullReferencedRecordsAreSkippedWithANote) {
  // The notes count positions in the document, not in the stored list: of three entries with nulls
  // at both ends one is stored, yet the notes say VCenters[0] and VCenters[2].
  const Case cases[] = {
      {"null vCenters",
       R"({"VCenters":[null,{"Hostname":"b"},null],"Interval":1})",
       "",
       R"({VCenters=[{Hostname="b"}] Interval=1})",
       {"Skipped null configuration entry VCenters[0]", "Skipped null configuration entry VCenters[2]"}},
      {"null metric group",
       R"({"VCenters":[{"MetricGroups":[null,{"ObjectType":"HostSystem"}]}]})",
       "",
       R"({VCenters=[{MetricGroups=[{ObjectType="HostSystem"}]}]})",
       {"Skipped null configuration entry VCenters[0].MetricGroups[0]"}},
      {"null value elements stay as empty elements",
       R"({"Metrics":[null,{"ObjectType":["a",null],"Definition":[null]}],
           "VCenters":[{"MetricGroups":[{"Metrics":[null],"Mor":[null]}]}]})",
       "",
       R"({VCenters=[{MetricGroups=[{Metrics=[{}]}]}] Metrics=[{} {ObjectType=["a" ""] Definition=[{}]}]})"},
  };
  for (const Case& c : cases) Check(c);
}

// Decoding ends with the closing brace of the first value. What follows is not even checked for
// syntax, so a broken second object or a stray byte \xff gives no fault.
TEST(Decode, OnlyTheFirstValueIsRead) {
  const Case cases[] = {
      {"two objects in a row", R"({"Interval":1}{"Interval":2})", "", "{Interval=1}"},
      {"text after the object", "{\"Interval\":1}\n garbage \xff", "", "{Interval=1}"},
      {"broken second object", R"({"Interval":1} {"Interval":)", "", "{Interval=1}"},
  };
  for (const Case& c : cases) Check(c);
}

// In contrast to a wrong kind, a syntax fault voids the whole document: fields that were read
// correctly before it must not remain in the record.
TEST(Decode, SyntaxFaultsStoreNothingAndSayWhere) {
  const Case cases[] = {
      {"empty file", "",
       "parse error at line 1, column 1: syntax error while parsing value - unexpected end of input; "
       "expected '[', '{', or a literal",
       "{}"},
      {"white space only", " \n\t\n ",
       "parse error at line 3, column 2: syntax error while parsing value - unexpected end of input; "
       "expected '[', '{', or a literal",
       "{}"},
      {"unfinished object", R"({"Interval":5)",
       "parse error at line 1, column 14: syntax error while parsing object - unexpected end of input; "
       "expected '}'",
       "{}"},
      {"bad literal after good fields", R"({"Interval":5,"Domain":tru})",
       "parse error at line 1, column 27: syntax error while parsing value - invalid literal", "{}"},
      {"trailing comma", "{\n  \"Interval\": 5,\n}",
       "parse error at line 3, column 1: syntax error while parsing object key - unexpected '}'; "
       "expected string literal",
       "{}"},
      {"missing comma", R"({"Interval":5 "Domain":"d"})",
       "parse error at line 1, column 22: syntax error while parsing object - unexpected string literal; "
       "expected '}'",
       "{}"},
      {"number without digits after the point", "{\"Interval\":\n1.}",
       "parse error at line 2, column 3: syntax error while parsing value - invalid number; "
       "expected digit after '.'",
       "{}"},
      {"ill-formed UTF-8 in a text", "{\"Domain\":\"\xff\"}",
       "parse error at line 1, column 12: syntax error while parsing value - invalid string: ill-formed UTF-8 "
       "byte",
       "{}"},
      {"ill-formed UTF-8 in a key", "{\"\xc3\":1}",
       "parse error at line 1, column 4: syntax error while parsing object key - invalid string: "
       "ill-formed UTF-8 byte; expected string literal",
       "{}"},
      {"lone surrogate escape", R"({"Domain":"\ud800"})",
       "parse error at line 1, column 18: syntax error while parsing value - invalid string: surrogate "
       "U+D800..U+DBFF must be followed by U+DC00..U+DFFF",
       "{}"},
      {"control character in a text", std::string("{\"Domain\":\"a\0\"}", 15),
       "parse error at line 1, column 13: syntax error while parsing value - invalid string: control character "
       "U+0000 (NUL) must be escaped to \\u0000",
       "{}"},
      {"comment", "// settings\n{}",
       "parse error at line 1, column 1: syntax error while parsing value - invalid literal", "{}"},
  };
  for (const Case& c : cases) Check(c);
}

TEST(Decode, DeeplyNestedUnknownValueIsSkipped) {
  // Deep enough that a decoder calling itself once for each level would risk running out of stack.
  const std::size_t depth = 100000;
  std::string document = "{\"Deep\":" + std::string(depth, '[') + std::string(depth, ']') + ",\"Interval\":3}";
  Configuration config;
  Status status = Decode(std::string_view(document), config);
  ASSERT_TRUE(status.ok()) << status.error().message();
  // Interval stands behind the nested value, so finding it shows that the skipping ended at the
  // right bracket.
  EXPECT_EQ(config.Interval, 3);
}

// Hands out a script of reads: each entry is the bytes of one read, or an error.
class ScriptedSource : public Source {
 public:
  // Either bytes or an error is given. A step with neither would read as zero bytes, which is also
  // how the end of the input looks.
  struct Step {
    std::string bytes;
    std::string error;  // non-empty: this read fails with this text
  };
  // Takes the steps by value, because Read uses them up; the caller's own list stays as it was.
  explicit ScriptedSource(std::vector<Step> steps) : steps_(std::move(steps)) {}

  Result<std::size_t> Read(char* buffer, std::size_t size) override {
    // Past the last step the source reports zero bytes, the end of the input, for as many calls as
    // come.
    if (next_ == steps_.size()) return std::size_t{0};
    Step& step = steps_[next_];
    if (!step.error.empty()) {
      // The failing step is used up as well, so it counts in reads_done and a further read would
      // go on to the next step.
      ++next_;
      return Error(ErrorKind::kConfig, step.error);
    }
    // A step larger than the buffer is handed out over several calls: the part that was copied is
    // erased, and the script moves on once the step is empty.
    std::size_t count = std::min(size, step.bytes.size());
    step.bytes.copy(buffer, count);
    step.bytes.erase(0, count);
    if (step.bytes.empty()) ++next_;
    return count;
  }

  // Counts the steps used up, not the calls of Read; a step that took several calls counts once.
  std::size_t reads_done() const { return next_; }

 private:
  std::vector<Step> steps_;
  std::size_t next_ = 0;
};

// Cuts may fall anywhere, so the result must not depend on how the input is split.
TEST(DecodeSource, PiecesDecodeLikeTheWhole) {
  const std::string document = R"({"VCenters":[{"Hostname":"a"}],"Interval":60.5,"Domain":".d\u00e9"})";
  std::vector<ScriptedSource::Step> bytewise;
  for (char c : document) bytewise.push_back({std::string(1, c), ""});
  ScriptedSource source(bytewise);
  Configuration config;
  Status status = Decode(source, config);
  ASSERT_FALSE(status.ok());
  EXPECT_EQ(status.error().message(),
            "Interval: expected a signed 64-bit integer, got 60.5, which has a fraction or exponent");
  // The same outcome as for a whole document: the refused Interval is missing, and the fields
  // before and after it are stored. The escape has become the two UTF-8 bytes C3 A9.
  EXPECT_EQ(Render(config), "{VCenters=[{Hostname=\"a\"}] Domain=\".d\xC3\xA9\"}");
}

TEST(DecodeSource, StopsReadingWhenTheFirstValueIsComplete) {
  // The second step is a trap: a decoder that reads on after the closing brace gets its error, and
  // the decoding would fail.
  ScriptedSource source({{R"({"Interval":5})", ""}, {"", "read past the value"}});
  Configuration config;
  Status status = Decode(source, config);
  ASSERT_TRUE(status.ok()) << status.error().message();
  EXPECT_EQ(config.Interval, 5);
  // The failing step was not touched, as it would have raised the count to 2.
  EXPECT_EQ(source.reads_done(), 1u);
}

// The text of a read error is passed on as it is, without a position or a field name around it.
TEST(DecodeSource, ReadErrorsAreReportedAndStoreNothing) {
  const struct {
    const char* name;
    std::vector<ScriptedSource::Step> steps;
  } cases[] = {
      {"first read fails", {{"", "invalid argument"}}},
      {"read fails inside the value", {{R"({"Interval":5,"Dom)", ""}, {"", "invalid argument"}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptedSource source(c.steps);
    Configuration config;
    Status status = Decode(source, config);
    ASSERT_FALSE(status.ok());
    EXPECT_EQ(status.error().message(), "invalid argument");
    // In the second case "Interval":5 was complete before the read failed. It must not be kept,
    // since nobody can tell what the rest of the document would have said.
    EXPECT_EQ(Render(config), "{}");
  }
}

// Guards the example file against changes in the decoder, and the decoder against changes in the
// file. Whoever edits the example has to edit the expected text with it.
TEST(DecodeExample, ShippedExampleDecodesWithoutFault) {
  // The path comes from a macro that the build defines. Binary mode hands the bytes to Decode as
  // they are on disk, without any conversion of line ends.
  std::ifstream file(VCHARVEST_EXAMPLE_CONFIGURATION, std::ios::binary);
  ASSERT_TRUE(file) << "examples/vcharvest.json is missing";
  std::stringstream bytes;
  bytes << file.rdbuf();
  Configuration config;
  std::vector<std::string> notes;
  Status status = Decode(std::string_view(bytes.str()), config, &notes);
  ASSERT_TRUE(status.ok()) << status.error().message();
  // A note would mean that the example holds a null entry that is skipped.
  EXPECT_TRUE(notes.empty());
  // Limits such as Timeout or BatchSize do not appear, so the example either omits them or gives
  // their defaults. Empty Instances are dropped too, which is why only the network counters show
  // one.
  EXPECT_EQ(
      Render(config),
      R"({VCenters=[{Hostname="vcenter01.example.com" Username="collector@vsphere.local" Password="change-me"} )"
      R"({Hostname="vcenter02.example.com:8443" Username="collector@vsphere.local" Password="change-me-too"}] )"
      R"(Metrics=[{ObjectType=["VirtualMachine"] Definition=[{Metric="cpu.usage.average"} )"
      R"({Metric="mem.usage.average"} {Metric="net.received.average" Instances="*"} )"
      R"({Metric="net.transmitted.average" Instances="*"}]} )"
      R"({ObjectType=["HostSystem"] Definition=[{Metric="cpu.usage.average"} {Metric="mem.usage.average"}]} )"
      R"({ObjectType=["VirtualMachine" "HostSystem"] Definition=[{Metric="disk.usage.average"}]} )"
      R"({ObjectType=["ClusterComputeResource"] Definition=[{Metric="cpu.usagemhz.average"} )"
      R"({Metric="mem.consumed.average"}]}] )"
      R"(Interval=60 Domain=".example.com" Properties=[{ObjectType=["VirtualMachine"] Paths=["runtime.powerState"]} )"
      R"({ObjectType=["Datastore"] Paths=["summary.capacity" "summary.freeSpace"]}] )"
      R"(InfluxDB={Hostname="http://influxdb.example.com:8086" Database="vcenter"}})");
}

}  // namespace
}  // namespace vcharvest::config
