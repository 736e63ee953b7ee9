// The few vim25 records the collector reads, as plain values decoded from the answers. A property the
// answer lacks stays empty (or zero, or absent where the record says so).
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "base/moref.h"

namespace vcharvest::vim {

// The parts of ServiceContent.about that tell one vCenter and its software apart; empty when absent.
struct AboutInfo {
  std::string instanceUuid;
  std::string build;
};

struct ServiceContent {
  MoRef rootFolder;
  MoRef propertyCollector;
  MoRef viewManager;
  MoRef sessionManager;
  MoRef perfManager;
  AboutInfo about{};
  MoRef customFieldsManager{};  // empty when the vCenter has none
};

struct UserSession {
  std::string key;
  std::string userName;
};

struct PerfCounterInfo {
  std::int32_t key = 0;
  std::optional<std::string> groupInfoKey;  // absent when the counter carries no groupInfo
  std::optional<std::string> nameInfoKey;   // absent when the counter carries no nameInfo
  std::string rollupType;
};

// A historical interval of the performance manager (historicalInterval).
struct PerfInterval {
  std::int32_t key = 0;
  std::int32_t samplingPeriod = 0;  // seconds between samples
  std::string name;
  std::int32_t length = 0;  // seconds the samples are kept
  std::int32_t level = 0;   // 0 when the answer leaves it out
  bool enabled = false;
};

// What the performance manager's retrievals carry for the collector.
struct PerformanceManagerInfo {
  std::vector<PerfCounterInfo> perfCounter;
  std::vector<PerfInterval> historicalInterval;
};

// QueryPerfProviderSummary's answer: whether the entity has realtime statistics, and their period.
struct PerfProviderSummary {
  MoRef entity;
  bool currentSupported = false;
  bool summarySupported = false;
  std::int32_t refreshRate = -1;  // seconds; -1 (also when absent) without realtime statistics
};

// A property value that is no one scalar (an object, a list, a reference): what the vCenter sent, its
// xsi:type as written ("DatastoreSummary", "ArrayOfManagedObjectReference"), or "no xsi:type".
struct NotAScalar {
  std::string sent;
  bool operator==(const NotAScalar&) const = default;
};

// A property value as the field it becomes: XML Schema integers as integers, booleans, doubles and floats
// as doubles, texts and enumerations as texts (at most kLongestPropertyText bytes, cut at a character).
using PropertyValue = std::variant<std::int64_t, bool, double, std::string, NotAScalar>;

// InfluxDB's limit on a string field.
inline constexpr std::size_t kLongestPropertyText = 65535;

// A chosen path's value. A path the vCenter reported in missingSet, or left out as unset, has none.
struct ObjectProperty {
  std::string path;
  PropertyValue value;
};

// The configuration part of a VirtualMachineSummary, in the order the datastore rule reads it.
struct VirtualMachineConfigSummary {
  std::string name;
  bool template_ = false;
  std::string vmPathName;
  std::int32_t memorySizeMB = 0;
  std::int32_t cpuReservation = 0;
  std::int32_t memoryReservation = 0;
  std::int32_t numCpu = 0;
  std::int32_t numEthernetCards = 0;
  std::int32_t numVirtualDisks = 0;
  std::string uuid;
  std::string instanceUuid;
  std::string guestId;
  std::string guestFullName;
  std::string annotation;
};

struct VirtualMachineSummary {
  VirtualMachineConfigSummary config;
  std::optional<MoRef> runtimeHost;  // summary.runtime.host
};

struct HostListSummary {
  std::string configName;                     // summary.config.name
  std::optional<std::int16_t> numCpuThreads;  // summary.hardware.numCpuThreads; absent without hardware
  std::optional<std::int16_t> numCpuCores;    // summary.hardware.numCpuCores
};

struct ClusterDasVmConfig {
  MoRef key;
};

struct ClusterConfiguration {
  std::vector<ClusterDasVmConfig> dasVmConfig;
};

struct ObjectName {
  MoRef obj;
  std::string name;  // empty when the answer lacks it
};

// A custom attribute's definition (CustomFieldsManager.field).
struct CustomFieldDef {
  std::int32_t key = 0;
  std::string name;
  std::string managedObjectType;  // the type it applies to; empty for every type
};

// An object's value of a custom attribute (a CustomFieldStringValue of its customValue).
struct CustomFieldValue {
  std::int32_t key = 0;
  std::string value;
};

}  // namespace vcharvest::vim
