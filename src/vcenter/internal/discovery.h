// Inventory discovery for the collection pass of one vCenter: the datacenters directly in the root folder,
// one recursive container view per datacenter, the references sorted by object type (object_types.h), one
// paged retrieval per type that has objects and paths to ask, and the names of the measured objects (none
// retrieved when there are none), InventoryPage objects a page at most.
#pragma once

#include <array>
#include <string>
#include <vector>

#include "base/error.h"
#include "base/log.h"
#include "base/moref.h"
#include "config/config.h"
#include "vcenter/failures.h"
#include "vcenter/object_types.h"
#include "vcenter/session.h"
#include "vim/types.h"

namespace vcharvest::vcenter {

struct Discovery {
  std::vector<MoRef> mors;  // the objects of the measured types, in view order, then the datacenters
  Kept kept;
  std::vector<vim::ObjectName> names;  // of every reference of `mors` that a view listed
};

// Per row of kObjectTypes: whether it is measured in the pass (a metric group or a Properties entry names
// its type; object_types.h).
using MeasuredRows = std::array<bool, kObjectTypes.size()>;
MeasuredRows MeasuredRowsOf(const std::vector<config::MetricGroup>& groups,
                            const std::vector<config::PropertySet>& properties);

// The references of `childEntity` whose type is exactly "Datacenter", in order.
std::vector<MoRef> Datacenters(const std::vector<MoRef>& childEntity);

// The type list of every container view: each group's ObjectType in order, repeats kept, then the types
// that only `properties` names, in the order they first appear, then the types of the rows with a view
// rank, in rank order; "Folder" last when the tag source "folder" is on. A type whose row the views cannot
// list (the datacenters) is left out.
std::vector<std::string> ObjectTypes(const std::vector<config::MetricGroup>& groups,
                                     const std::vector<config::PropertySet>& properties = {}, const TagPlan& plan = {});

// `mors` filed by the row of their exact type name (kObjectTypes' order); other types, and types the views
// cannot list, are dropped. `datacenters` are filed under their row when it is measured.
struct SortedRefs {
  std::array<std::vector<MoRef>, kObjectTypes.size()> by_type;
  std::vector<MoRef> measured;  // those of the measured rows, interleaved as in `mors`, then the datacenters
  MeasuredRows measured_rows{};
};
SortedRefs SortRefs(const std::vector<MoRef>& mors, const MeasuredRows& measured,
                    const std::vector<MoRef>& datacenters = {});

// Discovery through an open session. The rows retrieved beside (Retrieval::kBeside) and the names are
// retrieved on a thread of their own while the others are retrieved on the caller's (they need only the
// listed references); the outcomes are taken in row order, the names last, and the first failure in that
// order is the one returned, as the serial pass would, named by its step (failures.h; a row's retrieval by
// the row's step). A datacenter whose container view cannot be created or listed is reported to `reporter`
// and skipped. After a failure no further retrieval is sent and the one in flight beside it is aborted.
// The dump of every reference the views listed, before the sort, and then of the measured datacenters, goes
// to standard output whatever `log.debug` says; the rows' debug lines go to `log`.
// The tag sources of `plan` add their paths to the rows' retrievals (TagPlan::ExtraPaths), "Folder" to the
// views, a retrieval of the datacenters' names (step "datacenters") for "datacenter" and "folder", and one
// of the custom attribute definitions (step "custom_fields") for attributes; without any, nothing is
// added. The rows' retrievals also ask for the paths `properties` names for their type, and keep their
// values. The datacenters' names are also retrieved when a measured row has no tags of its own (its objects'
// tag "datacenter").
Result<Discovery> Discover(Session& session, const config::VCenter& vcenter, const TagPlan& plan,
                           const std::vector<config::PropertySet>& properties, Reporter& reporter, Log& log);

}  // namespace vcharvest::vcenter
