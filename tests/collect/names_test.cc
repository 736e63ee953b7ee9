/*
 * Checks with two tables how names are normalised: the lowercasing of UTF-8 text, and the
 * derivation of a field key, measurement, rollup and datastore flag from a configured counter
 * name.
 */
#include "collect/internal/names.h"

#include <gtest/gtest.h>

#include <string>

namespace vcharvest::collect {
namespace {

TEST(Lowercase, MapsEveryLetterAndKeepsInvalidBytes) {
  struct Case {
    std::string text;
    std::string lower;
  };
  // The result can be shorter or longer than the input, so lengths and offsets don't carry over.
  // The B after \xFF is written \x42 because a hex escape takes in every hex digit that follows,
  // and \xFFB would be a single escape.
  const Case cases[] = {
      {"App01.CORP", "app01.corp"},
      {"\u00C4BC", "\u00E4bc"},
      {"\xCE\xA3\xCE\x91\xCE\xA3", "\xCF\x83\xCE\xB1\xCF\x83"},  // ΣΑΣ: simple mapping, no final sigma
      {"\xD0\x9C\xD0\x98\xD0\xA0", "\xD0\xBC\xD0\xB8\xD1\x80"},  // МИР
      {"\xC4\xB0", "i"},                                         // İ shrinks to one byte
      {"\xC8\xBA", "\xE2\xB1\xA5"},                              // Ⱥ grows to three bytes
      {"\xF0\x90\x90\x80", "\xF0\x90\x90\xA8"},                  // Deseret, outside the BMP
      {"A\xFF\x42\xC3", "a\xFF\x62\xC3"},                        // invalid and cut-short bytes stay
      {"\xC0\x81Z", "\xC0\x81z"},                                // an overlong form stays
      {"\xED\xA0\x80Q", "\xED\xA0\x80q"},                        // an encoded surrogate stays
      {"vmhba1:C0:T0:L1", "vmhba1:c0:t0:l1"},
      {"", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(Lowercase(c.text), c.lower) << c.text;
}

TEST(NameCounter, FieldKeyMeasurementRollupAndDatastore) {
  struct Case {
    std::string configured;
    std::string influxMetricName;
    std::string measurementName;
    Rollup rollup;
    bool datastore;
  };
  // The measurement is the lowercased text before the first dot: "Net.Received.AVERAGE" gives
  // "net", and its rollup is recognised despite the capitals. The datastore flag doesn't need a
  // leading "datastore": "myDatastoreThing" in the middle sets it too. Without a dot, "uptime" is
  // both field key and measurement, with no rollup.
  const Case cases[] = {
      {"cpu.usage.average", "cpu_usage_average", "cpu", Rollup::kAverage, false},
      {"Net.Received.AVERAGE", "net_received_average", "net", Rollup::kAverage, false},
      {"datastore.read.average", "datastore_read_average", "datastore", Rollup::kAverage, true},
      {"disk.maxTotalLatency.latest", "disk_maxtotallatency_latest", "disk", Rollup::kLatest, false},
      {"virtualDisk.numberReadAveraged.average", "virtualdisk_numberreadaveraged_average", "virtualdisk",
       Rollup::kAverage, false},
      {"storageAdapter.myDatastoreThing.none", "storageadapter_mydatastorething_none", "storageadapter", Rollup::kNone,
       true},
      {"uptime", "uptime", "uptime", Rollup::kNone, false},
      {"", "", "", Rollup::kNone, false},
  };
  for (const Case& c : cases) {
    CounterNaming naming = NameCounter(c.configured);
    EXPECT_EQ(naming.influxMetricName, c.influxMetricName) << c.configured;
    EXPECT_EQ(naming.measurementName, c.measurementName) << c.configured;
    EXPECT_EQ(naming.rollup, c.rollup) << c.configured;
    EXPECT_EQ(naming.datastore, c.datastore) << c.configured;
  }
}

}  // namespace
}  // namespace vcharvest::collect
