// The lookups of the node tree: keys in one word, and the first item of each key among an
// item's children (FindChildItem) and among the top-level items (FindNodeItem).
#pragma once

#include <cstddef>
#include <cstdint>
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
std::uint64_t KeyTag(std::string_view key);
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
  NodeItem* find(const NodeItems& children, std::string_view key) const;
  // Room for one more child; `children` still without it.
  void reserveOne(const NodeItems& children);
  // `child`, now the last of `children`, with the tag `tag`.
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
  NodeItem* find(std::string_view key) const;
  void added(NodeItem& item, std::uint64_t tag);
  void retagged(NodeItem& item, std::uint64_t oldTag, std::uint64_t newTag);
  void clear() { lists_.clear(); }

 private:
  struct Slot {
    std::uint64_t tag = kNoKey;
    NodeItem* first = nullptr;  // items.front(): a lookup reads no list
    std::vector<NodeItem*> items;
  };
  void file(NodeItem& item, std::uint64_t tag);
  void withdraw(NodeItem& item, std::uint64_t tag);

  ProbeTable<Slot> lists_;
};

}  // namespace nodeterm
