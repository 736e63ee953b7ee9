// The configuration records. Field names are those of the JSON file; MetricGroups and Key are derived
// during the run (metric catalogue resolution) but may also be given in the file. A group in the file may
// also carry "Mor", managed object references that nothing reads: the decoder checks it and drops it.
#pragma once

#include <cstdint>
#include <string>
#include <vector>


namespace vcharvest::config {

struct MetricDef {
  std::string Metric;     // group.name.rollup, as the vCenter spells it
  std::string Instances;  // "" asks for the aggregate, "*" for every instance
  std::int32_t Key = 0;   // the vCenter's counter key; set by resolution
};

struct Metric {
  std::vector<std::string> ObjectType;
  std::vector<MetricDef> Definition;
};

struct MetricGroup {
  std::string ObjectType;
  std::vector<MetricDef> Metrics;
};

// Property paths written as fields for the objects of the named types.
struct PropertySet {
  std::vector<std::string> ObjectType;
  std::vector<std::string> Paths;  // as vSphere spells them, e.g. "summary.freeSpace"
};

struct VCenter {
  std::string Hostname;
  std::string Username;
  std::string Password;
  std::vector<MetricGroup> MetricGroups;
  // Later fields carry initializers, so that a record built from the fields above alone needs no more.
  std::string PasswordFile{};  // a file whose first line is the password, in place of Password
};

struct InfluxDB {
  std::string Hostname;  // a URL: http or https, host, optional port
  std::string Username;
  std::string Password;
  std::string Database;
  // Points per write request at most; InfluxDB recommends batches of 5,000.
  std::int64_t BatchSize = 5000;
  // Later fields carry initializers, so that a record built from the fields above alone needs no more.
  std::string PasswordFile{};  // a file whose first line is the password, in place of Password
  std::string Token{};         // sent as "Authorization: Token <token>" in place of Basic credentials
  std::string TokenFile{};     // a file whose first line is the token, in place of Token
  bool Gzip = false;           // write bodies gzip-compressed
};

struct Configuration {
  std::vector<VCenter> VCenters;
  std::vector<Metric> Metrics;
  std::int64_t Interval = 0;
  std::string Domain;
  config::InfluxDB InfluxDB;
  // Query specifications per QueryPerf call at most: a vCenter refuses or slows down on larger calls.
  std::int64_t QueryObjects = 256;
  // QueryPerf calls of one vCenter in flight at once (1 to 16).
  std::int64_t QueryConcurrency = 4;
  // vCenters handled at once.
  std::int64_t VCenterConcurrency = 4;
  // Seconds a request may take from sending to the last byte of its answer; 0 for no limit.
  std::int64_t Timeout = 300;
  // Writes one point of the pass's own figures per vCenter (measurement "vcharvest").
  bool SelfMetrics = false;
  // Tag sources beyond the usual tags ("datacenter", "attribute:owner", ...; config/tags.h); empty: none.
  std::vector<std::string> Tags{};
  // Seconds of samples asked of the types that the vCenter keeps at a historical interval only: their
  // samples are published late.
  std::int64_t HistoricalLookback = 3600;
  std::vector<PropertySet> Properties{};
  // Objects per page of an inventory retrieval at most (RetrievePropertiesEx maxObjects).
  std::int64_t InventoryPage = 1000;
  // A folder where each vCenter's session is kept from one pass to the next; empty: sessions are not kept.
  std::string SessionDirectory{};
};

}  // namespace vcharvest::config
