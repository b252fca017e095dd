// The lookups of the node tree: keys in one word, and the first item of each key among an
// item's children (FindChildItem) and among the top-level items (FindNodeItem).
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string_view>
#include <vector>

#include "nodes/probe_table.h"

namespace nodeterm {

class NodeItem;
using NodeItems = std::vector<std::unique_ptr<NodeItem>>;

// ----- keys in one word

// A key of up to 7 bytes exactly: its length (1 to 7) in the low byte, then the bytes. A longer
// key: a hash of it, marked 0xFF in the low byte. No key: kNoKey. Equal keys have equal tags;
// equal exact tags mean equal keys, equal hashed tags need a look at the texts.
constexpr std::uint64_t kNoKey = 0;

inline std::uint64_t KeyTag(std::string_view key) {
  constexpr std::size_t kExactTagBytes = 7;
  if (key.empty()) return kNoKey;
  if (key.size() > kExactTagBytes) return std::hash<std::string_view>{}(key) << 8 | 0xFF;
  std::uint64_t tag = key.size();
  for (std::size_t i = 0; i < key.size(); ++i) {
    tag |= std::uint64_t{static_cast<unsigned char>(key[i])} << (8 * (i + 1));
  }
  return tag;
}

inline bool IsExactTag(std::uint64_t tag) {
  return (tag & 0xFF) != 0xFF;
}

// True when an item whose tag went from `oldTag` to `newTag` may have another key now: the tags
// differ, or the tag is a hash that two keys may share.
inline bool KeysMayDiffer(std::uint64_t oldTag, std::uint64_t newTag) {
  return oldTag != newTag || !IsExactTag(oldTag);
}

// ----- the first child of each key

// The first of one item's children, in row order, whose key is a given decimal: what a walk over
// the children from the first finds. Contract: find(children, key) is that child, or null, as
// long as the owner of `children` tells this index, in order, of every child appended (added,
// after reserveOne) and of every child whose key may have changed (retagged), giving the tag of
// each child's key; children are never removed or moved. After reserveOne, added cannot fail;
// reserveOne and retagged may fail only for want of memory.
//
// How: the tags side by side, walked while there are few children; beyond that a table of the
// first child of each tag, which a later child never displaces, and which hands a child's place
// to the next child of its old tag when its key changes. The child found last is remembered.
class ChildIndex {
 public:
  NodeItem* find(const NodeItems& children, std::string_view key) const;  // inline below
  // Room for one more child; `children` still without it. Inline below.
  void reserveOne(const NodeItems& children);
  // `child`, now the last of `children`, with the tag `tag`. Inline below.
  void added(NodeItem& child, std::uint64_t tag);
  // The key of `child` may have changed (see KeysMayDiffer): its tag went from `oldTag` to
  // `newTag`.
  void retagged(const NodeItems& children, NodeItem& child, std::uint64_t oldTag,
                std::uint64_t newTag);

 private:
  struct Slot {
    std::uint64_t tag = kNoKey;
    NodeItem* first = nullptr;
  };
  static constexpr std::size_t kWalkedChildren = 8;  // children a lookup walks; beyond, the table

  NodeItem* findHashed(const NodeItems& children, std::string_view key, std::uint64_t tag) const;
  void makeTable(const NodeItems& children);
  void fileLast(NodeItem& child, std::uint64_t tag);
  void offer(NodeItem& child, std::uint64_t tag);
  void withdraw(const NodeItems& children, const NodeItem& child, std::uint64_t tag);

  // The child the last lookup found, the first of its tag until a child's key changes: a node's
  // value items are looked up again and again.
  mutable std::uint64_t foundTag_ = kNoKey;
  mutable NodeItem* found_ = nullptr;
  ProbeTable<Slot> firsts_;          // empty while there are few children
  std::vector<std::uint64_t> tags_;  // of each child, by row
};

// ----- the first top-level item of each key

// The first top-level item, in row order, filed under each tag: what a walk over the top level
// finds. Contract: find(key) is the first item filed under the tag of `key` whose key is `key`,
// or null, as long as the tree tells this index of every item appended (added) and of every item
// whose key may have changed (retagged), in row order; an item filed under kNoKey is never found.
// clear() forgets all items.
//
// How: a table of the items of each tag, each list in row order, so an item that leaves a list
// hands the first place to the next in no more steps than the list is long.
class TopLevelIndex {
 public:
  NodeItem* find(std::string_view key) const;  // inline below
  void added(NodeItem& item, std::uint64_t tag);
  void retagged(NodeItem& item, std::uint64_t oldTag, std::uint64_t newTag);
  void clear() { lists_.clear(); }

 private:
  struct Slot {
    std::uint64_t tag = kNoKey;
    NodeItem* first = nullptr;  // items.front(): a lookup reads no list
    std::vector<NodeItem*> items;
  };
  NodeItem* findHashed(const Slot& slot, std::string_view key) const;
  void file(NodeItem& item, std::uint64_t tag);
  void withdraw(NodeItem& item, std::uint64_t tag);

  ProbeTable<Slot> lists_;
};

// ----- inline: the lookups and appends of every line

// An exact tag is its key: the remembered child, else the first of the tag from the table or a
// walk over the tags, with no text read. A hashed tag needs the texts (findHashed).
inline NodeItem* ChildIndex::find(const NodeItems& children, std::string_view key) const {
  const std::uint64_t tag = KeyTag(key);
  if (tag == kNoKey) return nullptr;
  if (!IsExactTag(tag)) return findHashed(children, key, tag);
  if (tag == foundTag_) return found_;
  NodeItem* found = nullptr;
  if (firsts_.capacity() != 0) {
    const Slot* slot = firsts_.find(tag);
    if (slot) found = slot->first;
  } else {
    for (std::size_t i = 0; i < tags_.size(); ++i) {
      if (tags_[i] == tag) {
        found = children[i].get();
        break;
      }
    }
  }
  if (found) {
    foundTag_ = tag;
    found_ = found;
  }
  return found;
}

inline void ChildIndex::reserveOne(const NodeItems& children) {
  if (tags_.size() == tags_.capacity()) tags_.reserve(std::max<std::size_t>(4, tags_.size() * 2));
  if (firsts_.capacity() == 0) {
    if (children.size() + 1 <= kWalkedChildren) return;
    makeTable(children);
  }
  firsts_.reserveOne();
}

inline void ChildIndex::added(NodeItem& child, std::uint64_t tag) {
  tags_.push_back(tag);
  if (firsts_.capacity() != 0) fileLast(child, tag);
}

// `child` comes after every child filed: it is the first of its tag only when the tag is new.
inline void ChildIndex::fileLast(NodeItem& child, std::uint64_t tag) {
  if (tag == kNoKey) return;
  Slot& slot = firsts_.insert(tag);
  if (!slot.first) slot.first = &child;
}

inline NodeItem* TopLevelIndex::find(std::string_view key) const {
  const std::uint64_t tag = KeyTag(key);
  const Slot* slot = tag == kNoKey ? nullptr : lists_.find(tag);
  if (!slot) return nullptr;
  return IsExactTag(tag) ? slot->first : findHashed(*slot, key);
}

}  // namespace nodeterm
