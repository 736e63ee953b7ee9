/*
 * Checks the text dumps of references and clusters letter for letter, with their line breaks and
 * indentation. DumpMors prints a count and then one reference to a line. DumpCluster contains the
 * same blocks that DumpClusterConfiguration and DumpDasVmConfig print by themselves, moved further
 * in by two spaces a level. Text from the vCenter is escaped, so that it cannot alter this line
 * structure.
 */
#include "vcenter/internal/dump.h"

#include <gtest/gtest.h>

namespace vcharvest::vcenter {
namespace {

// Fills in the three fields that the cluster dump prints and leaves the others at their defaults.
vim::ObjectRecord Cluster(MoRef obj, std::string name, vim::ClusterConfiguration configuration) {
  vim::ObjectRecord cluster;
  cluster.obj = std::move(obj);
  cluster.name = std::move(name);
  cluster.configuration = std::move(configuration);
  return cluster;
}

TEST(DumpTest, Mors) {
  const std::vector<MoRef> listed = {{"VirtualMachine", "vm-44"}, {"Datastore", "datastore-12"}};
  const std::vector<MoRef> datacenters = {{"Datacenter", "datacenter-2"}};
  // An empty list still prints its count line.
  EXPECT_EQ(DumpMors({}), "mors: 0\n");
  EXPECT_EQ(DumpMors(listed), "mors: 2\nVirtualMachine:vm-44\nDatastore:datastore-12\n");
  // The datacenters after the views' references, counted with them.
  EXPECT_EQ(DumpMors(listed, datacenters),
            "mors: 3\nVirtualMachine:vm-44\nDatastore:datastore-12\nDatacenter:datacenter-2\n");
  EXPECT_EQ(DumpMors({}, datacenters), "mors: 1\nDatacenter:datacenter-2\n");
}

// A reference is the vCenter's text: one that holds a line break cannot add a line to a dump.
TEST(DumpTest, ReferencesStayOneLine) {
  // The line feed is printed as a backslash and an n, so the count of 1 agrees with the single
  // line below it.
  EXPECT_EQ(DumpMors(std::vector<MoRef>{{"VirtualMachine", "vm-1\nHostSystem:host-9"}}),
            "mors: 1\nVirtualMachine:vm-1\\nHostSystem:host-9\n");
  const vim::ObjectRecord cluster =
      Cluster({"ClusterComputeResource", "domain-c7\r"}, "C", {{{{"VirtualMachine", "vm-1\n}"}}}});
  const std::string dump = DumpCluster(cluster);
  // The searched text includes the indentation and the line feed at the end, so the escaped
  // reference has to fill its line exactly. In the second check an unescaped "}" would look like
  // the end of a block.
  EXPECT_NE(dump.find("  obj: ClusterComputeResource:domain-c7\\r\n"), std::string::npos) << dump;
  EXPECT_NE(dump.find("        key: VirtualMachine:vm-1\\n}\n"), std::string::npos) << dump;
}

// Two machines give two blocks in list order with no comma between them. The quotes and the line
// feed in the name are escaped, which keeps the name on one line between its own quotes.
TEST(DumpTest, Cluster) {
  const vim::ObjectRecord cluster = Cluster({"ClusterComputeResource", "domain-c7"}, "C \"1\"\n",
                                            {{{{"VirtualMachine", "vm-1"}}, {{"VirtualMachine", "vm-2"}}}});
  EXPECT_EQ(DumpCluster(cluster),
            "ClusterComputeResource {\n"
            "  obj: ClusterComputeResource:domain-c7\n"
            "  name: \"C \\\"1\\\"\\n\"\n"
            "  configuration: ClusterConfigInfo {\n"
            "    dasVmConfig: [\n"
            "      ClusterDasVmConfigInfo {\n"
            "        key: VirtualMachine:vm-1\n"
            "      }\n"
            "      ClusterDasVmConfigInfo {\n"
            "        key: VirtualMachine:vm-2\n"
            "      }\n"
            "    ]\n"
            "  }\n"
            "}\n");
  EXPECT_EQ(DumpClusterConfiguration(cluster.configuration),
            "ClusterConfigInfo {\n"
            "  dasVmConfig: [\n"
            "    ClusterDasVmConfigInfo {\n"
            "      key: VirtualMachine:vm-1\n"
            "    }\n"
            "    ClusterDasVmConfigInfo {\n"
            "      key: VirtualMachine:vm-2\n"
            "    }\n"
            "  ]\n"
            "}\n");
  // Printed alone, the list starts at the left margin; inside the whole cluster the same lines are
  // four spaces further in.
  EXPECT_EQ(DumpDasVmConfig({{{"VirtualMachine", "vm-2"}}}),
            "dasVmConfig: [\n"
            "  ClusterDasVmConfigInfo {\n"
            "    key: VirtualMachine:vm-2\n"
            "  }\n"
            "]\n");
}

// An empty list is closed on the same line as "[]" and not spread over two lines, and an empty
// name keeps its quotes, so neither line is left out of the dump.
TEST(DumpTest, EmptyCluster) {
  const vim::ObjectRecord cluster = Cluster({"ClusterComputeResource", "domain-c9"}, "", {});
  EXPECT_EQ(DumpCluster(cluster),
            "ClusterComputeResource {\n"
            "  obj: ClusterComputeResource:domain-c9\n"
            "  name: \"\"\n"
            "  configuration: ClusterConfigInfo {\n"
            "    dasVmConfig: []\n"
            "  }\n"
            "}\n");
  EXPECT_EQ(DumpDasVmConfig({}), "dasVmConfig: []\n");
}

}  // namespace
}  // namespace vcharvest::vcenter
