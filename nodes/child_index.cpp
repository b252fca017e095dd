#include "nodes/child_index.h"

#include <algorithm>

#include "nodes/node_tree.h"

namespace nodeterm {

// ----- ChildIndex

// As find, with each candidate's key compared: long keys share a tag with others only when their
// hashes collide, and then the walk goes on past the first of the tag.
NodeItem* ChildIndex::findHashed(const NodeItems& children, std::string_view key,
                                 std::uint64_t tag) const {
  if (tag == foundTag_ && KeyEquals(found_->text(), key)) return found_;
  NodeItem* found = nullptr;
  std::size_t from = 0;
  if (firsts_.capacity() != 0) {
    const Slot* slot = firsts_.find(tag);
    NodeItem* first = slot ? slot->first : nullptr;
    if (!first || KeyEquals(first->text(), key)) {
      found = first;
      from = tags_.size();
    } else {
      from = static_cast<std::size_t>(first->row()) + 1;
    }
  }
  for (std::size_t i = from; i < tags_.size(); ++i) {
    if (tags_[i] != tag) continue;
    NodeItem* child = children[i].get();
    if (KeyEquals(child->text(), key)) {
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

// The table of the children so far, once they are more than a walk should read.
void ChildIndex::makeTable(const NodeItems& children) {
  firsts_.reserve(children.size() + 1);
  for (std::size_t row = 0; row < children.size(); ++row) fileLast(*children[row], tags_[row]);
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

// `child`, wherever it is, becomes the first of its tag when no child before it has the tag.
// Needs room.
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

NodeItem* TopLevelIndex::findHashed(const Slot& slot, std::string_view key) const {
  for (NodeItem* item : slot.items) {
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
