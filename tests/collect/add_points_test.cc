/*
 * Runs a performance answer through AddPoints and compares the rendered batch with exact line
 * protocol text. The answer is built by hand in the flat layout that the code reads: entities
 * point into one list of series, and series into one list of samples. Results that yield no line
 * must show up in the error log instead.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/log.h"
#include "collect/assemble.h"
#include "influx/point.h"
#include "support/log_capture.h"
#include "support/process.h"

namespace vcharvest::collect {
namespace {

constexpr std::int64_t kNow = 1797767999400000000;  // 2026-12-20T11:59:59.4Z

void AddEntity(vim::PerfAnswer& answer, MoRef entity, const std::vector<vim::PerfSeries>& series,
               const std::vector<std::int64_t>& samples) {
  // The entity's series start where the shared list ends now, so this has to run before the series
  // are appended.
  answer.entities.push_back({std::move(entity), answer.series.size(), series.size()});
  for (vim::PerfSeries one : series) {
    // Callers number samples from zero within their entity; the shift makes the index valid in the
    // shared list, which still lacks this entity's samples.
    one.first_sample += answer.samples.size();
    answer.series.push_back(std::move(one));
  }
  answer.samples.insert(answer.samples.end(), samples.begin(), samples.end());
}

TEST(AddPoints, PointsInBatchOrderAndRefusedPointsLogged) {
  const MetricToName names = {{2, "cpu.usage.average"}, {6, "net.received.average"}};
  vcenter::Inventory inventory;
  const MoRef web{"VirtualMachine", "vm-1"};
  const MoRef db{"VirtualMachine", "vm-2"};
  inventory.morToName[web] = "Web 01.corp";
  inventory.morToName[db] = "db";
  inventory.vm_summary[web] = {{"datastore", "ds01"}, {"esx", ""}};
  vim::PerfAnswer answer;
  // The mean of 350, 420 and 380 is 383.33, written as 383i.
  AddEntity(answer, web, {{2, "", 0, 3}, {6, "4000", 3, 2}}, {350, 420, 380, 10, 14});
  AddEntity(answer, db, {{6, "4000", 0, 1}}, {7});
  answer.skipped.push_back({"PerfEntityMetricCSV", {"VirtualMachine", "vm-3"}});

  testing::LogCapture capture;
  Assembler assembler(names, inventory, ".corp", "VC1.corp", [] { return kNow; });
  influx::Batch bp("metrics", "s");
  AddPoints(assembler, answer, bp, capture.log());
  // The empty "esx" tag does not appear in the lines.
  EXPECT_EQ(bp.Render(),
            "virtualmachine,datastore=ds01,host=VC1,name=web\\ 01 cpu_usage_average=383i 1797767999\n"
            "net,datastore=ds01,host=VC1,instance=4000,name=web\\ 01 net_received_average=12i 1797767999\n"
            "net,host=VC1,instance=4000,name=db net_received_average=7i 1797767999\n");
  // The second message comes from "db": its only series has an instance, so its object point is
  // left without fields.
  EXPECT_EQ(testing::LogLines(capture.err_text()), (std::vector<std::string>{
                                "Skipped a PerfEntityMetricCSV of the performance answer for VirtualMachine:vm-3",
                                "point without fields is unsupported",
                            }));
}

TEST(AddPoints, EmptyAnswerAddsNothing) {
  vcenter::Inventory inventory;
  testing::LogCapture capture;
  Assembler assembler({}, inventory, "", "vc", [] { return kNow; });
  influx::Batch bp("metrics", "s");
  AddPoints(assembler, vim::PerfAnswer(), bp, capture.log());
  EXPECT_TRUE(bp.points().empty());
  EXPECT_TRUE(capture.err_text().empty());
}

}  // namespace
}  // namespace vcharvest::collect
