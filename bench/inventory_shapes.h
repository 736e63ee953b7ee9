// A vCenter inventory of chosen size and the answers it gives one collection pass, generated from a seed
// in the vCenter's wire form: the QueryPerf answer, the summary, name, resource-pool and cluster
// retrievals, and the collector's view of the same inventory (configured counters, tag maps).
//
// Shapes: virtual machines ask for cpu.usage.average, cpu.ready.summation, mem.usage.average (aggregate)
// and net.received, net.transmitted, disk.read, disk.write (two instances each plus the aggregate) and
// datastore.read (the aggregate and the machine's datastore), averages; hosts for cpu.usage.average,
// mem.usage.average and net.usage.average (four instances plus the aggregate). A 60 s window: 3 samples,
// some of them -1. Clusters of ten hosts; each cluster's machines sit in its root pool and two child pools.
#pragma once

#include <cstdint>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "base/moref.h"
#include "collect/internal/perf_query.h"
#include "config/config.h"
#include "vcenter/inventory.h"

namespace vcharvest::bench {

// Default seed of the answers with random content. The standard fixes the sequence of
// std::mt19937_64, so a seed gives the same draws on each platform.
inline constexpr std::uint64_t kSeed = 20261220;
// Used both for the sampleInfo entries of an entity and for the values of each series, so the two
// lists have equal length.
inline constexpr int kSamples = 3;
// MakeInventory uses this both to derive the number of clusters and to place a machine on a host;
// the two uses must agree.
inline constexpr int kHostsPerCluster = 10;
// Appended to each machine and host name, and passed to the assembler by the render benchmark.
inline constexpr char kDomain[] = ".corp.lan";
inline constexpr char kVcHostname[] = "vc01.corp.lan";

// Declares the prefixes xsi and xsd that the generated elements use in their type attributes;
// without them the answers would not be well-formed to a namespace-aware parser.
inline constexpr char kEnvelopeStart[] =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
    "<soapenv:Envelope xmlns:soapenc=\"http://schemas.xmlsoap.org/soap/encoding/\" "
    "xmlns:soapenv=\"http://schemas.xmlsoap.org/soap/envelope/\" xmlns:xsd=\"http://www.w3.org/2001/XMLSchema\" "
    "xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\">\n<soapenv:Body>";
// Closes the elements kEnvelopeStart leaves open, in reverse order, so the two must change
// together.
inline constexpr char kEnvelopeEnd[] = "</soapenv:Body>\n</soapenv:Envelope>";

// One table row drives both sides: QueryPerfAnswer writes series under `key`, and MetricGroups
// configures the same key and name for the collector.
struct Counter {
  std::int32_t key;
  const char* name;
  // When set, the answer has series per instance besides the aggregate, and the configured
  // instance is "*" instead of empty.
  bool per_instance;
};

// Keys as a vCenter numbers them.
inline const std::vector<Counter> kVmCounters = {
    {2, "cpu.usage.average", false},     {12, "cpu.ready.summation", false},     {24, "mem.usage.average", false},
    {146, "net.received.average", true}, {147, "net.transmitted.average", true}, {130, "disk.read.average", true},
    {131, "disk.write.average", true},   {181, "datastore.read.average", true},
};
// Keys 2 and 24 appear in both tables with the same names, so a map from key to name built from
// both has no conflict.
inline const std::vector<Counter> kHostCounters = {
    {2, "cpu.usage.average", false}, {24, "mem.usage.average", false}, {143, "net.usage.average", true}};

// Hosts for an inventory of `vms` machines, as the whole-pass benchmark sizes them.
inline int HostsFor(int vms) { return vms >= 10000 ? 500 : vms >= 5000 ? 250 : vms >= 1000 ? 20 : 2; }

// Parallel vectors tied by index: machine v is described by the entries at v of vm_refs, vm_names,
// vm_host and vm_datastore, host h by those of host_refs and host_names, and pool p by pool_vms
// and pool_names. An element added to one needs its partner in the others.
struct Inventory {
  int vms = 0;
  int hosts = 0;
  std::vector<MoRef> vm_refs;
  std::vector<MoRef> host_refs;
  std::vector<std::string> vm_names;       // with the domain
  std::vector<std::string> host_names;     // with the domain
  std::vector<int> vm_host;                // index into host_refs
  std::vector<int> vm_datastore;           // index into datastores
  std::vector<std::string> datastores;     // display names
  std::vector<std::string> datastore_ids;  // the datastore counter's instance
  int clusters = 0;
  std::vector<std::string> cluster_names;
  std::vector<std::vector<int>> pool_vms;  // per pool (cluster c: 3c root, 3c+1, 3c+2): machine indexes
  std::vector<std::string> pool_names;
};

// Fills with zeros on the left and never cuts: Pad(7, 3) is "007" and Pad(12345, 3) is "12345".
// The lengths are compared before subtracting, because the unsigned difference would wrap for a
// longer number.
inline std::string Pad(int number, int width) {
  std::string text = std::to_string(number);
  return std::string(text.size() < static_cast<std::size_t>(width) ? width - text.size() : 0, '0') + text;
}

// Uses no random numbers; everything follows from the machine count. Hosts, datastores, clusters
// and pools come first, because the last loop places machines into them by computed index.
inline Inventory MakeInventory(int vms) {
  Inventory inv;
  inv.vms = vms;
  inv.hosts = HostsFor(vms);
  // Rounds up, so a partly filled cluster still counts: 500 hosts give 50 clusters, and 2 hosts
  // give (2 + 9) / 10 = 1.
  inv.clusters = (inv.hosts + kHostsPerCluster - 1) / kHostsPerCluster;
  for (int h = 0; h < inv.hosts; ++h) {
    inv.host_refs.push_back(MoRef{"HostSystem", "host-" + std::to_string(1001 + h)});
    inv.host_names.push_back("esx-" + Pad(h, 3) + kDomain);
  }
  // Eight datastores for each started group of 25 clusters: 50 clusters give (50 + 24) / 25 = 2
  // groups and 16 datastores, 2 clusters give 8.
  for (int d = 0; d < 8 * ((inv.clusters + 24) / 25); ++d) {
    // The first number is the group and the second the place in it, so datastore 9 is "ds-01-01
    // san". The space in the name reaches the tags, where the line protocol has to escape it.
    inv.datastores.push_back("ds-" + Pad(d / 8, 2) + "-" + Pad(d % 8, 2) + " san");
    inv.datastore_ids.push_back("5f1b2c3d-a1b2c3d4-e5f6-0050569a" + Pad(d, 4));
  }
  for (int c = 0; c < inv.clusters; ++c) {
    inv.cluster_names.push_back("cl-" + Pad(c, 3));
    // The order fixes the pool indexes: 3c is the root, 3c + 1 gold, 3c + 2 silver. The placement
    // of machines below, CollectorInventory and ClusterAnswer all count on three pools per
    // cluster.
    for (const char* suffix : {"Resources", "-gold", "-silver"}) {
      // A suffix with a dash is joined to the cluster's name, as in "cl-004-gold". The root pools
      // are all called "Resources", so a pool name alone does not identify a pool.
      inv.pool_names.push_back(suffix[0] == '-' ? inv.cluster_names.back() + suffix : suffix);
      inv.pool_vms.emplace_back();
    }
  }
  for (int v = 0; v < vms; ++v) {
    inv.vm_refs.push_back(MoRef{"VirtualMachine", "vm-" + std::to_string(2001 + v)});
    inv.vm_names.push_back("app-" + Pad(v, 5) + kDomain);
    // Machines go round the clusters in turn, so cluster sizes differ by at most one.
    const int cluster = v % inv.clusters;
    // v / clusters is the number of machines the cluster already has, which then go round its
    // hosts. Among 50 clusters, machine 1234 is in cluster 34 behind 24 others, so it gets host 34
    // * 10 + 4 = 344.
    inv.vm_host.push_back(cluster * kHostsPerCluster + (v / inv.clusters) % kHostsPerCluster);
    // A machine uses only the eight datastores of its cluster's group: for machine 1234 in cluster
    // 34 that is 1 * 8 + 1234 % 8 = 10.
    inv.vm_datastore.push_back((cluster / 25) * 8 + v % 8);
    // Of ten consecutive machines one goes to a gold pool, one to a silver pool and eight to root
    // pools. Machine 1234 ends in 4, so it lands in pool 3 * 34 + 0 = 102.
    const int pool = v % 10 == 0 ? 1 : v % 10 == 1 ? 2 : 0;
    // The only place that fills the pools, once per machine, so no machine is in two pools.
    // CollectorInventory and ClusterAnswer rely on that to list each machine once.
    inv.pool_vms[3 * cluster + pool].push_back(v);
  }
  return inv;
}

// Both arguments are inserted as they are, without escaping, so `returnvals` must already be
// well-formed XML. The default namespace set on the response element applies to all unprefixed
// elements within it.
inline std::string Envelope(const std::string& response, const std::string& returnvals) {
  return std::string(kEnvelopeStart) + "<" + response + " xmlns=\"urn:vim25\">" + returnvals + "</" + response + ">" +
         kEnvelopeEnd;
}

// A reference takes the same form wherever it occurs, with the type as an attribute and the id as
// text; only the element name differs, such as "obj", "entity" or "host".
inline std::string Ref(const char* element, const MoRef& ref) {
  return std::string("<") + element + " type=\"" + ref.type + "\">" + ref.value + "</" + element + ">";
}

// ---------------------------------------------------------------------------------------------- QueryPerf

class Samples {
 public:
  // One object serves a whole answer. Each value depends on how many were drawn before it, so
  // adding a series changes the values of all that follow.
  explicit Samples(std::uint64_t seed) : random_(seed) {}
  // Mostly small values, some large ones (bytes per second), about one in thirty -1.
  std::int64_t Next() {
    // One draw decides everything, using different bits for the magnitude and for the value. For r
    // = 809042176, r % 30 is 16, (r >> 8) % 4 is 1 and r >> 16 is 12345, so the sample is 12345 %
    // 10000 = 2345.
    const std::uint64_t r = random_();
    if (r % 30 == 0) return -1;
    const int magnitude = static_cast<int>((r >> 8) % 4);
    // Exclusive upper bounds, each chosen for about a quarter of the draws, so the decimal lengths
    // in the answer vary from one to eight digits.
    const std::uint64_t bounds[] = {100, 10000, 1000000, 100000000};
    return static_cast<std::int64_t>((r >> 16) % bounds[magnitude]);
  }

 private:
  std::mt19937_64 random_;
};

// An empty `instance` makes the aggregate series. Each call takes kSamples values from `samples`,
// so the order of calls decides which series gets which values.
inline void AppendSeries(std::string& out, std::int32_t key, const std::string& instance, Samples& samples) {
  out += "<value xsi:type=\"PerfMetricIntSeries\"><id><counterId>";
  out += std::to_string(key);
  out += "</counterId><instance>";
  out += instance;
  out += "</instance></id>";
  // The samples sit in elements with the same name as the series around them, so a decoder has to
  // tell them apart by depth.
  for (int s = 0; s < kSamples; ++s) {
    out += "<value>";
    out += std::to_string(samples.Next());
    out += "</value>";
  }
  out += "</value>";
}

// Leaves the returnval element open; the caller appends the series and then closes it.
inline void AppendEntityStart(std::string& out, const MoRef& ref) {
  out += "<returnval xsi:type=\"PerfEntityMetric\">" + Ref("entity", ref);
  for (int s = 0; s < kSamples; ++s) {
    // Samples are 20 seconds apart, three to a minute: 20:30:00, 20:30:20 and 20:30:40. With a
    // larger kSamples the fourth would fall on 20:31:00.
    out += "<sampleInfo><timestamp>2026-12-20T20:" + Pad(30 + s / 3, 2) + ":" + Pad(20 * (s % 3), 2) +
           "Z</timestamp><interval>20</interval></sampleInfo>";
  }
}

// Writes all machines and then all hosts, in index order. A machine has 17 series: three counters
// with the aggregate alone, four with the aggregate and two instances, and datastore.read with the
// aggregate and one instance.
inline std::string QueryPerfAnswer(const Inventory& inv, std::uint64_t seed = kSeed) {
  Samples samples(seed);
  const std::string nics[] = {"4000", "4001"};
  const std::string disks[] = {"naa.600a098038303053453f463045727a61", "naa.600a098038303053453f463045727a62"};
  const std::string vmnics[] = {"vmnic0", "vmnic1", "vmnic2", "vmnic3"};
  std::string body;
  // An estimate of bytes per machine and per host; it affects only how often the string has to
  // grow, not its content.
  body.reserve(static_cast<std::size_t>(inv.vms) * 3400 + static_cast<std::size_t>(inv.hosts) * 1600);
  for (int v = 0; v < inv.vms; ++v) {
    AppendEntityStart(body, inv.vm_refs[v]);
    for (const Counter& counter : kVmCounters) {
      // The aggregate comes first for each counter, including those that also report instances.
      AppendSeries(body, counter.key, "", samples);
      if (!counter.per_instance) continue;
      // The part before the first dot: "net.received.average" gives "net". It selects the kind of
      // instance names below.
      const std::string group = std::string(counter.name).substr(0, std::string(counter.name).find('.'));
      if (group == "datastore") {
        // A machine reports only the datastore it lies on, by the datastore's id and not its
        // display name.
        AppendSeries(body, counter.key, inv.datastore_ids[inv.vm_datastore[v]], samples);
      } else {
        // Both arrays must have the same length. The conditional then yields an array to loop
        // over; with different lengths both would decay to pointers and the loop would not
        // compile.
        for (const std::string& instance : group == "net" ? nics : disks)
          AppendSeries(body, counter.key, instance, samples);
      }
    }
    body += "</returnval>";
  }
  for (int h = 0; h < inv.hosts; ++h) {
    AppendEntityStart(body, inv.host_refs[h]);
    // Two aggregates alone, and net.usage with its aggregate and four adapters, make 7 series per
    // host.
    for (const Counter& counter : kHostCounters) {
      AppendSeries(body, counter.key, "", samples);
      if (counter.per_instance) {
        for (const std::string& instance : vmnics) AppendSeries(body, counter.key, instance, samples);
      }
    }
    body += "</returnval>";
  }
  return Envelope("QueryPerfResponse", body);
}

// Series and samples of that answer.
inline std::int64_t SeriesCount(const Inventory& inv) { return 17LL * inv.vms + 7LL * inv.hosts; }
// For 10,000 machines and 500 hosts this gives 50,000 + 2,500 = 52,500. The factors here and in
// SeriesCount are written out by hand, so a change to the counter tables or instance lists must be
// carried over to them.
inline std::int64_t PointCount(const Inventory& inv) { return 5LL * inv.vms + 5LL * inv.hosts; }

// ---------------------------------------------------------------------------------------------- the collector's side

inline std::vector<config::MetricGroup> MetricGroups() {
  // Index 0 is the machines' group and index 1 the hosts'.
  std::vector<config::MetricGroup> groups(2);
  groups[0].ObjectType = "VirtualMachine";
  for (const Counter& counter : kVmCounters) {
    // The counter's key is given along with its name, so the configuration names the same ids that
    // QueryPerfAnswer writes.
    groups[0].Metrics.push_back(config::MetricDef{counter.name, counter.per_instance ? "*" : "", counter.key});
  }
  groups[1].ObjectType = "HostSystem";
  for (const Counter& counter : kHostCounters) {
    groups[1].Metrics.push_back(config::MetricDef{counter.name, counter.per_instance ? "*" : "", counter.key});
  }
  return groups;
}

// Per-object records as the summaries and names give them.
inline vcenter::Inventory CollectorInventory(const Inventory& inv) {
  // Hosts are listed first, then the machines pool by pool, so `mors` does not follow the order of
  // entities in the QueryPerf answer.
  vcenter::Inventory out;
  for (int h = 0; h < inv.hosts; ++h) {
    out.mors.push_back(inv.host_refs[h]);
    // The count equals the numCpuThreads HostSummary writes for the same host: 2 * 16 = 32, or 48
    // for each third host. Both expressions test h % 3 and must stay alike.
    out.objects[inv.host_refs[h]] = {.name = inv.host_names[h],
                                     .tags = {{"name", inv.host_names[h]}},
                                     .fields = {{"cpu_corecount_total", h % 3 ? 32 : 48}}};
  }
  // Going through the pools gives a machine's pool and cluster together, since neither is stored
  // per machine. Pool 102 belongs to cluster 102 / 3 = 34. A pool without machines adds nothing.
  for (std::size_t p = 0; p < inv.pool_vms.size(); ++p) {
    for (int v : inv.pool_vms[p]) {
      const MoRef& ref = inv.vm_refs[v];
      out.mors.push_back(ref);
      out.objects[ref] = {.name = inv.vm_names[v],
                          .tags = {{"datastore", inv.datastores[inv.vm_datastore[v]]},
                                   {"esx", inv.host_names[inv.vm_host[v]]},
                                   {"cluster", inv.cluster_names[p / 3]},
                                   {"respool", inv.pool_names[p]}},
                          .fields = {}};
    }
  }
  return out;
}

// ---------------------------------------------------------------------------------------------- retrievals

inline std::string VmSummary(const Inventory& inv, int v, std::mt19937_64& random) {
  // The text is built from the same inventory entries that CollectorInventory reads, so host,
  // datastore and name agree between the answer and the collector's view.
  const MoRef& ref = inv.vm_refs[v];
  // The groups have 8, 4, 4, 4 and 12 characters. The last six are the machine's index, which
  // keeps the ids distinct below a million machines whatever is drawn for the rest.
  const std::string uuid = "4201" + Pad(static_cast<int>(random() % 10000), 4) + "-1c2d-3e4f-5a6b-" +
                           Pad(static_cast<int>(random() % 1000000), 6) + Pad(v, 6);
  const std::string& name = inv.vm_names[v];
  std::string s;
  s += "<returnval>" + Ref("obj", ref) + "<propSet><name>summary</name><val xsi:type=\"VirtualMachineSummary\">";
  s += Ref("vm", ref);
  s += "<runtime>" + Ref("host", inv.host_refs[inv.vm_host[v]]) +
       "<connectionState>connected</connectionState><powerState>poweredOn</powerState>"
       "<maxCpuUsage>4788</maxCpuUsage>"
       "<maxMemoryUsage>8192</maxMemoryUsage></runtime>";
  // The index is spread over the last three bytes of the address: machine 1234 is 4 * 256 + 210,
  // so it gets 10.0.4.210.
  s += "<guest><toolsStatus>toolsOk</toolsStatus><hostName>" + name + "</hostName><ipAddress>10." +
       std::to_string(v / 65536 % 256) + "." + std::to_string(v / 256 % 256) + "." + std::to_string(v % 256) +
       "</ipAddress></guest>";
  // The datastore's display name stands in brackets before the path, as in "[ds-00-02 san]
  // app-00002.corp.lan/app-00002.corp.lan.vmx". The instanceUuid is the uuid with its first four
  // characters replaced.
  s += "<config><name>" + name + "</name><template>false</template><vmPathName>[" +
       inv.datastores[inv.vm_datastore[v]] + "] " + name + "/" + name +
       ".vmx</vmPathName><memorySizeMB>8192"
       "</memorySizeMB><cpuReservation>0</cpuReservation><memoryReservation>0</memoryReservation><numCpu>2</numCpu>"
       "<numEthernetCards>2</numEthernetCards><numVirtualDisks>2</numVirtualDisks><uuid>" +
       uuid + "</uuid><instanceUuid>5001" + uuid.substr(4) +
       "</instanceUuid><guestId>rhel8_64Guest</guestId>"
       "<guestFullName>Red Hat Enterprise Linux 8 (64-bit)</guestFullName><annotation>owner: team " +
       std::to_string(v % 9) + "</annotation></config>";
  // The load figures are drawn anew for each machine, so their length in digits varies as well as
  // their value.
  s += "<quickStats><overallCpuUsage>" + std::to_string(random() % 4000) + "</overallCpuUsage><guestMemoryUsage>" +
       std::to_string(random() % 8192) +
       "</guestMemoryUsage><hostMemoryUsage>8241</hostMemoryUsage>"
       "<uptimeSeconds>" +
       std::to_string(random() % 5000000) + "</uptimeSeconds></quickStats>";
  s += "<overallStatus>green</overallStatus></val></propSet></returnval>";
  return s;
}

inline std::string VmSummaryAnswer(const Inventory& inv, std::uint64_t seed = kSeed) {
  // One engine is handed by reference through all machines; seeding it for each of them would
  // repeat the same draws.
  std::mt19937_64 random(seed);
  std::string body;
  for (int v = 0; v < inv.vms; ++v) body += VmSummary(inv, v, random);
  return Envelope("RetrievePropertiesResponse", body);
}

// The paths the tag sources add to a machine's retrieval, as a vCenter writes them: its folder ("parent")
// and two custom attribute values ("customValue"), one with a comma and a space.
inline std::string VmLabels(const Inventory& inv, int v) {
  std::string s;
  s += "<returnval>" + Ref("obj", inv.vm_refs[v]);
  // Forty folders in turn, from group-v100 to group-v139, so many machines share a parent.
  s += "<propSet><name>parent</name><val xsi:type=\"ManagedObjectReference\" type=\"Folder\">group-v" +
       std::to_string(100 + v % 40) + "</val></propSet>";
  // Owner and team repeat after 97 and 13 machines. As these have no common factor, a pair of
  // values comes back only after 97 * 13 = 1261 machines.
  s += "<propSet><name>customValue</name><val xsi:type=\"ArrayOfCustomFieldValue\">"
       "<CustomFieldValue xsi:type=\"CustomFieldStringValue\"><key>101</key><value>owner " +
       std::to_string(v % 97) +
       "</value></CustomFieldValue>"
       "<CustomFieldValue xsi:type=\"CustomFieldStringValue\"><key>102</key><value>team " +
       std::to_string(v % 13) + ", eu</value></CustomFieldValue></val></propSet></returnval>";
  return s;
}

// Takes no seed, because the labels depend on the machine index alone.
inline std::string VmLabelAnswer(const Inventory& inv) {
  std::string body;
  for (int v = 0; v < inv.vms; ++v) body += VmLabels(inv, v);
  return Envelope("RetrievePropertiesResponse", body);
}

// A host summary carries the hardware's sensor readings, which make most of its size.
inline std::string HostSummary(const Inventory& inv, int h, std::mt19937_64& random) {
  const MoRef& ref = inv.host_refs[h];
  // Each third host, starting with host 0, has 24 cores and the others 16; the thread count below
  // is twice that.
  const int cores = h % 3 ? 16 : 24;
  std::string s;
  s += "<returnval>" + Ref("obj", ref) + "<propSet><name>summary</name><val xsi:type=\"HostListSummary\">";
  s += Ref("host", ref);
  // The host index, padded to 12 digits, is the last group of the uuid, which makes it distinct
  // per host.
  s += "<hardware><vendor>Dell Inc.</vendor><model>PowerEdge R750</model><uuid>4c4c4544-0042-3510-8056-" + Pad(h, 12) +
       "</uuid><otherIdentifyingInfo><identifierValue>CN7016" + Pad(h, 6) +
       "</identifierValue>"
       "<identifierType><label>Service tag</label><summary>Service tag of the system</summary><key>ServiceTag</key>"
       "</identifierType></otherIdentifyingInfo><memorySize>824633720832</memorySize><cpuModel>Intel(R) Xeon(R) "
       "Gold 6338 CPU @ 2.00GHz</cpuModel><cpuMhz>1995</cpuMhz><numCpuPkgs>2</numCpuPkgs><numCpuCores>" +
       std::to_string(cores) + "</numCpuCores><numCpuThreads>" + std::to_string(2 * cores) +
       "</numCpuThreads><numNics>4</numNics><numHBAs>6</numHBAs></hardware>";
  s += "<runtime><connectionState>connected</connectionState><powerState>poweredOn</powerState>"
       "<standbyMode>none</standbyMode><inMaintenanceMode>false</inMaintenanceMode><inQuarantineMode>false"
       "</inQuarantineMode><bootTime>2026-09-14T03:11:52.201Z</bootTime><healthSystemRuntime><systemHealthInfo>";
  // Each of the 92 sensors takes one draw, ahead of the two for the quick stats. Changing their
  // number therefore changes both the size of the answer and the later random figures.
  for (int sensor = 0; sensor < 92; ++sensor) {
    // Readings lie between 2000 and 7999, and a unitModifier of -2 scales them by a hundredth:
    // 4512 means 45.12 degrees.
    s += "<numericSensorInfo><name>System Board " + std::to_string(sensor) + " Temp " + Pad(sensor, 3) +
         " --- Normal</name><healthState><label>Green</label><summary>Sensor is operating under normal conditions"
         "</summary><key>green</key></healthState><currentReading>" +
         std::to_string(2000 + random() % 6000) +
         "</currentReading><unitModifier>-2</unitModifier><baseUnits>Degrees C</baseUnits><sensorType>temperature"
         "</sensorType><id>0." +
         std::to_string(sensor) +
         ".1</id><timeStamp>2026-12-20T20:29:41Z</timeStamp>"
         "</numericSensorInfo>";
  }
  s += "</systemHealthInfo></healthSystemRuntime><dasHostState><state>connectedToMaster</state>"
       "<stateReporter type=\"HostSystem\">host-1001</stateReporter></dasHostState></runtime>";
  // h % 100 keeps this part of the thumbprint at two digits, so its length is the same for all
  // hosts.
  s += "<config><name>" + inv.host_names[h] + "</name><port>443</port><sslThumbprint>" +
       "9A:3F:0C:11:5E:7D:21:88:B4:6A:0F:93:2C:D1:7E:45:AB:" + Pad(h % 100, 2) +
       ":00:C3</sslThumbprint><product><name>VMware ESXi</name><fullName>VMware ESXi 7.0.3 build-21930508"
       "</fullName><vendor>VMware, Inc.</vendor><version>7.0.3</version><build>21930508</build><localeVersion>INTL"
       "</localeVersion><localeBuild>000</localeBuild><osType>vmnix-x86</osType><productLineId>embeddedEsx"
       "</productLineId><apiType>HostAgent</apiType><apiVersion>7.0.3.0</apiVersion><licenseProductName>VMware ESX "
       "Server</licenseProductName><licenseProductVersion>7.0</licenseProductVersion></product>"
       "<vmotionEnabled>true</vmotionEnabled><faultToleranceEnabled>false</faultToleranceEnabled></config>";
  // Drawn after the sensors, from 0 to 59999 for the processor and from 0 to 699999 for memory.
  s += "<quickStats><overallCpuUsage>" + std::to_string(random() % 60000) +
       "</overallCpuUsage>"
       "<overallMemoryUsage>" +
       std::to_string(random() % 700000) +
       "</overallMemoryUsage><distributedCpuFairness>"
       "312</distributedCpuFairness><distributedMemoryFairness>127</distributedMemoryFairness><availablePMemCapacity>"
       "0</availablePMemCapacity><uptime>8270211</uptime></quickStats>";
  s += "<overallStatus>green</overallStatus><rebootRequired>false</rebootRequired><managementServerIp>10.0.0.5"
       "</managementServerIp><maxEVCModeKey>intel-icelake</maxEVCModeKey><currentEVCModeKey>intel-cascadelake"
       "</currentEVCModeKey></val></propSet></returnval>";
  return s;
}

inline std::string HostSummaryAnswer(const Inventory& inv, std::uint64_t seed = kSeed) {
  // As with the machines, the hosts share one engine, so a host's figures depend on those
  // generated before it.
  std::mt19937_64 random(seed);
  std::string body;
  for (int h = 0; h < inv.hosts; ++h) body += HostSummary(inv, h, random);
  return Envelope("RetrievePropertiesResponse", body);
}

// "name" of every virtual machine and host.
inline std::string NamesAnswer(const Inventory& inv) {
  std::string body;
  // Appends one record to `body`, captured by reference, so machines and hosts get the same form.
  auto add = [&body](const MoRef& ref, const std::string& name) {
    body += "<returnval>" + Ref("obj", ref) + "<propSet><name>name</name><val xsi:type=\"xsd:string\">" + name +
            "</val></propSet></returnval>";
  };
  // Machines first, then hosts, one record each; the names benchmark expects exactly the sum of
  // the two counts.
  for (int v = 0; v < inv.vms; ++v) add(inv.vm_refs[v], inv.vm_names[v]);
  for (int h = 0; h < inv.hosts; ++h) add(inv.host_refs[h], inv.host_names[h]);
  return Envelope("RetrievePropertiesResponse", body);
}

// The inner "shares" element holds the number and the outer one wraps it with its level, so the
// repeated name is intended nesting. A limit of -1 means unlimited.
inline std::string Allocation(const char* element, std::int64_t shares) {
  return std::string("<") + element +
         "><reservation>0</reservation><expandableReservation>true"
         "</expandableReservation><limit>-1</limit><shares><shares>" +
         std::to_string(shares) + "</shares><level>normal</level></shares><overheadLimit>-1</overheadLimit></" +
         element + ">";
}

// "name", "config" and "vm" of every resource pool.
inline std::string ResourcePoolAnswer(const Inventory& inv) {
  std::string body;
  // A pool without machines still gets a record, with an empty list under "vm", so the number of
  // records is the number of pools.
  for (std::size_t p = 0; p < inv.pool_vms.size(); ++p) {
    const MoRef ref{"ResourcePool", "resgroup-" + std::to_string(101 + p)};
    body += "<returnval>" + Ref("obj", ref);
    // The configuration names the pool itself as its entity, so the same reference occurs twice in
    // a record.
    body += "<propSet><name>config</name><val xsi:type=\"ResourceConfigSpec\">" + Ref("entity", ref) +
            "<changeVersion>" + std::to_string(17 + p) +
            "</changeVersion><lastModified>2026-10-01T09:12:44.317Z"
            "</lastModified>" +
            Allocation("cpuAllocation", 4000) + Allocation("memoryAllocation", 163840) + "</val></propSet>";
    body += "<propSet><name>name</name><val xsi:type=\"xsd:string\">" + inv.pool_names[p] + "</val></propSet>";
    body += "<propSet><name>vm</name><val xsi:type=\"ArrayOfManagedObjectReference\">";
    // The element name is the type's name, as for the items of an array, while the type attribute
    // still says VirtualMachine.
    for (int v : inv.pool_vms[p]) body += Ref("ManagedObjectReference", inv.vm_refs[v]);
    body += "</val></propSet></returnval>";
  }
  return Envelope("RetrievePropertiesResponse", body);
}

// "name" and "configuration" of every cluster, with a DAS entry per machine.
inline std::string ClusterAnswer(const Inventory& inv) {
  std::string body;
  for (int c = 0; c < inv.clusters; ++c) {
    // Cluster ids start at domain-c1001, in the order of cluster_names.
    const MoRef ref{"ClusterComputeResource", "domain-c" + std::to_string(1001 + c)};
    body += "<returnval>" + Ref("obj", ref);
    body +=
        "<propSet><name>configuration</name><val xsi:type=\"ClusterConfigInfo\"><dasConfig><enabled>true"
        "</enabled><vmMonitoring>vmMonitoringDisabled</vmMonitoring><hostMonitoring>enabled</hostMonitoring>"
        "<failoverLevel>1</failoverLevel><admissionControlEnabled>true</admissionControlEnabled>"
        "</dasConfig>";
    // The cluster's three pools: cluster 34 reads pools 102 to 104. Together they hold each of its
    // machines once, so each gets one dasVmConfig entry. The index is widened before comparing
    // with the unsigned p.
    for (std::size_t p = 3 * static_cast<std::size_t>(c); p < 3 * static_cast<std::size_t>(c) + 3; ++p) {
      for (int v : inv.pool_vms[p]) {
        body += "<dasVmConfig>" + Ref("key", inv.vm_refs[v]) +
                "<restartPriority>medium</restartPriority>"
                "<powerOffOnIsolation>false</powerOffOnIsolation><dasSettings><restartPriority>medium"
                "</restartPriority><isolationResponse>none</isolationResponse></dasSettings></dasVmConfig>";
      }
    }
    // Closes the configuration value opened before the machine entries.
    body +=
        "<drsConfig><enabled>true</enabled><enableVmBehaviorOverrides>true</enableVmBehaviorOverrides>"
        "<defaultVmBehavior>fullyAutomated</defaultVmBehavior><vmotionRate>3</vmotionRate></drsConfig>"
        "</val></propSet>";
    // The name follows the large configuration, so a decoder has to get through all the machine
    // entries before it reaches it.
    body += "<propSet><name>name</name><val xsi:type=\"xsd:string\">" + inv.cluster_names[c] + "</val></propSet>";
    body += "</returnval>";
  }
  return Envelope("RetrievePropertiesResponse", body);
}

}  // namespace vcharvest::bench
