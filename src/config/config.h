// The configuration records. Field names are those of the JSON file; MetricGroups and Key are derived
// during the run (metric catalogue resolution) but may also be given in the file.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "base/moref.h"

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
  std::vector<MoRef> Mor;  // carried, never filled or read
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
};

}  // namespace vcharvest::config
