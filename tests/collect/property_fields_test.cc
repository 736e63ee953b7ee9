/*
 * Checks how the retrieved properties of an object are split in two: scalars are added as typed
 * fields, and the rest is collected in an UnusableProperties. That collector is passed along from
 * object to object and finally yields one line of text per type.
 */
#include "collect/internal/property_fields.h"

#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace vcharvest::collect {
namespace {

TEST(PropertyFieldsTest, ScalarsBecomeFieldsNamedAfterTheirPath) {
  // Dots in a path become underscores in the field name. The infinity has a scalar type but still
  // gives no field; it is listed with INF where the others show their type.
  const std::vector<vim::ObjectProperty> datastore{{"summary.capacity", std::int64_t{1000}},
                                   {"summary.accessible", true},
                                   {"summary.quickStats.ratio", 0.5},
                                   {"summary.type", std::string("NFS")},
                                   {"summary", vim::NotAScalar{"DatastoreSummary"}},
                                   {"host", vim::NotAScalar{"ArrayOfDatastoreHostMount"}},
                                                   {"summary.bad", std::numeric_limits<double>::infinity()}};
  influx::TypedFields fields;
  UnusableProperties unusable;
  AddPropertyFields(datastore, fields, unusable);
  const influx::TypedFields want = {{"summary_capacity", std::int64_t{1000}},
                                    {"summary_accessible", true},
                                    {"summary_quickStats_ratio", 0.5},
                                    {"summary_type", std::string("NFS")}};
  EXPECT_EQ(fields, want);
  // The line is sorted by path, not by arrival: host comes first although summary was added before
  // it.
  EXPECT_EQ(unusable.Line("Datastore"),
            "Properties of Datastore that are not one scalar: host (ArrayOfDatastoreHostMount), summary "
            "(DatastoreSummary), summary.bad (INF)");
}

TEST(PropertyFieldsTest, OneLineNamesEachPathOnceWithWhatCameFirst) {
  UnusableProperties unusable;
  EXPECT_TRUE(unusable.empty());
  EXPECT_EQ(unusable.Line("VirtualMachine"), std::nullopt);
  influx::TypedFields fields;
  const std::vector<vim::ObjectProperty> first = {{"datastore", vim::NotAScalar{"ArrayOfManagedObjectReference"}}};
  const std::vector<vim::ObjectProperty> second = {{"datastore", vim::NotAScalar{"other"}}};
  const std::vector<vim::ObjectProperty> third = {{"guest", vim::NotAScalar{"no xsi:type\n"}}};
  // Three objects share one collector. The second reports datastore again with another type, but
  // the path is already known, so "other" never appears.
  AddPropertyFields(first, fields, unusable);
  AddPropertyFields(second, fields, unusable);
  AddPropertyFields(third, fields, unusable);
  EXPECT_TRUE(fields.empty());
  // The newline in the type text is written out as a backslash and an n, so the message stays on
  // one line.
  EXPECT_EQ(unusable.Line("VirtualMachine"),
            "Properties of VirtualMachine that are not one scalar: datastore (ArrayOfManagedObjectReference), guest "
            "(no xsi:type\\n)");
}

}  // namespace
}  // namespace vcharvest::collect
