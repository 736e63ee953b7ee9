// The lines of each step's failure, as the one reporter writes them.
#include "app/internal/report.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "collect/query.h"
#include "support/log_capture.h"
#include "vcenter/failures.h"

namespace vcharvest::app {
namespace {

using Lines = std::vector<std::string>;

// Each row tags an error with the step it failed at and lists the lines expected on each stream.
// The step picks the sentence and the stream, and the error supplies the text.
TEST(ReportTest, EachStepsLines) {
  const config::VCenter vcenter{"vc1:443", "user", "pass", {}};
  // The line feed in the text must come out as a backslash and an "n", so that one message cannot
  // spread over two log lines.
  const Error fault = Error::SoapFault("ServerFaultCode", "no\nway");
  struct Case {
    Error failure;
    Lines out;
    Lines err;
  };
  // Error(fault) makes a copy for each row, so the shared constant keeps no step. A failed
  // connection is reported as two pairs of lines, and the error's kind chooses the first: a
  // kConfig error speaks of the url, a SOAP fault repeats the connection sentence. Steps known by
  // a plain name print the bare text without a log prefix. A missing client prints its sentence
  // without the error's own text, and a failed write prints the text without the status 400.
  const Case cases[] = {
      {Error(fault).AtStep(vcenter::step::kConnect),
       {},
       {"LOG Could not connect to vcenter:  vc1:443", "LOG Error:  ServerFaultCode: no\\nway",
        "LOG Could not connect to vcenter:  vc1:443", "LOG Error:  ServerFaultCode: no\\nway"}},
      {Error(ErrorKind::kConfig, "invalid port after host").AtStep(vcenter::step::kConnect),
       {},
       {"LOG Could not parse vcenter url:  vc1:443", "LOG Error:  invalid port after host",
        "LOG Could not connect to vcenter:  vc1:443", "LOG Error:  invalid port after host"}},
      {Error(fault).AtStep(vcenter::step::kCounters),
       {},
       {"LOG Could not get performance manager", "LOG Error:  ServerFaultCode: no\\nway"}},
      {Error(fault).AtStep(vcenter::step::kViewManager),
       {},
       {"LOG Could not get view manager from vcenter: vc1:443", "LOG Error:  ServerFaultCode: no\\nway"}},
      {Error(fault).AtStep(vcenter::step::kRootFolder),
       {},
       {"LOG Could not get root folder from vcenter: vc1:443", "LOG Error:  ServerFaultCode: no\\nway"}},
      {Error(fault).AtStep(vcenter::step::kContainerView),
       {},
       {"LOG Could not create container view from vcenter: vc1:443", "LOG Error:  ServerFaultCode: no\\nway"}},
      {Error(fault).AtStep(vcenter::step::kView),
       {},
       {"LOG Could not get container view from vcenter: vc1:443", "LOG Error:  ServerFaultCode: no\\nway"}},
      {Error(fault).AtStep(vcenter::step::kNames),
       {},
       {"LOG Could not retrieve object names from vcenter: vc1:443", "LOG Error:  ServerFaultCode: no\\nway"}},
      // Every object type's retrieval: the text alone, on standard output.
      {Error(fault).AtStep("vm_summaries"), {"ServerFaultCode: no\\nway"}, {}},
      {Error(fault).AtStep("clusters"), {"ServerFaultCode: no\\nway"}, {}},
      {Error(fault).AtStep("datastores"), {"ServerFaultCode: no\\nway"}, {}},
      {Error(fault).AtStep("datacenter_properties"), {"ServerFaultCode: no\\nway"}, {}},
      // The datacenters' names, for their tag: a sentence of its own.
      {Error(fault).AtStep(vcenter::step::kDatacenters),
       {},
       {"LOG Could not retrieve datacenters from vcenter: vc1:443", "LOG Error:  ServerFaultCode: no\\nway"}},
      {Error(fault).AtStep(vcenter::step::kQueryPerf),
       {},
       {"LOG Could not request perfs from vcenter: vc1:443", "LOG Error:  ServerFaultCode: no\\nway"}},
      {Error(ErrorKind::kInvalid, "no InfluxDB client").AtStep(collect::step::kNoClient),
       {},
       {"LOG No InfluxDB client, nothing written for vcenter: vc1:443"}},
      {Error(ErrorKind::kConfig, "open pw: No such file").AtStep(kPasswordFileStep),
       {},
       {"LOG Skipped vcenter: vc1:443", "LOG open pw: No such file"}},
      {Error::HttpStatus(400, "field type conflict").AtStep(collect::step::kWrite), {}, {"LOG field type conflict"}},
      {Error(ErrorKind::kInvalid, "point without fields is unsupported").AtStep(collect::step::kPoints),
       {},
       {"LOG point without fields is unsupported"}},
  };
  for (const Case& c : cases) {
    // Names the row by step and message, since the comparisons below would not tell which one
    // failed.
    SCOPED_TRACE(c.failure.parts().step + ": " + c.failure.message());
    // Made inside the loop so that each row starts with empty streams.
    testing::LogCapture capture;
    ReportFailure(capture.log(), vcenter, c.failure);
    // Both streams are compared in full, so a line sent to the wrong one fails twice: as missing
    // here and as unexpected there.
    EXPECT_EQ(capture.Out(), c.out);
    EXPECT_EQ(capture.Err(), c.err);
  }
}

// The reporter of one vCenter writes on that vCenter's log.
TEST(ReportTest, TheReporterWritesOnItsVCentersLog) {
  const config::VCenter vcenter{"vc2", "user", "pass", {}};
  testing::LogCapture capture;
  VCenterReporter reporter(capture.log(), vcenter);
  // The call goes through the interface, the way code that knows only vcenter::Reporter makes it,
  // so the test also covers the override.
  vcenter::Reporter& as_interface = reporter;
  as_interface.Report(Error(ErrorKind::kInvalid, "gone").AtStep(vcenter::step::kView));
  // The host name comes from the vCenter the reporter was built with; the error itself does not
  // carry it.
  EXPECT_EQ(capture.Err(), (Lines{"LOG Could not get container view from vcenter: vc2", "LOG Error:  gone"}));
}

}  // namespace
}  // namespace vcharvest::app
