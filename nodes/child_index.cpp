#include "nodes/child_index.h"

#include <algorithm>
#include <functional>

#include "nodes/node_tree.h"

namespace nodeterm {

namespace {
constexpr std::size_t kExactTagBytes = 7;
constexpr std::uint64_t kHashedTag = 0xFF;
constexpr std::size_t kWalkedChildren = 8;  // children a lookup walks; with more, the table
}  // namespace

std::uint64_t KeyTag(std::string_view key) {
  if (key.empty()) return kNoKey;
  if (key.size() > kExactTagBytes) return std::hash<std::string_view>{}(key) << 8 | kHashedTag;
  std::uint64_t tag = key.size();
  for (std::size_t i = 0; i < key.size(); ++i) {
    tag |= std::uint64_t{static_cast<unsigned char>(key[i])} << (8 * (i + 1));
  }
  return tag;
}

// ----- ChildIndex

// The remembered child, else the first of the tag from the table or a walk over the tags. Long
// keys share a tag with others only when their hashes collide: then the walk goes on.
NodeItem* ChildIndex::find(const NodeItems& children, std::string_view key) const {
  const std::uint64_t tag = KeyTag(key);
  if (tag == kNoKey) return nullptr;
  const bool exact = IsExactTag(tag);
  if (tag == foundTag_ && (exact || KeyEquals(found_->text(), key))) return found_;
  NodeItem* found = nullptr;
  std::size_t from = 0;
  if (firsts_.capacity() != 0) {
    const Slot* slot = firsts_.find(tag);
    NodeItem* first = slot ? slot->first : nullptr;
    if (!first || exact || KeyEquals(first->text(), key)) {
      found = first;
      from = tags_.size();
    } else {
      from = static_cast<std::size_t>(first->row()) + 1;
    }
  }
  for (std::size_t i = from; i < tags_.size(); ++i) {
    if (tags_[i] != tag) continue;
    NodeItem* child = children[i].get();
    if (exact || KeyEquals(child->text(), key)) {
      found = child;
      break;
    }
  }
  if (found) {
    foundTag_ = tag;
    found_ = found;
  }
  return found;
}

void ChildIndex::reserveOne(const NodeItems& children) {
  if (tags_.size() == tags_.capacity()) tags_.reserve(std::max<std::size_t>(4, tags_.size() * 2));
  if (firsts_.capacity() == 0) {
    if (children.size() + 1 <= kWalkedChildren) return;
    firsts_.reserve(children.size() + 1);
    for (const auto& child : children) offer(*child, tags_[static_cast<std::size_t>(child->row())]);
  }
  firsts_.reserveOne();
}

void ChildIndex::added(NodeItem& child, std::uint64_t tag) {
  tags_.push_back(tag);
  if (firsts_.capacity() != 0) offer(child, tag);
}

void ChildIndex::retagged(const NodeItems& children, NodeItem& child, std::uint64_t oldTag,
                          std::uint64_t newTag) {
  foundTag_ = kNoKey;
  if (oldTag == newTag) return;  // a hashed tag: the table holds tags, not keys
  tags_[static_cast<std::size_t>(child.row())] = newTag;
  if (firsts_.capacity() == 0) return;
  firsts_.reserveOne();
  withdraw(children, child, oldTag);
  offer(child, newTag);
}

// `child` becomes the first of its tag when no child before it has the tag. Needs room.
void ChildIndex::offer(NodeItem& child, std::uint64_t tag) {
  if (tag == kNoKey) return;
  Slot& slot = firsts_.insert(tag);
  if (!slot.first || child.row() < slot.first->row()) slot.first = &child;
}

// `child` no longer has `tag`: the next child with it is first, or the tag goes.
void ChildIndex::withdraw(const NodeItems& children, const NodeItem& child, std::uint64_t tag) {
  if (tag == kNoKey) return;
  Slot* slot = firsts_.find(tag);
  if (!slot || slot->first != &child) return;
  for (auto row = static_cast<std::size_t>(child.row()) + 1; row < tags_.size(); ++row) {
    if (tags_[row] == tag) {
      slot->first = children[row].get();
      return;
    }
  }
  firsts_.erase(*slot);
}

// ----- TopLevelIndex

NodeItem* TopLevelIndex::find(std::string_view key) const {
  const std::uint64_t tag = KeyTag(key);
  const Slot* slot = tag == kNoKey ? nullptr : lists_.find(tag);
  if (!slot) return nullptr;
  if (IsExactTag(tag)) return slot->first;
  for (NodeItem* item : slot->items) {
    if (KeyEquals(item->text(), key)) return item;  // long keys may share a hash
  }
  return nullptr;
}

void TopLevelIndex::added(NodeItem& item, std::uint64_t tag) {
  if (tag == kNoKey) return;
  lists_.reserveOne();
  Slot& slot = lists_.insert(tag);
  slot.items.push_back(&item);
  slot.first = slot.items.front();
}

void TopLevelIndex::retagged(NodeItem& item, std::uint64_t oldTag, std::uint64_t newTag) {
  if (oldTag == newTag) return;  // a hashed tag: the lists hold tags, not keys
  withdraw(item, oldTag);
  file(item, newTag);
}

// Into the list of `tag` at the item's row.
void TopLevelIndex::file(NodeItem& item, std::uint64_t tag) {
  if (tag == kNoKey) return;
  lists_.reserveOne();
  Slot& slot = lists_.insert(tag);
  auto at = std::lower_bound(slot.items.begin(), slot.items.end(), item.row(),
                             [](const NodeItem* a, int row) { return a->row() < row; });
  slot.items.insert(at, &item);
  slot.first = slot.items.front();
}

void TopLevelIndex::withdraw(NodeItem& item, std::uint64_t tag) {
  if (tag == kNoKey) return;
  Slot* slot = lists_.find(tag);
  if (!slot) return;
  auto at = std::find(slot->items.begin(), slot->items.end(), &item);
  if (at == slot->items.end()) return;
  slot->items.erase(at);
  if (slot->items.empty()) {
    lists_.erase(*slot);
  } else {
    slot->first = slot->items.front();
  }
}

}  // namespace nodeterm
