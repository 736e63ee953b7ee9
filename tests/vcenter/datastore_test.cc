/*
 * Checks how a virtual machine's datastore name is found in its configuration summary.
 * ConfigSummaryLine joins the summary's fields into one text, and DatastoreOf takes the first
 * bracketed part of it, so the order of the fields decides which brackets win. The table runs the
 * two functions together.
 */
#include <string>

#include <gtest/gtest.h>

#include "vcenter/internal/summaries.h"

namespace vcharvest::vcenter {
namespace {

// Sets the three texts in which the cases place brackets; the other fields keep their defaults and
// add none.
vim::VirtualMachineConfigSummary Config(std::string name, std::string vmPathName, std::string annotation = "") {
  vim::VirtualMachineConfigSummary config;
  config.name = std::move(name);
  config.vmPathName = std::move(vmPathName);
  config.annotation = std::move(annotation);
  return config;
}

TEST(ConfigSummaryLineTest, FieldsInOrder) {
  vim::VirtualMachineConfigSummary config;
  config.name = "web 01";
  config.template_ = true;
  config.vmPathName = "[ds01] web/web.vmx";
  config.memorySizeMB = 4096;
  config.cpuReservation = 0;
  config.memoryReservation = -1;
  config.numCpu = 2;
  config.numEthernetCards = 1;
  config.numVirtualDisks = 3;
  config.uuid = "4201";
  config.instanceUuid = "5001";
  config.guestId = "otherGuest";
  config.guestFullName = "Other (64-bit)";
  config.annotation = "line one\nline two";
  EXPECT_EQ(ConfigSummaryLine(config),
            "web 01 true [ds01] web/web.vmx 4096 0 -1 2 1 3 4201 5001 otherGuest Other (64-bit) line one\nline two");
  // Empty fields keep their separators: the five spaces at the end stand before uuid,
  // instanceUuid, guestId, guestFullName and annotation.
  EXPECT_EQ(ConfigSummaryLine(vim::VirtualMachineConfigSummary{}), " false  0 0 0 0 0 0     ");
}

TEST(DatastoreRuleTest, Table) {
  struct Case {
    const char* name;
    vim::VirtualMachineConfigSummary config;
    std::string want;
  };
  // A match runs from an opening bracket to the next closing one with no line feed between them,
  // and further opening brackets are then removed: "[[a]b]" matches "[[a]" and gives "a". For
  // "db[2]" the name precedes the path, so the result is "2" and not ds01. In "a[b\nc]" the line
  // feed spoils the pair, and the search goes on to [ds02].
  const Case cases[] = {
      {"path of an ordinary machine", Config("web", "[ds01] web/web.vmx"), "ds01"},
      {"inner space kept", Config("a", "[ds 1] a/a.vmx"), "ds 1"},
      {"brackets in the name win", Config("db[2]", "[ds01] db/db.vmx"), "2"},
      {"no closing bracket", Config("a[b", "a/a.vmx"), ""},
      {"closing bracket only before the opening one", Config("x]y", "[ds] x.vmx"), "ds"},
      {"pair across a line feed alone", Config("a", "b.vmx", "x[y\nz]"), ""},
      {"pair across a line feed, then a pair on one line", Config("a[b\nc]", "[ds02] c.vmx"), "ds02"},
      {"carriage return is no line break", Config("a", "[d\rs] a.vmx"), "d\rs"},
      {"nested opening bracket removed", Config("[[a]b]", "[ds] x"), "a"},
      {"empty pair", Config("[]", "[ds] x"), ""},
      {"first closing bracket ends the match", Config("a", "[ds]] x [other]"), "ds"},
      {"annotation when nothing earlier matches", Config("a", "", "see [notes]"), "notes"},
      {"multi-byte text", Config("a", "[dätastöre] a.vmx"), "dätastöre"},
      {"byte that is no UTF-8", Config("a", "[d\xffs] a.vmx"), "d\xffs"},
      {"nothing bracketed", Config("a", "a.vmx"), ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(DatastoreOf(ConfigSummaryLine(c.config)), c.want) << c.name;
  }
}

}  // namespace
}  // namespace vcharvest::vcenter
