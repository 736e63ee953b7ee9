// One object's tags as the inventory holds them: packed into a single text, in key order, each key once.
// Tens of thousands of objects carry a handful of tags each for the whole pass, so they take one allocation
// per object instead of one per tag.
#pragma once

#include <cstddef>
#include <initializer_list>
#include <iosfwd>
#include <iterator>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace vcharvest::vcenter {

class ObjectTags {
 public:
  using Tag = std::pair<std::string_view, std::string_view>;  // key, value

  // Walks the tags in key order; a tag's views last as long as the ObjectTags is neither changed nor gone.
  class Iterator {
   public:
    using iterator_category = std::forward_iterator_tag;
    using value_type = Tag;
    using difference_type = std::ptrdiff_t;
    using pointer = void;
    using reference = Tag;

    Iterator() = default;
    Tag operator*() const { return current_; }
    Iterator& operator++();
    Iterator operator++(int) {
      Iterator before = *this;
      ++*this;
      return before;
    }
    friend bool operator==(const Iterator& a, const Iterator& b) { return a.at_ == b.at_; }

   private:
    friend class ObjectTags;
    Iterator(const char* at, const char* end) : at_(at), end_(end) { Read(); }
    void Read();

    const char* at_ = nullptr;
    const char* end_ = nullptr;
    const char* next_ = nullptr;
    Tag current_{};
  };

  ObjectTags() = default;
  // The tags in key order; of two tags of one key the later stays. Empty values are kept.
  ObjectTags(std::initializer_list<Tag> tags);

  Iterator begin() const { return {packed_.data(), packed_.data() + packed_.size()}; }
  Iterator end() const {
    const char* end = packed_.data() + packed_.size();
    return {end, end};
  }
  bool empty() const { return packed_.empty(); }
  // The value of `key`; none when the object has no such tag.
  std::optional<std::string_view> Find(std::string_view key) const;

  friend bool operator==(const ObjectTags& a, const ObjectTags& b) { return a.packed_ == b.packed_; }

 private:
  friend class TagDraft;
  // Each tag: the key's length, the key, the value's length, the value; lengths as base-128 varints.
  std::string packed_;
};

// "{key=value, ...}", for test failures.
std::ostream& operator<<(std::ostream& out, const ObjectTags& tags);

// The tags of one object while they are made, in any order, as views of texts that outlive Make; one draft
// serves every object of an inventory, so that making them allocates only each object's packed text.
class TagDraft {
 public:
  TagDraft() = default;
  // Starts from `tags`, which must outlive Make.
  explicit TagDraft(const ObjectTags& tags);

  // Sets `key` to `value` (empty too), in place of a tag of that key.
  void Set(std::string_view key, std::string_view value);
  void Erase(std::string_view key);
  bool Contains(std::string_view key) const;
  bool empty() const { return tags_.empty(); }
  // The tags in key order. The draft is empty afterwards and keeps its room.
  ObjectTags Make();

 private:
  std::vector<ObjectTags::Tag> tags_;
};

}  // namespace vcharvest::vcenter
