/*
 * Turns the texts of Tags into TagSource values and removes the entries that cannot stand
 * together. ParseTagSource tries the plain words first, then the two prefixes, whose names
 * ParseNamed checks. CheckTagEntries compares each parsed entry with those kept before it, by
 * value and by the key from TagKeyOf, and rewrites the list. TagSources parses texts again but
 * looks for no conflicts, so it relies on a list that CheckTagEntries has already reduced.
 */
#include "config/tags.h"

#include <algorithm>
#include <array>
#include <optional>
#include <utility>

#include "base/text.h"
#include "config/internal/field_error.h"

namespace vcharvest::config {
namespace {

struct NamedSource {
  std::string_view entry;
  TagSourceKind kind;
};

// Read in both directions: ParseTagSource finds the kind by the word, TagKeyOf the word by the
// kind. The word is therefore also the tag's key, and a plain kind without a row here would get an
// empty key.
constexpr std::array<NamedSource, 5> kPlainSources = {{
    {"datacenter", TagSourceKind::kDatacenter},
    {"cluster", TagSourceKind::kCluster},
    {"moid", TagSourceKind::kMoid},
    {"folder", TagSourceKind::kFolder},
    {"guest", TagSourceKind::kGuest},
}};

constexpr std::string_view kAttributePrefix = "attribute:";
constexpr std::string_view kCategoryPrefix = "category:";

// The tags of every point, of machines and of instance points, and those the sources above set.
constexpr std::array<std::string_view, 11> kOwnTags = {"host",       "name",    "datastore", "esx",
                                                       "cluster",    "respool", "instance",  "datacenter",
                                                       "moid",       "folder",  "guest"};

Error Refused(std::string text) { return Error(ErrorKind::kConfig, std::move(text)); }

// `name` is what follows the prefix, taken as it is, without trimming or case folding:
// "attribute:host" is refused for the tag it would replace, "attribute:Host" is accepted.
Result<TagSource> ParseNamed(TagSourceKind kind, std::string_view prefix, std::string_view name) {
  const std::string what = kind == TagSourceKind::kAttribute ? "attribute" : "category";
  if (name.empty()) return Refused(QuoteForMessage(prefix) + " names no " + what + ": write " +
                                   QuoteForMessage(std::string(prefix) + "<name>") + " or " +
                                   QuoteForMessage(std::string(prefix) + "*"));
  if (name != kEveryName && name.find('*') != std::string_view::npos) {
    return Refused(QuoteForMessage(std::string(prefix) + std::string(name)) + ": only \"*\" alone selects every " +
                   what + ", a name cannot hold one");
  }
  if (name != kEveryName && IsOwnTag(name)) {
    return Refused(QuoteForMessage(std::string(prefix) + std::string(name)) + ": the " + what + " would replace " +
                   "the tag " + QuoteForMessage(name) + " that vcharvest sets");
  }
  return TagSource{kind, std::string(name)};
}

}  // namespace

Result<TagSource> ParseTagSource(std::string_view entry) {
  for (const NamedSource& plain : kPlainSources) {
    if (entry == plain.entry) return TagSource{plain.kind};
  }
  if (entry.starts_with(kAttributePrefix)) {
    return ParseNamed(TagSourceKind::kAttribute, kAttributePrefix, entry.substr(kAttributePrefix.size()));
  }
  if (entry.starts_with(kCategoryPrefix)) {
    return ParseNamed(TagSourceKind::kCategory, kCategoryPrefix, entry.substr(kCategoryPrefix.size()));
  }
  return Refused("unknown tag source " + QuoteForMessage(entry) +
                 "; known: datacenter, cluster, moid, folder, guest, attribute:<name>, attribute:*, "
                 "category:<name>, category:*");
}

std::string TagKeyOf(const TagSource& source) {
  switch (source.kind) {
    case TagSourceKind::kAttribute:
    case TagSourceKind::kCategory:
      // An empty key means "not known yet", and CheckTagEntries leaves such a source out of its
      // key comparison.
      return source.name == kEveryName ? std::string() : source.name;
    default:
      for (const NamedSource& plain : kPlainSources) {
        if (plain.kind == source.kind) return std::string(plain.entry);
      }
  }
  return std::string();
}

bool IsOwnTag(std::string_view key) { return std::ranges::find(kOwnTags, key) != kOwnTags.end(); }

// For cluster, attribute:Own, category:Own, cluster the first two are kept. The third is refused
// because Tags[1] sets "Own" already, the fourth because it repeats Tags[0]; only the third's
// error is returned. Positions in the messages are those of the list as passed in, not of the
// shortened one.
Status CheckTagEntries(std::vector<std::string>& entries) {
  std::optional<Error> first;
  std::vector<std::string> kept;
  std::vector<std::pair<TagSource, std::size_t>> sources;  // the kept ones, with their positions
  for (std::size_t i = 0; i < entries.size(); ++i) {
    const std::string path = "Tags[" + std::to_string(i) + "]";
    Result<TagSource> source = ParseTagSource(entries[i]);
    std::optional<Error> refusal;
    if (!source.ok()) {
      refusal = internal::FieldError(path, source.error().message());
    } else {
      const std::string key = TagKeyOf(*source);
      for (const auto& [earlier, at] : sources) {
        const std::string before = "Tags[" + std::to_string(at) + "]";
        // Tested before the keys, since two "attribute:*" entries have empty keys and only this
        // comparison finds the repeat.
        if (earlier == *source) {
          refusal = internal::FieldError(path, QuoteForMessage(entries[i]) + " repeats " + before);
          break;
        }
        // "attribute:*" passes beside "attribute:Own" or "category:*", because a key that is empty
        // on either side never matches.
        if (!key.empty() && TagKeyOf(earlier) == key) {
          refusal = internal::FieldError(path, QuoteForMessage(entries[i]) + " sets the tag " +
                                                   QuoteForMessage(key) + " that " + before + " sets");
          break;
        }
      }
    }
    if (refusal) {
      // Later refusals are dropped, but the loop goes on so that their entries leave the list too.
      if (!first) first = std::move(refusal);
      continue;
    }
    sources.emplace_back(*source, i);
    kept.push_back(std::move(entries[i]));
  }
  // Replaced even when an error is returned, so the caller holds the usable entries either way.
  entries = std::move(kept);
  if (first) return *first;
  return Status();
}

std::vector<TagSource> TagSources(const std::vector<std::string>& entries) {
  std::vector<TagSource> sources;
  for (const std::string& entry : entries) {
    Result<TagSource> source = ParseTagSource(entry);
    if (source.ok()) sources.push_back(std::move(*source));
  }
  return sources;
}

}  // namespace vcharvest::config
