/*
 * Pins down how a pass settles on realtime or historical statistics for the object types it
 * measures. A fake vCenter hands ChooseSampling two callbacks, one for the provider summary of an
 * object and one for the list of historical intervals, and keeps a record of the questions it got.
 * The tests compare the chosen samplings and that record, because a needless question counts as a
 * failure here just as a wrong choice does. Types left without an enabled interval must be named
 * instead of chosen, and a refused question must come back as the error of the whole choice.
 */
#include "collect/internal/sampling.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace vcharvest::collect {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

// The counters are copies of one definition, as these tests turn on whether a group has counters
// and not on which. With metrics = 0 the group keeps its type but has an empty list.
config::MetricGroup Group(std::string type, std::size_t metrics = 1) {
  return {std::move(type), std::vector<config::MetricDef>(metrics, config::MetricDef{"cpu.usage.average", "", 2})};
}

vim::PerfInterval Interval(std::int32_t period, bool enabled) {
  vim::PerfInterval interval;
  interval.samplingPeriod = period;
  interval.enabled = enabled;
  return interval;
}

// Answers as a vCenter would, and notes what it was asked.
struct FakeVcenter {
  std::vector<MoRef> summaries_asked;
  int interval_questions = 0;
  std::vector<std::string> realtime_types = {};
  std::int32_t refresh_rate = 20;
  // The periods are set so that 300 can come out only as the shortest enabled one: the first
  // listed would give 1800, the shortest of all would give the disabled 60.
  std::vector<vim::PerfInterval> intervals = {Interval(1800, true), Interval(300, true), Interval(60, false)};
  std::optional<Error> summary_fault = {};
  std::optional<Error> intervals_fault = {};

  // Both callbacks hold this, so the fake must outlive them and stay where it is. A test sets the
  // members before the call and reads the records after it.
  SamplingQuestions Questions() {
    return {[this](const MoRef& entity) -> Result<vim::PerfProviderSummary> {
              // Noted before the fault is looked at, so that a refused question counts as asked.
              summaries_asked.push_back(entity);
              if (summary_fault) return *summary_fault;
              vim::PerfProviderSummary summary;
              summary.entity = entity;
              summary.currentSupported =
                  std::find(realtime_types.begin(), realtime_types.end(), entity.type) != realtime_types.end();
              // A type outside realtime_types gets -1; one inside gets refresh_rate, which a test
              // can itself set to -1.
              summary.refreshRate = summary.currentSupported ? refresh_rate : -1;
              return summary;
            },
            [this]() -> Result<std::vector<vim::PerfInterval>> {
              ++interval_questions;
              if (intervals_fault) return *intervals_fault;
              return intervals;
            }};
  }
};

// Two datastores, with the expected one first, show which object of a type is asked.
const std::vector<MoRef> kMors = {{"VirtualMachine", "vm-1"},       {"Datastore", "datastore-1"},
                                  {"ClusterComputeResource", "c-1"}, {"Datastore", "datastore-2"},
                                  {"HostSystem", "host-1"},          {"ResourcePool", "pool-1"},
                                  {"Datacenter", "datacenter-1"}};

TEST(ChooseSampling, MachinesAndHostsByTheirRowTheOthersByOneSummaryOfTheirFirstObject) {
  FakeVcenter vcenter;
  vcenter.realtime_types = {"ResourcePool"};
  const std::vector<config::MetricGroup> groups = {Group("VirtualMachine"), Group("Datastore"),
                                                   Group("ClusterComputeResource"), Group("HostSystem"),
                                                   Group("ResourcePool"), Group("Datastore")};
  Result<PassSampling> chosen = ChooseSampling(kMors, groups, vcenter.Questions());
  ASSERT_TRUE(chosen.ok()) << chosen.error().message();
  // Machines and hosts come out as realtime although realtime_types lacks them, so their choice
  // cannot rest on a summary.
  EXPECT_EQ(chosen->types, (SamplingByType{{"VirtualMachine", {Sampling::kRealtime, 20}},
                                           {"HostSystem", {Sampling::kRealtime, 20}},
                                           {"Datastore", {Sampling::kHistorical, 300}},
                                           {"ClusterComputeResource", {Sampling::kHistorical, 300}},
                                           {"ResourcePool", {Sampling::kRealtime, 20}}}));
  EXPECT_THAT(chosen->without_interval, IsEmpty());
  EXPECT_THAT(vcenter.summaries_asked,
              ElementsAre(MoRef{"Datastore", "datastore-1"}, MoRef{"ClusterComputeResource", "c-1"},
                          MoRef{"ResourcePool", "pool-1"}));
  // Datastore and ClusterComputeResource both fall back to an interval, yet share one answer.
  EXPECT_EQ(vcenter.interval_questions, 1);
}

TEST(ChooseSampling, AsksNothingOfTypesWithoutCountersOrObjects) {
  struct Case {
    const char* name;
    std::vector<config::MetricGroup> groups;
    std::vector<MoRef> mors;
  };
  const Case cases[] = {
      {"a group without counters", {Group("Datastore", 0)}, kMors},
      {"no object of the type", {Group("Datastore")}, {{"VirtualMachine", "vm-1"}}},
      {"no group", {}, kMors},
  };
  for (const Case& c : cases) {
    FakeVcenter vcenter;
    Result<PassSampling> chosen = ChooseSampling(c.mors, c.groups, vcenter.Questions());
    ASSERT_TRUE(chosen.ok()) << c.name;
    EXPECT_THAT(chosen->types, IsEmpty()) << c.name;
    EXPECT_THAT(vcenter.summaries_asked, IsEmpty()) << c.name;
    EXPECT_EQ(vcenter.interval_questions, 0) << c.name;
  }
}

TEST(ChooseSampling, RealtimeTypesNeedNoIntervalsAndARefreshRate) {
  FakeVcenter vcenter;
  vcenter.realtime_types = {"Datastore", "Datacenter"};
  Result<PassSampling> realtime = ChooseSampling(kMors, {Group("Datastore"), Group("Datacenter")}, vcenter.Questions());
  ASSERT_TRUE(realtime.ok());
  EXPECT_EQ(realtime->types.at("Datastore"), (TypeSampling{Sampling::kRealtime, 20}));
  EXPECT_EQ(vcenter.interval_questions, 0);

  // Realtime statistics without a refresh rate cannot be asked for.
  FakeVcenter no_rate;
  no_rate.realtime_types = {"Datastore"};
  // Supported but with a rate of -1, so the type has to fall back to the shortest enabled
  // interval, 300.
  no_rate.refresh_rate = -1;
  Result<PassSampling> historical = ChooseSampling(kMors, {Group("Datastore")}, no_rate.Questions());
  ASSERT_TRUE(historical.ok());
  EXPECT_EQ(historical->types.at("Datastore"), (TypeSampling{Sampling::kHistorical, 300}));
}

TEST(ChooseSampling, WithoutAnEnabledIntervalTheTypeIsNamedNotQueried) {
  FakeVcenter vcenter;
  vcenter.intervals = {Interval(300, false)};
  Result<PassSampling> chosen =
      ChooseSampling(kMors, {Group("VirtualMachine"), Group("Datastore"), Group("Datacenter")}, vcenter.Questions());
  ASSERT_TRUE(chosen.ok());
  EXPECT_EQ(chosen->types, (SamplingByType{{"VirtualMachine", {Sampling::kRealtime, 20}}}));
  EXPECT_THAT(chosen->without_interval, ElementsAre("Datastore", "Datacenter"));
  EXPECT_EQ(vcenter.interval_questions, 1);
}

TEST(ChooseSampling, AFailedQuestionEndsTheChoice) {
  FakeVcenter summary;
  summary.summary_fault = Error(ErrorKind::kSoapFault, "ServerFaultCode: summary refused");
  Result<PassSampling> failed = ChooseSampling(kMors, {Group("Datastore")}, summary.Questions());
  ASSERT_FALSE(failed.ok());
  EXPECT_EQ(failed.error().message(), "ServerFaultCode: summary refused");

  FakeVcenter intervals;
  intervals.intervals_fault = Error(ErrorKind::kSoapFault, "ServerFaultCode: intervals refused");
  failed = ChooseSampling(kMors, {Group("Datastore"), Group("ClusterComputeResource")}, intervals.Questions());
  ASSERT_FALSE(failed.ok());
  EXPECT_EQ(failed.error().message(), "ServerFaultCode: intervals refused");
  // The first type's summary leads to the interval question, whose failure stops the choice before
  // ClusterComputeResource is asked about.
  EXPECT_EQ(intervals.summaries_asked.size(), 1u);
}

TEST(QueriedTypes, EachTypeOnceThatAGroupGivesACounter) {
  // HostSystem has a group but no counter and drops out; the second Datastore group adds nothing,
  // and the order of first mention stays.
  EXPECT_THAT(QueriedTypes({Group("Datastore"), Group("HostSystem", 0), Group("VirtualMachine"), Group("Datastore")}),
              ElementsAre("Datastore", "VirtualMachine"));
}

}  // namespace
}  // namespace vcharvest::collect
