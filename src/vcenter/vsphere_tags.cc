/*
 * Reads the vSphere tags attached to a pass's objects and merges them into the inventory as tags
 * named after their categories. Objects are asked for in batches, tag ids are resolved through a
 * cache, and the names of one category on one object are joined into one value. The reads use an
 * Automation API session of their own, opened and deleted around them. A tag already set on an
 * object wins over a category of the same name, and the categories that lost are remembered and
 * reported at the end.
 */
#include "vcenter/vsphere_tags.h"

#include <algorithm>
#include <map>
#include <optional>
#include <set>
#include <utility>

#include "base/text.h"
#include "config/tags.h"
#include "vcenter/tag_values.h"

namespace vcharvest::vcenter {
namespace {

// What a tag id stands for once its records are read: the category's name and the tag's; none when the
// tag or its category is gone, or the category is not wanted.
struct TagMeaning {
  std::string category;
  std::string name;
};

// A 404 means the record no longer exists, which the callers treat as "no meaning"; other errors
// end the read.
bool IsGone(const Error& error) {
  return error.kind() == ErrorKind::kHttpStatus && error.parts().http_status == 404;
}

// Reads each tag's and each category's record once per pass.
class TagRecords {
 public:
  // Both arguments are held by reference and must outlive this object.
  TagRecords(automation::Client& client, const NameSelection& wanted) : client_(client), wanted_(wanted) {}

  // Returns a pointer into the cache, valid as long as this object, since an unordered_map keeps
  // its elements in place when it grows. The pointer leads to an empty optional for a tag that is
  // gone or unwanted, and that result is cached too, so its id is not asked for again. Errors are
  // not cached.
  Result<const std::optional<TagMeaning>*> Meaning(const std::string& tag_id) {
    if (auto known = tags_.find(tag_id); known != tags_.end()) return &known->second;
    Result<automation::Tag> tag = client_.GetTag(tag_id);
    std::optional<TagMeaning> meaning;
    if (tag.ok()) {
      Result<const std::optional<std::string>*> category = CategoryName(tag->category_id);
      if (!category.ok()) return category.error();
      // The three stars go through the Result, the pointer and the optional; the test of
      // **category before them guards the last step.
      if (**category && wanted_.Wants(***category)) meaning = TagMeaning{***category, std::move(tag->name)};
    } else if (!IsGone(tag.error())) {
      return tag.error();
    }
    return &tags_.emplace(tag_id, std::move(meaning)).first->second;
  }

 private:
  // Works like Meaning, one level down: tags of one category share a single request, and a
  // category that is gone is remembered as an empty name.
  Result<const std::optional<std::string>*> CategoryName(const std::string& id) {
    if (auto known = categories_.find(id); known != categories_.end()) return &known->second;
    Result<automation::Category> category = client_.GetCategory(id);
    std::optional<std::string> name;
    if (category.ok()) {
      name = std::move(category->name);
    } else if (!IsGone(category.error())) {
      return category.error();
    }
    return &categories_.emplace(id, std::move(name)).first->second;
  }

  automation::Client& client_;
  const NameSelection& wanted_;
  std::unordered_map<std::string, std::optional<TagMeaning>> tags_;
  std::unordered_map<std::string, std::optional<std::string>> categories_;
};

}  // namespace

Result<VsphereTags> ReadVsphereTags(automation::Client& client, std::span<const MoRef> objects,
                                    const NameSelection& wanted,
                                    const std::function<bool(std::string_view)>& taken, std::size_t batch_objects) {
  VsphereTags out;
  TagRecords records(client, wanted);
  std::set<std::string, std::less<>> colliding;
  // A batch size of zero would never advance the loop below.
  batch_objects = std::max<std::size_t>(batch_objects, 1);
  // 250 objects in batches of 100 start at 0, 100 and 200, the last batch holding the remaining
  // 50.
  for (std::size_t first = 0; first < objects.size(); first += batch_objects) {
    Result<std::vector<automation::AttachedTags>> attached =
        client.ListAttachedTags(objects.subspan(first, std::min(batch_objects, objects.size() - first)));
    if (!attached.ok()) return attached.error();
    for (automation::AttachedTags& object : *attached) {
      std::map<std::string, std::vector<std::string>, std::less<>> by_category;
      for (const std::string& tag_id : object.tag_ids) {
        Result<const std::optional<TagMeaning>*> meaning = records.Meaning(tag_id);
        if (!meaning.ok()) return meaning.error();
        if (!**meaning) continue;
        const TagMeaning& tag = ***meaning;
        // Asked only of wanted categories, as Meaning has already emptied the others, so an
        // unwanted one is not listed as colliding.
        if (taken(tag.category)) {
          colliding.insert(tag.category);
          continue;
        }
        by_category[tag.category].push_back(tag.name);
      }
      std::vector<std::string> joined;
      joined.reserve(by_category.size());  // the draft's views of them stay valid
      TagDraft draft;
      for (auto& [category, names] : by_category) {
        // JoinTagValues sorts and removes duplicates, so the value does not depend on the order in
        // which the tag ids arrived.
        SetTag(draft, category, joined.emplace_back(JoinTagValues(std::move(names))));
      }
      ObjectTags tags = draft.Make();
      // Objects left without a tag get no entry, so the merge does not touch them.
      if (!tags.empty()) out.by_object.insert_or_assign(std::move(object.object), std::move(tags));
    }
  }
  out.colliding_categories.assign(colliding.begin(), colliding.end());
  return out;
}

Result<VsphereTags> CollectVsphereTags(const config::VCenter& vcenter, const SessionControl& control,
                                       std::span<const MoRef> objects, const NameSelection& wanted,
                                       const std::function<bool(std::string_view)>& taken) {
  Result<net::Url> endpoint = Endpoint(vcenter);
  if (!endpoint.ok()) return endpoint.error();
  // The address is rebuilt from host and port alone; user name and password go only into
  // CreateSession.
  automation::Client client("https://" + endpoint->HostPort(), SessionTransport(control));
  if (Status created = client.CreateSession(endpoint->user, endpoint->password); !created.ok()) {
    return created.error();
  }
  Result<VsphereTags> tags = ReadVsphereTags(client, objects, wanted, taken);
  // Runs whether or not the read succeeded. A failed delete does not spoil tags that were read: it
  // travels beside them in session_deleted, while a failed read returns its own error.
  Status deleted = client.DeleteSession();
  if (tags.ok()) tags->session_deleted = std::move(deleted);
  return tags;
}

void AddVsphereTags(const config::VCenter& vcenter, const SessionControl& control, const NameSelection& wanted,
                    Inventory& inventory, Reporter& reporter) {
  Result<VsphereTags> read = CollectVsphereTags(vcenter, control, inventory.mors, wanted,
                                                [](std::string_view key) { return config::IsOwnTag(key); });
  // A failed read is reported and leaves the inventory as it was; the pass goes on without these
  // tags.
  if (!read.ok()) {
    reporter.Report(read.error().AtStep(step::kVsphereTags));
    return;
  }
  // Reported on its own, and the tags are still merged.
  if (!read->session_deleted.ok()) reporter.Report(read->session_deleted.error().AtStep(step::kVsphereTags));
  inventory.left_out_categories.insert(read->colliding_categories.begin(), read->colliding_categories.end());
  for (auto& [obj, categories] : read->by_object) {
    ObjectTags& tags = inventory.objects[obj].tags;
    // The draft starts from the tags the object already has, so Contains sees them and Make
    // returns old and new together.
    TagDraft draft(tags);
    for (const auto& [category, value] : categories) {
      if (draft.Contains(category)) {
        // The earlier tag stays and only the category's name is noted. The collision is per
        // object: the same category can still be set on another object that lacks such a tag.
        inventory.left_out_categories.emplace(category);
      } else {
        draft.Set(category, value);
      }
    }
    tags = draft.Make();
  }
}

namespace {

// The set's order makes the text the same from run to run: the names b and a come out as a, then
// b, each quoted and separated by a comma.
std::string QuotedNames(const std::set<std::string, std::less<>>& names) {
  std::string text;
  for (const std::string& name : names) {
    if (!text.empty()) text += ", ";
    text += QuoteForMessage(name);
  }
  return text;
}

}  // namespace

// Gives at most one report for attributes and one for categories, however many objects were
// affected, and none for an empty set. It has to run after AddVsphereTags, which fills the set of
// categories.
void ReportLeftOutNames(const Inventory& inventory, const config::VCenter& vcenter, Reporter& reporter) {
  const auto report = [&](const std::set<std::string, std::less<>>& names, std::string_view kind) {
    if (names.empty()) return;
    reporter.Report(Error(ErrorKind::kInvalid, "Left out as tags on vcenter " + vcenter.Hostname + ": " +
                                                   std::string(kind) + " " + QuotedNames(names) +
                                                   " (a tag of that name is set already)")
                        .AtStep(step::kTagNames));
  };
  report(inventory.left_out_attributes, "custom attributes");
  report(inventory.left_out_categories, "tag categories");
}

}  // namespace vcharvest::vcenter
