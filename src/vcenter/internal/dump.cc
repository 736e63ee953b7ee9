/*
 * Renders cluster records, cluster configurations and DAS lists as indented text, and lists of
 * references as a count followed by one line each. Each of the three cluster dumps uses a fresh
 * Dumper, whose methods append to one shared string and call each other inwards: a cluster prints
 * its configuration, which prints its DAS list. Open and Close have to be paired, since they move
 * the indentation that Line applies.
 */
#include "vcenter/internal/dump.h"

#include <string_view>
#include <utility>

#include "base/text.h"

namespace vcharvest::vcenter {
namespace {

// Writes records as "Type {" ... "}" with one "field: value" per line.
class Dumper {
 public:
  std::string Take() { return std::move(out_); }

  void Cluster(std::string_view label, const vim::ObjectRecord& cluster) {
    Open(label, "ClusterComputeResource {");
    Line("obj: " + EscapeForMessage(cluster.obj.ToString()));
    Line("name: " + QuoteForMessage(cluster.name));
    Configuration("configuration: ", cluster.configuration);
    Close("}");
  }

  void Configuration(std::string_view label, const vim::ClusterConfiguration& configuration) {
    Open(label, "ClusterConfigInfo {");
    DasList("dasVmConfig: ", configuration.dasVmConfig);
    Close("}");
  }

  void DasList(std::string_view label, const std::vector<vim::ClusterDasVmConfig>& entries) {
    // An empty list takes the single line "dasVmConfig: []" and leaves the depth alone.
    if (entries.empty()) {
      Line(std::string(label) + "[]");
      return;
    }
    Open(label, "[");
    for (const vim::ClusterDasVmConfig& entry : entries) {
      Open("", "ClusterDasVmConfigInfo {");
      Line("key: " + EscapeForMessage(entry.key.ToString()));
      Close("}");
    }
    Close("]");
  }

 private:
  // Two spaces per level: in DumpDasVmConfig a "key: " line lies inside the list and its entry, so
  // at depth 2 it starts with four spaces.
  void Line(std::string_view text) {
    out_.append(2 * depth_, ' ');
    out_.append(text);
    out_.push_back('\n');
  }
  void Open(std::string_view label, std::string_view opener) {
    Line(std::string(label) + std::string(opener));
    ++depth_;
  }
  void Close(std::string_view closer) {
    // Steps back before writing, so that the closer lines up with its opener.
    --depth_;
    Line(closer);
  }

  std::string out_;
  std::size_t depth_ = 0;
};

}  // namespace

std::string DumpMors(std::span<const MoRef> mors, std::span<const MoRef> more) {
  std::string out = "mors: " + std::to_string(mors.size() + more.size()) + "\n";
  // A reference is the vCenter's text: one line each, whatever it holds.
  for (std::span<const MoRef> refs : {mors, more}) {
    for (const MoRef& ref : refs) out += EscapeForMessage(ref.ToString()) + "\n";
  }
  return out;
}

std::string DumpCluster(const vim::ObjectRecord& cluster) {
  Dumper dumper;
  dumper.Cluster("", cluster);
  return dumper.Take();
}

std::string DumpClusterConfiguration(const vim::ClusterConfiguration& configuration) {
  Dumper dumper;
  dumper.Configuration("", configuration);
  return dumper.Take();
}

std::string DumpDasVmConfig(const std::vector<vim::ClusterDasVmConfig>& dasVmConfig) {
  Dumper dumper;
  dumper.DasList("dasVmConfig: ", dasVmConfig);
  return dumper.Take();
}

}  // namespace vcharvest::vcenter
