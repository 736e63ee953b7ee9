// The texts that name points: lower-casing, and the names a counter gives its fields and measurements.
#pragma once

#include <string>
#include <string_view>

#include "collect/internal/reduce.h"

namespace vcharvest::collect {

// Every letter of the UTF-8 text mapped to its lower-case form (Unicode simple case mapping, not only
// ASCII); bytes that are not valid UTF-8 stay as they are.
std::string Lowercase(std::string_view text);

// What a counter name (group.name.rollup, as configured) means for the points.
struct CounterNaming {
  std::string metricName;        // the name, lower-cased
  std::string influxMetricName;  // metricName with every "." replaced by "_": the field key
  std::string escapedFieldKey;   // influxMetricName as the line protocol writes it, escaped once for every point
  std::string measurementName;   // metricName up to its first "." (all of it without one)
  Rollup rollup = Rollup::kNone;
  bool datastore = false;  // influxMetricName contains "datastore": its series always go to the object point
};

CounterNaming NameCounter(std::string_view configured_name);

}  // namespace vcharvest::collect
