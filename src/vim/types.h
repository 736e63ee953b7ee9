// The few vim25 records the collector reads, as plain values decoded from the answers. A property the
// answer lacks stays empty (or zero, or absent where the record says so).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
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
