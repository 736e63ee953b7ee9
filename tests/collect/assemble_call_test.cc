/*
 * Checks how one call's performance answer becomes rendered lines plus a list of failure texts.
 * The query specs decide which entities may produce points, the assembler makes the points, and
 * the renderer turns them into lines held by the returned CallPoints. Failures are returned with
 * the lines, not logged, so the tests read both from the same object.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "collect/internal/assemble.h"
#include "collect/internal/perf_query.h"
#include "influx/point.h"

namespace vcharvest::collect {
namespace {

constexpr std::int64_t kNow = 1797767999400000000;  // 2026-12-20T11:59:59.4Z

void AddEntity(vim::PerfAnswer& answer, MoRef entity, const std::vector<vim::PerfSeries>& series,
               const std::vector<std::int64_t>& samples) {
  // Offset and count describe the series about to be appended, so they are taken while the shared
  // list still ends before them.
  answer.entities.push_back({std::move(entity), answer.series.size(), series.size()});
  for (vim::PerfSeries one : series) {
    // The given index is relative to the entity; adding the current sample count makes it point
    // into the shared list, where this entity's samples are inserted last.
    one.first_sample += answer.samples.size();
    answer.series.push_back(std::move(one));
  }
  answer.samples.insert(answer.samples.end(), samples.begin(), samples.end());
}

const influx::LineRenderer kRenderer("s");

// The call's lines as they would be written, one by one.
std::string Lines(const CallPoints& call) {
  std::string joined;
  std::size_t count = 0;
  // The callback appends to local strings, and the walk itself must report success.
  EXPECT_TRUE(call.lines.ForEach([&](std::string_view line) {
    joined += line;
    ++count;
  }).ok());
  // size() has to agree with the number of lines handed out, so a refused point must not be
  // counted.
  EXPECT_EQ(count, call.size());
  return joined;
}

TEST(AssembleCall, PointsInAnswerOrderFailuresHeld) {
  const MetricToName names = {{2, "cpu.usage.average"}, {6, "net.received.average"}};
  vcenter::Inventory inventory;
  const MoRef web{"VirtualMachine", "vm-1"};
  const MoRef db{"VirtualMachine", "vm-2"};
  inventory.mors = {web, db, {"VirtualMachine", "vm-3"}};
  inventory.objects[web].name = "Web 01.corp";
  inventory.objects[db].name = "db";
  inventory.objects[web].tags = {{"datastore", "ds01"}, {"esx", ""}};
  vim::PerfAnswer answer;
  AddEntity(answer, web, {{2, "", 0, 3}, {6, "4000", 3, 2}}, {350, 420, 380, 10, 14});
  AddEntity(answer, db, {{6, "4000", 0, 1}}, {7});
  answer.skipped.push_back({"PerfEntityMetricCSV", {"VirtualMachine", "vm-3"}});

  Assembler assembler(names, inventory, ".corp", "VC1.corp", [] { return kNow; });
  // The specs come from the same object list as the inventory, so "web" and "db" both count as
  // asked for. The third object reaches the answer only as a skipped entry and gives no line.
  const Queries queries = BuildQueries(inventory.mors, {}, {});
  CallPoints call = AssembleCall(assembler, answer, queries.specs, kRenderer);
  // The net value is the mean of 10, 12 and 14. "db" has a net series with an instance and nothing
  // for its own point, hence one line and one failure.
  EXPECT_EQ(Lines(call),
            "virtualmachine,datastore=ds01,host=VC1,name=web\\ 01 cpu_usage_average=383i 1797767999\n"
            "net,datastore=ds01,host=VC1,instance=4000,name=web\\ 01 net_received_average=12i 1797767999\n"
            "net,host=VC1,instance=4000,name=db net_received_average=7i 1797767999\n");
  EXPECT_EQ(call.failures, (std::vector<std::string>{
                               "Skipped a PerfEntityMetricCSV of the performance answer for VirtualMachine:vm-3",
                               "point without fields is unsupported",
                           }));
}

// A peer that answers for objects the call did not name would choose measurements and tags; such entity
// results are left out whole, whether another call asked for them or nobody did.
TEST(AssembleCall, EntityResultsNoSpecOfTheCallAskedForAreSkipped) {
  const MetricToName names = {{2, "cpu.usage.average"}};
  vcenter::Inventory inventory;
  const MoRef asked{"VirtualMachine", "vm-1"};
  const MoRef other_call{"VirtualMachine", "vm-2"};
  inventory.objects[asked].name = "asked";
  inventory.objects[other_call].name = "elsewhere";
  vim::PerfAnswer answer;
  // The id matches the object asked for but the type does not. Since the type would become the
  // measurement, both parts of the reference have to match.
  AddEntity(answer, {"Evil", "vm-1"}, {{2, "", 0, 1}}, {1});
  AddEntity(answer, asked, {{2, "", 0, 1}}, {5});
  AddEntity(answer, other_call, {{2, "", 0, 1}}, {6});
  // The trailing space makes this a different id; the comparison trims nothing.
  AddEntity(answer, {"VirtualMachine", "vm-1 "}, {{2, "", 0, 1}}, {7});

  Assembler assembler(names, inventory, "", "vc", [] { return kNow; });
  // Only one object is queried although the inventory knows two, so being in the inventory is not
  // enough to be accepted.
  const Queries queries = BuildQueries(std::vector<MoRef>{asked}, {}, {});
  CallPoints call = AssembleCall(assembler, answer, queries.specs, kRenderer);
  EXPECT_EQ(Lines(call), "virtualmachine,host=vc,name=asked cpu_usage_average=5i 1797767999\n");
  // The failures keep the order of the answer, and the accepted entity between them leaves no
  // entry.
  EXPECT_EQ(call.failures,
            (std::vector<std::string>{
                "Skipped an entity result of the performance answer that no query spec asked for: Evil:vm-1",
                "Skipped an entity result of the performance answer that no query spec asked for: VirtualMachine:vm-2",
                "Skipped an entity result of the performance answer that no query spec asked for: VirtualMachine:vm-1 ",
            }));
}

TEST(AssembleCall, EmptyAnswerGivesNothing) {
  vcenter::Inventory inventory;
  Assembler assembler({}, inventory, "", "vc", [] { return kNow; });
  // There are no specs either, and with no entity in the answer that is no failure.
  CallPoints call = AssembleCall(assembler, vim::PerfAnswer(), {}, kRenderer);
  EXPECT_EQ(call.size(), 0u);
  EXPECT_TRUE(call.lines.empty());
  EXPECT_TRUE(call.failures.empty());
}

}  // namespace
}  // namespace vcharvest::collect
