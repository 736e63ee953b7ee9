// Decoding the configuration file into a Configuration.
//
// Exactly one JSON value is read from the start of the input (a UTF-8 byte-order mark before it is
// allowed); whatever follows it is never looked at.
// The value is first checked for well-formedness as a whole; a syntax fault (or an empty input) stores
// nothing. Then its members fill the records by field name: an exactly equal name first, otherwise one
// equal without regard to letter case; unknown keys are skipped with their values. Null stores nothing.
// A value of the wrong kind (a string for Interval, 60.0, an integer out of range, an object where an
// array is due, "true" or 1 for Gzip or SelfMetrics, which take only JSON true and false) stores nothing
// at its place, a wrong-kind list element still takes its position as an empty element, and decoding goes
// on; the first such fault is returned when the document ends.
// A later duplicate key decodes over what the earlier one left: scalars are replaced, arrays refill their
// list from empty, objects fill the existing record further.
//
// A null element of VCenters or of a MetricGroups list names no record: it is left out of the list and a
// note saying so is added (the caller logs it). A group's "Mor" is a list of objects with the keys Type and
// Value, checked like any field and then dropped.
//
// Fault texts (Error of kind kConfig):
//   syntax:      "parse error at line L, column C: syntax error while parsing value - invalid literal"
//                (an empty or blank input reports "unexpected end of input"; text that is not UTF-8 is a
//                syntax fault too)
//   wrong kind:  "<path>: expected <kind>, got <kind>", e.g. "Interval: expected a signed 64-bit
//                integer, got a string" or "VCenters[1].Hostname: expected a string, got a number"; the
//                path uses the field names and array positions of the document, "top level" for the root;
//                the path is in parts().path too, empty for the root
//   read:        whatever the Source returned
// Values are never echoed except the numbers given for integer fields.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "config/config.h"

namespace vcharvest::config {

// Supplies the bytes of a configuration on demand.
class Source {
 public:
  virtual ~Source() = default;
  // Places up to `size` bytes into `buffer` and returns how many; 0 means the end of the input.
  virtual Result<std::size_t> Read(char* buffer, std::size_t size) = 0;
};

// Decodes the first JSON value of `source` into `config`, which normally starts empty. The source is read
// only until that value is complete (bytes beyond it in the last read are ignored). Returns the read
// error if the source failed, else the syntax fault or the first wrong-kind fault. Notes about skipped
// null elements are appended to `notes` when it is not null.
Status Decode(Source& source, Configuration& config, std::vector<std::string>* notes = nullptr);

// The same for bytes already in memory.
Status Decode(std::string_view bytes, Configuration& config, std::vector<std::string>* notes = nullptr);

}  // namespace vcharvest::config
