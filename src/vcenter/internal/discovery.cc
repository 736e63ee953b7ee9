#include "vcenter/internal/discovery.h"

#include <algorithm>
#include <span>
#include <atomic>
#include <optional>
#include <string_view>
#include <system_error>
#include <thread>
#include <utility>

#include "base/log.h"
#include "base/memory.h"
#include "config/tags.h"
#include "config/properties.h"
#include "net/http.h"
#include "vcenter/internal/dump.h"
#include "vim/client.h"
#include "vim/custom_fields.h"
#include "vim/objects.h"

namespace vcharvest::vcenter {
namespace {

using Records = Result<std::vector<vim::ObjectRecord>>;

// What each row's retrieval asks for: the row's own paths, those the tag sources add, then the chosen
// properties of the row's type (configuration Properties) that are not among them.
struct RowRequests {
  std::array<std::vector<std::string_view>, kObjectTypes.size()> paths;
  std::array<std::vector<std::string_view>, kObjectTypes.size()> chosen;

  vim::ObjectPaths Of(std::size_t row) const { return {paths[row], kObjectTypes[row].rules, chosen[row]}; }
};

// The machines' row: its tag paths go in a retrieval of their own (MachineTagRetrieval).
constexpr std::size_t kMachineRow = *FindObjectType("VirtualMachine");

RowRequests RequestsOf(const TagPlan& plan, const std::vector<config::PropertySet>& properties) {
  RowRequests requests;
  for (std::size_t row = 0; row < kObjectTypes.size(); ++row) {
    const ObjectType& type = kObjectTypes[row];
    std::vector<std::string_view>& paths = requests.paths[row];
    paths.assign(type.paths.begin(), type.paths.end());
    if (row != kMachineRow) {
      for (std::string_view extra : plan.ExtraPaths(type.name)) paths.push_back(extra);
    }
    requests.chosen[row] = config::PropertyPathsOf(properties, type.name);
    for (std::string_view chosen : requests.chosen[row]) {
      if (std::find(paths.begin(), paths.end(), chosen) == paths.end()) paths.push_back(chosen);
    }
  }
  return requests;
}

// Whether the row of `row` is retrieved: it has references and paths to ask for.
bool Retrieved(const RowRequests& requests, const SortedRefs& sorted, std::size_t row) {
  return !sorted.by_type[row].empty() && !requests.paths[row].empty();
}

// Whether a measured row takes the common record (object_types.h), whose tag "datacenter" needs the
// datacenters' names.
bool TakesCommonRecord(const MeasuredRows& measured, std::size_t row) {
  return measured[row] && kObjectTypes[row].tags == nullptr;
}

// The references whose datacenter the views' lists note: every one for the tag sources "datacenter" and
// "folder", else those of the rows that take the common record.
struct DatacenterNotes {
  bool every = false;
  MeasuredRows rows{};

  DatacenterNotes(const TagPlan& plan, const MeasuredRows& measured) : every(plan.datacenter || plan.folder) {
    for (std::size_t row = 0; row < kObjectTypes.size(); ++row) rows[row] = TakesCommonRecord(measured, row);
  }
  bool any() const { return every || std::ranges::find(rows, true) != rows.end(); }
  bool Wanted(const MoRef& ref) const {
    if (every) return true;
    const std::optional<std::size_t> row = FindObjectType(ref.type);
    return row && rows[*row];
  }
};

// The container views the retrievals go through, and the references they list.
struct Views {
  std::vector<MoRef> views;
  std::vector<MoRef> mors;
};

// The row's paths (its own, those the tag sources add and the chosen properties) of its objects: one paged
// retrieval through every view, or of the listed objects themselves for a row the views cannot list.
Records RetrieveRow(Session& session, const RowRequests& requests, std::size_t row, const Views& views,
                    const SortedRefs& sorted, const net::AbortSignal* abort = nullptr) {
  const ObjectType& type = kObjectTypes[row];
  const MoRef& collector = session.content().propertyCollector;
  if (type.listing == Listing::kRootFolder) {
    return vim::RetrieveListedObjects(session.client(), collector, sorted.by_type[row], type.name, requests.Of(row),
                                      session.inventory_page(), abort);
  }
  return vim::RetrieveObjects(session.client(), collector, views.views, type.name, requests.Of(row),
                              session.inventory_page(), abort);
}

// The same retrieval, each page's records taken by the row's `keep` as soon as the page is decoded: the
// machines' records are the largest of the pass, and their pages are never all held at once.
Status KeepRow(Session& session, const RowRequests& requests, std::size_t row, const Views& views,
               const SortedRefs& sorted, Log& log, Kept& kept) {
  const ObjectType& type = kObjectTypes[row];
  const MoRef& collector = session.content().propertyCollector;
  const vim::RecordPage keep = [&](std::vector<vim::ObjectRecord>& records) { type.keep(records, log, kept); };
  if (type.listing == Listing::kRootFolder) {
    return vim::RetrieveListedObjectPages(session.client(), collector, sorted.by_type[row], type.name,
                                          requests.Of(row), session.inventory_page(), keep);
  }
  return vim::RetrieveObjectPages(session.client(), collector, views.views, type.name, requests.Of(row),
                                  session.inventory_page(), keep);
}

// The names of the measured rows' objects that the views listed; no call when they listed none.
Result<std::vector<vim::ObjectName>> RetrieveNames(Session& session, const Views& views, const SortedRefs& sorted,
                                                   const net::AbortSignal* abort) {
  std::vector<std::string_view> types;
  for (std::size_t row = 0; row < kObjectTypes.size(); ++row) {
    const ObjectType& type = kObjectTypes[row];
    if (sorted.measured_rows[row] && type.listing == Listing::kViews && !sorted.by_type[row].empty()) {
      types.push_back(type.name);
    }
  }
  if (types.empty()) return std::vector<vim::ObjectName>{};
  return vim::RetrieveNames(session.client(), session.content().propertyCollector, views.views, types,
                            session.inventory_page(), abort);
}

// Every datacenter's container view and the references it lists, in order; a datacenter whose view
// cannot be created or read is reported and skipped. The datacenter of each reference `notes` wants is
// noted in `datacenter_of`.
Views ListViews(Session& session, const std::vector<MoRef>& datacenters, const std::vector<std::string>& objectTypes,
                Reporter& reporter, const DatacenterNotes& notes, RefMap<MoRef>& datacenter_of) {
  vim::Client& client = session.client();
  const vim::ServiceContent& content = session.content();
  Views listed_views;
  std::vector<MoRef>& mors = listed_views.mors;
  for (const MoRef& datacenter : datacenters) {
    Result<MoRef> view = vim::CreateContainerView(client, content.viewManager, datacenter, objectTypes, true);
    if (!view.ok()) {
      reporter.Report(view.error().AtStep(step::kContainerView));
      continue;
    }
    Result<std::vector<MoRef>> listed = vim::RetrieveView(client, content.propertyCollector, *view);
    if (!listed.ok()) {
      reporter.Report(listed.error().AtStep(step::kView));
      continue;
    }
    if (notes.any()) {
      if (notes.every) datacenter_of.reserve(datacenter_of.size() + listed->size());
      for (const MoRef& ref : *listed) {
        if (notes.Wanted(ref)) datacenter_of.insert_or_assign(ref, datacenter);
      }
    }
    mors.insert(mors.end(), std::make_move_iterator(listed->begin()), std::make_move_iterator(listed->end()));
    listed_views.views.push_back(std::move(*view));
  }
  return listed_views;
}

// What the tag "datacenter" and the tag source "folder" need of the datacenters: their names and VM folders.
Status KeepDatacenters(Session& session, const std::vector<MoRef>& datacenters, Kept& kept) {
  if (datacenters.empty()) return {};
  static constexpr std::string_view kNameOnly[] = {"name"};
  static constexpr std::string_view kWithVmFolder[] = {"name", "vmFolder"};
  const std::span<const std::string_view> paths =
      kept.plan.folder ? std::span<const std::string_view>(kWithVmFolder) : std::span<const std::string_view>(kNameOnly);
  Records records = vim::RetrieveListedObjects(session.client(), session.content().propertyCollector, datacenters,
                                               "Datacenter", {paths, &vim::kDatacenterRules}, session.inventory_page());
  if (!records.ok()) return records.error().AtStep(step::kDatacenters);
  for (vim::ObjectRecord& record : *records) {
    kept.datacenters.insert_or_assign(record.obj, DatacenterRecord{std::move(record.name), record.vmFolder});
  }
  return {};
}

// The custom attribute definitions the pass wants, once; a vCenter without a CustomFieldsManager has none.
Status KeepAttributeDefinitions(Session& session, Kept& kept) {
  const vim::ServiceContent& content = session.content();
  std::vector<vim::CustomFieldDef> definitions;
  if (!content.customFieldsManager.value.empty()) {
    Result<std::vector<vim::CustomFieldDef>> retrieved =
        vim::RetrieveCustomFieldDefs(session.client(), content.propertyCollector, content.customFieldsManager);
    if (!retrieved.ok()) return retrieved.error().AtStep(step::kCustomFields);
    definitions = std::move(*retrieved);
  }
  kept.attributes.emplace(definitions, kept.plan.attributes, [](std::string_view key) { return config::IsOwnTag(key); });
  // Without a wanted definition no object's values can become tags: they are not asked for.
  if (!kept.attributes->any()) kept.plan.attributes = {};
  return {};
}

// The outcomes of the retrievals that need nothing but the listed references; nothing where no call was
// made (an empty list, or a retrieval not sent after a failure).
struct SideResults {
  std::array<std::optional<Records>, kObjectTypes.size()> rows;
  std::optional<Result<std::vector<vim::ObjectName>>> names;
};

// The rows retrieved beside and the names, on a thread of their own while the other rows are retrieved
// on the caller's: those answers take the vCenter longest, and these need nothing from them. They go out
// one after the other in the order the pass takes them, each only while neither an earlier one nor the
// caller's retrievals have failed; Stop aborts the one in flight. The small answers run beside one large
// one (the caller's come one after the other), so that no two large answers are held at once. When the
// system refuses a thread they run on the caller's thread once taken, in the serial order.
//
// Threads: Stop may be called from the caller's thread while Run is on the side thread (`stopped_` and
// `abandoned_` are made for that); `results_` is written by Run alone and read by the caller only after
// the join in Take (or after Run on the caller's own thread).
class SideRetrievals {
 public:
  SideRetrievals(Session& session, const Views& views, const RowRequests& requests, const SortedRefs& sorted)
      : session_(session), views_(views), requests_(requests), sorted_(sorted) {
    try {
      thread_ = std::jthread([this] { Run(); });
    } catch (const std::system_error&) {
      // Taken later on this thread.
    }
  }
  SideRetrievals(const SideRetrievals&) = delete;
  SideRetrievals& operator=(const SideRetrievals&) = delete;
  // Aborts the request in flight and waits for it; nothing more is sent.
  ~SideRetrievals() { Stop(); }

  // No retrieval is sent after this, and the one in flight ends at once.
  void Stop() {
    stopped_ = true;
    abandoned_.Abort();
  }

  // Every outcome, once the retrievals have ended. Called once, on the caller's thread.
  SideResults& Take() {
    if (thread_.joinable()) {
      thread_.join();
    } else if (!ran_.exchange(true)) {
      Run();
    }
    return results_;
  }

 private:
  void Run() {
    for (std::size_t row = 0; row < kObjectTypes.size(); ++row) {
      if (kObjectTypes[row].retrieval != Retrieval::kBeside || !Retrieved(requests_, sorted_, row)) continue;
      if (stopped_) return;
      results_.rows[row] = RetrieveRow(session_, requests_, row, views_, sorted_, &abandoned_);
      if (!results_.rows[row]->ok()) return;
    }
    if (stopped_) return;
    results_.names = RetrieveNames(session_, views_, sorted_, &abandoned_);
  }

  Session& session_;
  const Views& views_;
  const RowRequests& requests_;
  const SortedRefs& sorted_;
  SideResults results_;
  std::atomic<bool> ran_{false};
  std::atomic<bool> stopped_{false};
  net::AbortSignal abandoned_;
  std::jthread thread_;  // last: joined before the members it uses go
};

// What a machine's tag sources read (TagPlan::ExtraPaths of machines), by machine.
struct MachineTagPart {
  MoRef parent;
  std::vector<vim::CustomFieldValue> customValue;
};

// The machines' tag paths ("parent", "customValue") in one paged retrieval through the views of its own, on a
// thread of its own beside the summaries: the vCenter reads them on another core while it builds the
// summaries' pages, which took it a third longer with them. Nothing is sent without such paths. Stop aborts
// it; when the system refuses a thread it runs on the caller's thread once taken.
class MachineTagRetrieval {
 public:
  MachineTagRetrieval(Session& session, const Views& views, const SortedRefs& sorted, const TagPlan& plan)
      : session_(session), views_(views), paths_(plan.ExtraPaths(kObjectTypes[kMachineRow].name)) {
    if (paths_.empty() || sorted.by_type[kMachineRow].empty()) return;
    wanted_ = true;
    try {
      thread_ = std::jthread([this] { Run(); });
    } catch (const std::system_error&) {
      // Taken later on this thread.
    }
  }
  MachineTagRetrieval(const MachineTagRetrieval&) = delete;
  MachineTagRetrieval& operator=(const MachineTagRetrieval&) = delete;
  ~MachineTagRetrieval() { Stop(); }

  void Stop() { abandoned_.Abort(); }

  // Gives each kept machine its parts, once the retrieval has ended; a machine the retrieval did not list
  // gets none. Called once, on the caller's thread.
  Status Give(Kept& kept) {
    if (!wanted_) return {};
    if (thread_.joinable()) {
      thread_.join();
    } else {
      Run();
    }
    if (!status_.ok()) return status_;
    for (std::vector<VmRecord>& page : kept.vms) {
      for (VmRecord& vm : page) {
        const auto part = parts_.find(vm.obj);
        if (part == parts_.end()) continue;
        if (kept.plan.folder) vm.folder = std::move(part->second.parent);
        if (!kept.plan.attributes.empty()) vm.customValue = std::move(part->second.customValue);
      }
    }
    parts_ = {};
    return {};
  }

 private:
  void Run() {
    const vim::ObjectPaths paths{paths_, kObjectTypes[kMachineRow].rules};
    const vim::RecordPage keep = [this](std::vector<vim::ObjectRecord>& records) {
      for (vim::ObjectRecord& record : records) {
        parts_.insert_or_assign(record.obj, MachineTagPart{std::move(record.parent), std::move(record.customValue)});
      }
    };
    status_ = vim::RetrieveObjectPages(session_.client(), session_.content().propertyCollector, views_.views,
                                       kObjectTypes[kMachineRow].name, paths, session_.inventory_page(), keep,
                                       &abandoned_);
  }

  Session& session_;
  const Views& views_;
  const std::vector<std::string_view> paths_;
  bool wanted_ = false;
  RefMap<MachineTagPart> parts_;
  Status status_;
  net::AbortSignal abandoned_;
  std::jthread thread_;  // last: joined before the members it uses go
};

// The measured objects that no view lists (the datacenters), which the dump shows after the views' references.
std::span<const MoRef> OutsideTheViews(const SortedRefs& sorted) {
  for (std::size_t row = 0; row < kObjectTypes.size(); ++row) {
    if (kObjectTypes[row].listing == Listing::kRootFolder) return sorted.by_type[row];
  }
  return {};
}

// Whether a row retrieved on the caller's thread comes after `row`.
bool CallerRowFollows(std::size_t row) {
  for (std::size_t next = row + 1; next < kObjectTypes.size(); ++next) {
    if (kObjectTypes[next].retrieval == Retrieval::kOnCaller) return true;
  }
  return false;
}

}  // namespace

std::vector<MoRef> Datacenters(const std::vector<MoRef>& childEntity) {
  std::vector<MoRef> datacenters;
  for (const MoRef& child : childEntity) {
    if (child.type == "Datacenter") datacenters.push_back(child);
  }
  return datacenters;
}

MeasuredRows MeasuredRowsOf(const std::vector<config::MetricGroup>& groups,
                            const std::vector<config::PropertySet>& properties) {
  MeasuredRows measured{};
  for (std::size_t row = 0; row < kObjectTypes.size(); ++row) {
    const std::string_view type = kObjectTypes[row].name;
    if (!config::IsMeasuredType(type)) continue;
    measured[row] =
        std::ranges::any_of(groups, [&](const config::MetricGroup& group) { return group.ObjectType == type; }) ||
        !config::PropertyPathsOf(properties, type).empty();
  }
  return measured;
}

std::vector<std::string> ObjectTypes(const std::vector<config::MetricGroup>& groups,
                                     const std::vector<config::PropertySet>& properties, const TagPlan& plan) {
  const auto listable = [](std::string_view type) {
    const std::optional<std::size_t> row = FindObjectType(type);
    return !row || kObjectTypes[*row].listing == Listing::kViews;
  };
  std::vector<const ObjectType*> ranked;
  for (const ObjectType& type : kObjectTypes) {
    if (type.view_rank > 0) ranked.push_back(&type);
  }
  std::ranges::sort(ranked, {}, &ObjectType::view_rank);
  std::vector<std::string> types;
  types.reserve(groups.size() + ranked.size());
  for (const config::MetricGroup& group : groups) {
    if (listable(group.ObjectType)) types.push_back(group.ObjectType);
  }
  const std::size_t of_groups = types.size();
  for (const config::PropertySet& entry : properties) {
    for (const std::string& type : entry.ObjectType) {
      const std::optional<std::size_t> row = FindObjectType(type);
      const bool listed_anyway = row && kObjectTypes[*row].view_rank > 0;
      if (!listable(type) || listed_anyway || std::find(types.begin(), types.end(), type) != types.end()) continue;
      types.push_back(type);
    }
  }
  (void)of_groups;
  for (const ObjectType* type : ranked) types.emplace_back(type->name);
  if (plan.folder) types.emplace_back("Folder");
  return types;
}

SortedRefs SortRefs(const std::vector<MoRef>& mors, const MeasuredRows& measured,
                    const std::vector<MoRef>& datacenters) {
  SortedRefs sorted;
  sorted.measured_rows = measured;
  const auto row_of = [](const MoRef& ref) -> std::optional<std::size_t> {
    const std::optional<std::size_t> row = FindObjectType(ref.type);
    if (!row || kObjectTypes[*row].listing != Listing::kViews) return std::nullopt;
    return row;
  };
  // Counted first: lists of tens of thousands of references grown by doubling would copy each several times
  // into fresh pages.
  std::array<std::size_t, kObjectTypes.size()> counts{};
  std::size_t measured_count = datacenters.size();
  for (const MoRef& ref : mors) {
    if (const std::optional<std::size_t> row = row_of(ref)) {
      ++counts[*row];
      if (measured[*row]) ++measured_count;
    }
  }
  for (std::size_t row = 0; row < kObjectTypes.size(); ++row) sorted.by_type[row].reserve(counts[row]);
  sorted.measured.reserve(measured_count);
  for (const MoRef& ref : mors) {
    const std::optional<std::size_t> row = row_of(ref);
    if (!row) continue;
    sorted.by_type[*row].push_back(ref);
    if (measured[*row]) sorted.measured.push_back(ref);
  }
  for (std::size_t row = 0; row < kObjectTypes.size(); ++row) {
    if (kObjectTypes[row].listing != Listing::kRootFolder || !measured[row]) continue;
    sorted.by_type[row] = datacenters;
    sorted.measured.insert(sorted.measured.end(), datacenters.begin(), datacenters.end());
  }
  return sorted;
}

Result<Discovery> Discover(Session& session, const config::VCenter& vcenter, const TagPlan& plan,
                           const std::vector<config::PropertySet>& properties, Reporter& reporter, Log& log) {
  vim::Client& client = session.client();
  const vim::ServiceContent& content = session.content();

  if (Status status = vim::RetrieveAllProperties(client, content.propertyCollector, content.viewManager);
      !status.ok()) {
    return status.error().AtStep(step::kViewManager);
  }
  Result<std::vector<MoRef>> children = vim::RetrieveChildEntity(client, content.propertyCollector, content.rootFolder);
  if (!children.ok()) return children.error().AtStep(step::kRootFolder);

  Discovery discovery;
  discovery.kept.plan = plan;
  const MeasuredRows measured = MeasuredRowsOf(vcenter.MetricGroups, properties);
  const DatacenterNotes notes(plan, measured);
  const std::vector<MoRef> datacenters = Datacenters(*children);
  const Views views = ListViews(session, datacenters, ObjectTypes(vcenter.MetricGroups, properties, plan), reporter,
                                notes, discovery.kept.datacenterOf);
  SortedRefs sorted = SortRefs(views.mors, measured, datacenters);
  log.out.Raw(DumpMors(views.mors, OutsideTheViews(sorted)));
  if (notes.any()) {
    if (Status kept = KeepDatacenters(session, datacenters, discovery.kept); !kept.ok()) return kept.error();
  }
  if (!plan.attributes.empty()) {
    if (Status kept = KeepAttributeDefinitions(session, discovery.kept); !kept.ok()) return kept.error();
  }

  const RowRequests requests = RequestsOf(discovery.kept.plan, properties);
  SideRetrievals side(session, views, requests, sorted);
  MachineTagRetrieval machine_tags(session, views, sorted, discovery.kept.plan);
  for (std::size_t row = 0; row < kObjectTypes.size(); ++row) {
    const ObjectType& type = kObjectTypes[row];
    if (type.retrieval != Retrieval::kOnCaller || !Retrieved(requests, sorted, row)) continue;
    Status kept = KeepRow(session, requests, row, views, sorted, log, discovery.kept);
    if (kept.ok() && row == kMachineRow) kept = machine_tags.Give(discovery.kept);
    if (!kept.ok()) {
      side.Stop();
      machine_tags.Stop();
      return kept.error().AtStep(type.step);
    }
    if (CallerRowFollows(row)) ReturnFreedMemory();  // the records' pages, before the next answer arrives
  }
  SideResults& results = side.Take();
  for (std::size_t row = 0; row < kObjectTypes.size(); ++row) {
    const ObjectType& type = kObjectTypes[row];
    if (type.retrieval != Retrieval::kBeside || !Retrieved(requests, sorted, row)) continue;
    if (log.debug && !type.heading.empty()) log.out.Println(type.heading);
    Records& records = *results.rows[row];
    if (!records.ok()) return records.error().AtStep(type.step);
    type.keep(*records, log, discovery.kept);
  }
  if (!results.names->ok()) return results.names->error().AtStep(step::kNames);
  discovery.names = std::move(**results.names);
  discovery.mors = std::move(sorted.measured);
  return discovery;
}

}  // namespace vcharvest::vcenter
