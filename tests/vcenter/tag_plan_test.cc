/*
 * Checks how the strings that select tag sources turn into a TagPlan, and which extra property
 * paths the plan then asks for on an object type.
 */
#include "vcenter/tag_plan.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace vcharvest::vcenter {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

TEST(TagPlan, EachSourceAsksOnlyForItsOwnPaths) {
  const TagPlan none = TagPlan::Of({});
  for (const char* type : {"VirtualMachine", "HostSystem", "ResourcePool"}) EXPECT_THAT(none.ExtraPaths(type), IsEmpty());
  EXPECT_TRUE(none.attributes.empty());
  EXPECT_TRUE(none.categories.empty());

  // The part after "category:" becomes a selected name. None of these four sources adds a property
  // path to machines or hosts.
  const TagPlan cheap = TagPlan::Of({"datacenter", "moid", "guest", "category:env"});
  EXPECT_TRUE(cheap.datacenter && cheap.moid && cheap.guest);
  EXPECT_FALSE(cheap.cluster || cheap.folder);
  EXPECT_THAT(cheap.ExtraPaths("VirtualMachine"), IsEmpty());
  EXPECT_THAT(cheap.ExtraPaths("HostSystem"), IsEmpty());
  EXPECT_THAT(cheap.categories.names, ElementsAre("env"));

  const TagPlan cluster = TagPlan::Of({"cluster"});
  EXPECT_THAT(cluster.ExtraPaths("HostSystem"), ElementsAre("parent"));
  EXPECT_THAT(cluster.ExtraPaths("VirtualMachine"), IsEmpty()) << "a machine's cluster comes through its host";

  // "parent" is there for folder on a machine and for cluster on a host; the attribute adds
  // "customValue" to both.
  const TagPlan all = TagPlan::Of({"folder", "cluster", "attribute:owner"});
  EXPECT_THAT(all.ExtraPaths("VirtualMachine"), ElementsAre("parent", "customValue"));
  EXPECT_THAT(all.ExtraPaths("HostSystem"), ElementsAre("parent", "customValue"));
  EXPECT_THAT(all.ExtraPaths("ClusterComputeResource"), IsEmpty());
}

}  // namespace
}  // namespace vcharvest::vcenter
