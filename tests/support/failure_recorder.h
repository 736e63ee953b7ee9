// A vcenter::Reporter for tests of one module: the failures handed to it, in order.
#pragma once

#include <string>
#include <vector>

#include "base/error.h"
#include "vcenter/failures.h"

namespace vcharvest::testing {

class FailureRecorder final : public vcenter::Reporter {
 public:
  void Report(const Error& failure) override { failures.push_back(failure); }

  // Each failure as "<step>: <text>".
  std::vector<std::string> Lines() const {
    std::vector<std::string> lines;
    for (const Error& failure : failures) lines.push_back(failure.parts().step + ": " + failure.message());
    return lines;
  }

  std::vector<Error> failures;
};

}  // namespace vcharvest::testing
