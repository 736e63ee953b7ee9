/*
 * Turns one failed step of a vCenter into its log lines. The step name carried by the failure
 * picks the wording: it is compared with the known steps in turn, and the first match writes its
 * lines and returns. Steps that share one layout come from a table, while a failed connect has a
 * helper of its own. A step that matches nothing still gets its text logged, so no failure passes
 * silently.
 */
#include "app/internal/report.h"

#include <array>
#include <string>
#include <utility>

#include "base/text.h"
#include "collect/query.h"
#include "vcenter/object_types.h"

namespace vcharvest::app {
namespace {

struct Sentence {
  std::string_view step;
  std::string_view text;
};

// The steps reported as their sentence directly followed by the host name, then "Error: " and the text.
constexpr std::array<Sentence, 5> kSentences{{
    {vcenter::step::kViewManager, "Could not get view manager from vcenter: "},
    {vcenter::step::kRootFolder, "Could not get root folder from vcenter: "},
    {vcenter::step::kContainerView, "Could not create container view from vcenter: "},
    {vcenter::step::kView, "Could not get container view from vcenter: "},
    {vcenter::step::kNames, "Could not retrieve object names from vcenter: "},
}};

// Writes four lines: a kConfig failure changes only the first sentence, and the second pair always
// says the connect failed.
void ReportConnect(Log& log, const config::VCenter& vcenter, const Error& failure) {
  const std::string_view sentence =
      failure.kind() == ErrorKind::kConfig ? "Could not parse vcenter url: " : "Could not connect to vcenter: ";
  log.err.Println(sentence, vcenter.Hostname);
  log.err.Println("Error: ", failure);
  log.err.Println("Could not connect to vcenter: ", vcenter.Hostname);
  log.err.Println("Error: ", failure);
}

}  // namespace

void ReportFailure(Log& log, const config::VCenter& vcenter, const Error& failure) {
  const std::string_view step = failure.parts().step;
  if (step == vcenter::step::kConnect) {
    ReportConnect(log, vcenter, failure);
    return;
  }
  if (step == vcenter::step::kCounters) {
    log.err.Println("Could not get performance manager");
    log.err.Println("Error: ", failure);
    return;
  }
  for (const Sentence& sentence : kSentences) {
    if (step != sentence.step) continue;
    // Joined into one argument because Println puts a space between arguments, which would double
    // the one ending the sentence.
    log.err.Println(std::string(sentence.text) + vcenter.Hostname);
    log.err.Println("Error: ", failure);
    return;
  }
  // Raw gets its line end here, added after the escaping so that it stays a real one.
  if (vcenter::IsRetrievalStep(step)) {
    // One line whatever a peer put in it.
    log.out.Raw(EscapeForMessage(failure.message()) + "\n");
    return;
  }
  if (step == vcenter::step::kQueryPerf) {
    log.err.Println("Could not request perfs from vcenter: " + vcenter.Hostname);
    log.err.Println("Error: ", failure);
    return;
  }
  // The failure's own text is not logged here; the sentence already tells the reason.
  if (step == collect::step::kNoClient) {
    log.err.Println("No InfluxDB client, nothing written for vcenter: " + vcenter.Hostname);
    return;
  }
  if (step == kPasswordFileStep) {
    log.err.Println("Skipped vcenter:", vcenter.Hostname);
    log.err.Println(failure);
    return;
  }
  log.err.Println(failure);
}

}  // namespace vcharvest::app
