#include "nodes/node_tree.h"

#include <algorithm>
#include <array>
#include <bit>
#include <charconv>
#include <cstring>
#include <functional>
#include <utility>

#include "protocol/catalogue.h"
#include "protocol/gateway_numbers.h"

namespace nodeterm {

namespace {

// ----- keys in one word

// Up to 7 bytes exactly: the length (1 to 7) in the low byte, then the bytes. A longer key: a
// hash of it, marked 0xFF in the low byte. No key: 0. Equal keys have equal tags; equal exact
// tags mean equal keys, equal hashed tags need a look at the texts.
constexpr std::uint64_t kNoKey = 0;
constexpr std::size_t kExactTagBytes = 7;
constexpr std::uint64_t kHashedTag = 0xFF;

std::uint64_t KeyTag(std::string_view key) {
  if (key.empty()) return kNoKey;
  if (key.size() > kExactTagBytes) return std::hash<std::string_view>{}(key) << 8 | kHashedTag;
  std::uint64_t tag = key.size();
  for (std::size_t i = 0; i < key.size(); ++i) {
    tag |= std::uint64_t{static_cast<unsigned char>(key[i])} << (8 * (i + 1));
  }
  return tag;
}

bool IsExactTag(std::uint64_t tag) {
  return (tag & 0xFF) != kHashedTag;
}

std::uint64_t TextTag(std::string_view text) {
  return KeyTag(ItemKey(text));
}

// What FindNodeItem may find: a top-level text shorter than 255 characters that has a key.
bool Findable(std::size_t textSize, std::uint64_t tag) {
  return textSize < kLongTextLength && tag != kNoKey;
}

// ----- the tree update

// The decimal text of a number, on the stack: the tree's keys are compared with it.
class Decimal {
 public:
  explicit Decimal(std::int32_t value)
      : size_(static_cast<std::size_t>(
            std::to_chars(digits_.data(), digits_.data() + digits_.size(), value).ptr -
            digits_.data())) {}
  std::string_view view() const { return {digits_.data(), size_}; }

 private:
  std::array<char, 12> digits_{};  // "-2147483648" is 11 characters
  std::size_t size_;
};

// The parts of the standard text: the decimal key, " {", the sub-type name, "} (", the payload,
// ")".
class StandardText {
 public:
  StandardText(std::string_view key, const TGatewayMessage& msg)
      : key_(key), name_(SubTypeName(msg.MsgType, msg.SubType)), payload_(msg.Payload) {}

  void setOn(NodeTree& tree, NodeItem& item) const {
    tree.setTextParts(item, {key_, " {", name_, "} (", payload_, ")"});
  }
  std::string text() const {
    std::string text;
    text.reserve(key_.size() + name_.size() + payload_.size() + 5);
    text.append(key_).append(" {").append(name_).append("} (").append(payload_).push_back(')');
    return text;
  }

 private:
  std::string_view key_;
  std::string_view name_;
  std::string_view payload_;
};

bool RewritesItem(std::int32_t msgType) {
  return msgType == kPresentation || msgType == kInternal;
}

NodeItem& NodeItemFor(NodeTree& tree, const TGatewayMessage& msg) {
  const Decimal id(msg.NodeID);
  if (NodeItem* node = FindNodeItem(id.view(), tree)) return *node;
  return tree.appendTopLevel(std::string(id.view()).append(" undefined"));
}

// A line about the node itself (ChildID 255): its sub-type item, keyed by the sub-type.
void UpdateSubTypeItem(NodeTree& tree, NodeItem& node, const TGatewayMessage& msg) {
  const Decimal key(msg.SubType);
  const StandardText text(key.view(), msg);
  if (NodeItem* item = FindChildItem(key.view(), node)) {
    if (RewritesItem(msg.MsgType)) text.setOn(tree, *item);
    return;
  }
  tree.appendChild(node, text.text());
  // The node takes its sketch name only when the sketch-name item is created.
  if (msg.MsgType == kInternal && msg.SubType == kSketchName) {
    const Decimal id(msg.NodeID);
    tree.setTextParts(node, {id.view(), " (", msg.Payload, ")"});
  }
}

constexpr int kPathSlotBits = 14;  // 16,384 paths: a large network's children, 512 KiB

}  // namespace

// ----- the index of top-level items

// Top-level items that FindNodeItem can find, by key tag, each list in top-level order: the first
// entry with the key is what the walk over all items finds first. An open-addressing table
// (power-of-two size, linear probing); a slot keeps its tag when its list empties, so probing
// never needs tombstones; clear() starts afresh.
struct NodeTree::Index {
  struct Slot {
    std::uint64_t tag = kNoKey;  // kNoKey: a free slot
    NodeItem* first = nullptr;   // items.front(): a lookup reads no list
    std::vector<NodeItem*> items;
  };
  std::vector<Slot> slots;
  int shift = 64;  // 64 - log2(slots.size())
  std::size_t used = 0;

  // The slot that holds `tag`, or the free slot where it would go; slots must not be empty.
  std::size_t probe(std::uint64_t tag) const {
    const std::size_t mask = slots.size() - 1;
    auto i = static_cast<std::size_t>((tag * 0x9E3779B97F4A7C15ull) >> shift);
    while (slots[i].tag != tag && slots[i].tag != kNoKey) i = (i + 1) & mask;
    return i;
  }

  const Slot* find(std::uint64_t tag) const {
    if (slots.empty()) return nullptr;
    const Slot& slot = slots[probe(tag)];
    return slot.tag == tag ? &slot : nullptr;
  }

  Slot& slotFor(std::uint64_t tag) {
    if ((used + 1) * 2 > slots.size()) grow();
    Slot& slot = slots[probe(tag)];
    if (slot.tag == kNoKey) {
      slot.tag = tag;
      ++used;
    }
    return slot;
  }

  void grow() {
    const std::size_t size = std::max<std::size_t>(64, slots.size() * 2);
    std::vector<Slot> old = std::exchange(slots, std::vector<Slot>(size));
    shift = 64 - std::countr_zero(size);
    for (Slot& slot : old) {
      if (slot.tag != kNoKey) slots[probe(slot.tag)] = std::move(slot);
    }
  }

  void clear() {
    slots.clear();
    shift = 64;
    used = 0;
  }

  void add(NodeItem& item) {
    if (!Findable(item.text().size(), item.keyTag_)) return;
    Slot& slot = slotFor(item.keyTag_);
    slot.items.push_back(&item);
    slot.first = slot.items.front();
  }

  // An item whose text changed: leaves its old list and joins its new one at its row.
  void update(NodeItem& item, bool wasFindable, std::uint64_t oldTag) {
    const bool isFindable = Findable(item.text().size(), item.keyTag_);
    if (wasFindable && isFindable && oldTag == item.keyTag_) return;
    if (wasFindable) {
      Slot& slot = slotFor(oldTag);
      slot.items.erase(std::find(slot.items.begin(), slot.items.end(), &item));
      slot.first = slot.items.empty() ? nullptr : slot.items.front();
    }
    if (isFindable) {
      Slot& slot = slotFor(item.keyTag_);
      auto at = std::lower_bound(slot.items.begin(), slot.items.end(), item.row(),
                                 [](const NodeItem* a, int row) { return a->row() < row; });
      slot.items.insert(at, &item);
      slot.first = slot.items.front();
    }
  }

  NodeItem* first(std::string_view key) const {
    const std::uint64_t tag = KeyTag(key);
    const Slot* slot = tag == kNoKey ? nullptr : find(tag);
    if (!slot || !slot->first) return nullptr;
    if (IsExactTag(tag)) return slot->first;
    for (NodeItem* item : slot->items) {
      if (KeyEquals(item->text(), key)) return item;  // long keys may share a hash
    }
    return nullptr;
  }
};

// ----- the index of a node's children

namespace {
constexpr std::size_t kWalkedChildren = 8;  // children a lookup walks; with more, an index
constexpr std::size_t kFirstChildSlots = 32;
}  // namespace

// The first child (in row order) of each key tag: an open-addressing table (power-of-two size,
// linear probing, entries shifted back on removal) held by the parent item. Children never move,
// so an appended child is never first of a tag already present; a child whose key changes hands
// its place to the next child of its old key. A view of the parent's table, made where needed.
struct NodeItem::ChildIndex {
  static std::size_t Home(const NodeItem& owner, std::uint64_t tag) {
    const int shift = 64 - std::countr_zero(owner.childSlotCount_);
    return static_cast<std::size_t>((tag * 0x9E3779B97F4A7C15ull) >> shift);
  }

  // The slot that holds `tag`, or the free slot where it would go.
  static std::size_t Probe(const NodeItem& owner, std::uint64_t tag) {
    const std::size_t mask = owner.childSlotCount_ - 1;
    const ChildSlot* slots = owner.childSlots_.get();
    std::size_t i = Home(owner, tag);
    while (slots[i].tag != tag && slots[i].tag != kNoKey) i = (i + 1) & mask;
    return i;
  }

  static NodeItem* Find(const NodeItem& owner, std::uint64_t tag) {
    const ChildSlot& slot = owner.childSlots_[Probe(owner, tag)];
    return slot.tag == tag ? slot.first : nullptr;
  }

  NodeItem& owner;

  std::size_t probe(std::uint64_t tag) const { return Probe(owner, tag); }
  std::size_t home(std::uint64_t tag) const { return Home(owner, tag); }

  // Room for one more tag, so that offering a child cannot fail.
  void makeRoomForOne() {
    if ((std::size_t{owner.childSlotsUsed_} + 1) * 2 <= owner.childSlotCount_) return;
    const std::uint32_t size =
        std::max(static_cast<std::uint32_t>(kFirstChildSlots), owner.childSlotCount_ * 2);
    std::unique_ptr<ChildSlot[]> old =
        std::exchange(owner.childSlots_, std::make_unique<ChildSlot[]>(size));
    const std::uint32_t oldSize = std::exchange(owner.childSlotCount_, size);
    for (std::uint32_t i = 0; i < oldSize; ++i) {
      if (old[i].tag != kNoKey) owner.childSlots_[probe(old[i].tag)] = old[i];
    }
  }

  // `child` becomes the first of its tag when no child before it has the tag. Needs room.
  void offer(NodeItem& child) {
    if (child.keyTag_ == kNoKey) return;
    ChildSlot& slot = owner.childSlots_[probe(child.keyTag_)];
    if (slot.tag == kNoKey) {
      slot = ChildSlot{child.keyTag_, &child};
      ++owner.childSlotsUsed_;
    } else if (child.row_ < slot.first->row_) {
      slot.first = &child;
    }
  }

  // `child` no longer has `tag`: the next child with it is first, or the tag goes.
  void withdraw(const NodeItem& child, std::uint64_t tag) {
    if (tag == kNoKey) return;
    const std::size_t i = probe(tag);
    ChildSlot* slots = owner.childSlots_.get();
    if (slots[i].tag != tag || slots[i].first != &child) return;
    const auto& tags = owner.childTags_;
    for (auto row = static_cast<std::size_t>(child.row_) + 1; row < tags.size(); ++row) {
      if (tags[row] == tag) {
        slots[i].first = owner.children_[row].get();
        return;
      }
    }
    erase(i);
  }

  // Empties slot `i`, moving later entries of its probe run back so every entry stays reachable.
  void erase(std::size_t i) {
    const std::size_t mask = owner.childSlotCount_ - 1;
    ChildSlot* slots = owner.childSlots_.get();
    std::size_t hole = i;
    for (std::size_t j = (i + 1) & mask; slots[j].tag != kNoKey; j = (j + 1) & mask) {
      const std::size_t distance = (j - home(slots[j].tag)) & mask;  // from its home to j
      if (distance >= ((j - hole) & mask)) {
        slots[hole] = slots[j];
        hole = j;
      }
    }
    slots[hole] = ChildSlot{};
    --owner.childSlotsUsed_;
  }
};

// ----- item texts

void ItemText::assign(std::string_view text) {
  const std::size_t n = text.size();
  // memmove: `text` may be part of this text, as when an item's text is set from its own.
  if (n <= kInlineBytes) {
    if (n > 0) std::memmove(inline_, text.data(), n);
    long_.reset();
    capacity_ = 0;
  } else if (long_ && n <= capacity_) {
    std::memmove(long_.get(), text.data(), n);
  } else {
    auto storage = std::make_unique_for_overwrite<char[]>(n);
    std::memcpy(storage.get(), text.data(), n);
    long_ = std::move(storage);
    capacity_ = n;
  }
  size_ = n;
}

// ----- the tree

namespace {

// Items destroyed one by one from a work list, so a very deep tree (a crafted node.dat) cannot
// exhaust the stack through nested destructors.
template <class ChildrenOf>
void DestroyItems(std::vector<std::unique_ptr<NodeItem>>& items, ChildrenOf childrenOf) {
  std::vector<std::unique_ptr<NodeItem>> pending = std::move(items);
  items.clear();
  while (!pending.empty()) {
    std::unique_ptr<NodeItem> item = std::move(pending.back());
    pending.pop_back();
    auto& children = childrenOf(*item);
    for (auto& child : children) pending.push_back(std::move(child));
    children.clear();
  }
}

template <class Vector>
void MakeRoomForOne(Vector& v) {
  if (v.size() == v.capacity()) v.reserve(std::max<std::size_t>(4, v.size() * 2));
}

}  // namespace

NodeTree::NodeTree() : index_(std::make_unique<Index>()) {}

NodeTree::~NodeTree() {
  DestroyItems(
      topLevel_, [](NodeItem & item) -> auto& { return item.children_; });
}

NodeItem& NodeTree::appendTopLevel(std::string_view text) {
  return append(nullptr, text);
}

NodeItem& NodeTree::appendChild(NodeItem& parent, std::string_view text) {
  return append(&parent, text);
}

NodeItem& NodeTree::append(NodeItem* parent, std::string_view text) {
  auto& siblings = parent ? parent->children_ : topLevel_;
  auto item = std::make_unique<NodeItem>();
  item->text_.assign(text);
  item->keyTag_ = TextTag(item->text());
  item->parent_ = parent;
  item->row_ = static_cast<int>(siblings.size());
  item->level_ = parent ? parent->level_ + 1 : 0;
  // Room first, so the observer never hears of an append that then fails.
  MakeRoomForOne(siblings);
  if (parent) {
    MakeRoomForOne(parent->childTags_);
    NodeItem::ChildIndex index{*parent};
    if (!parent->childSlots_ && siblings.size() + 1 > kWalkedChildren) {
      for (std::size_t i = 0; i <= siblings.size(); ++i) index.makeRoomForOne();
      for (const auto& sibling : siblings) index.offer(*sibling);
    }
    if (parent->childSlots_) index.makeRoomForOne();
  }
  if (observer_) observer_->beforeAppend(parent, item->row_);
  NodeItem& added = *item;
  siblings.push_back(std::move(item));
  ++count_;
  if (parent) {
    parent->childTags_.push_back(added.keyTag_);
    if (parent->childSlots_) NodeItem::ChildIndex{*parent}.offer(added);
  } else {
    index_->add(added);
  }
  if (observer_) observer_->afterAppend(added);
  return added;
}

void NodeTree::setText(NodeItem& item, std::string_view text) {
  const bool wasFindable = Findable(item.text_.size(), item.keyTag_);
  item.text_.assign(text);
  textReplaced(item, wasFindable, item.keyTag_);
}

namespace {

constexpr std::size_t kJoinedOnStack = 512;  // bytes of a text joined on the stack

bool JoinsTo(std::initializer_list<std::string_view> parts, std::string_view text) {
  std::size_t size = 0;
  for (const std::string_view part : parts) size += part.size();
  if (size != text.size()) return false;
  const char* at = text.data();
  for (const std::string_view part : parts) {
    if (!std::equal(part.begin(), part.end(), at)) return false;
    at += part.size();
  }
  return true;
}

// A copy of a few bytes without a library call: two overlapping word moves (or byte moves) cover
// any size up to 16; longer parts go to memcpy.
void CopyPart(char* to, std::string_view part) {
  const std::size_t n = part.size();
  const char* from = part.data();
  if (n > 16) {
    std::memcpy(to, from, n);
  } else if (n >= 8) {
    std::memcpy(to, from, 8);
    std::memcpy(to + n - 8, from + n - 8, 8);
  } else if (n >= 4) {
    std::memcpy(to, from, 4);
    std::memcpy(to + n - 4, from + n - 4, 4);
  } else if (n > 0) {
    to[0] = from[0];
    to[n / 2] = from[n / 2];
    to[n - 1] = from[n - 1];
  }
}

template <typename Word>
Word LoadWord(const char* at) {
  Word word;
  std::memcpy(&word, at, sizeof word);
  return word;
}

// Equal bytes, compared as CopyPart copies them: overlapping words up to 32 bytes (a value's
// text, mostly), memcmp beyond.
bool SameBytes(const char* a, const char* b, std::size_t n) {
  using W8 = std::uint64_t;
  using W4 = std::uint32_t;
  if (n > 32) return std::memcmp(a, b, n) == 0;
  if (n >= 16) {
    return ((LoadWord<W8>(a) ^ LoadWord<W8>(b)) | (LoadWord<W8>(a + 8) ^ LoadWord<W8>(b + 8)) |
            (LoadWord<W8>(a + n - 16) ^ LoadWord<W8>(b + n - 16)) |
            (LoadWord<W8>(a + n - 8) ^ LoadWord<W8>(b + n - 8))) == 0;
  }
  if (n >= 8) {
    return ((LoadWord<W8>(a) ^ LoadWord<W8>(b)) |
            (LoadWord<W8>(a + n - 8) ^ LoadWord<W8>(b + n - 8))) == 0;
  }
  if (n >= 4) {
    return ((LoadWord<W4>(a) ^ LoadWord<W4>(b)) |
            (LoadWord<W4>(a + n - 4) ^ LoadWord<W4>(b + n - 4))) == 0;
  }
  return n == 0 || (a[0] == b[0] && a[n / 2] == b[n / 2] && a[n - 1] == b[n - 1]);
}

}  // namespace

// A text of the usual size is joined on the stack and compared in one go; a longer one part by
// part. Either way the old text may be read until the new one is complete.
void NodeTree::setTextParts(NodeItem& item, std::initializer_list<std::string_view> parts) {
  std::array<char, kJoinedOnStack> joined;
  std::size_t size = 0;
  for (const std::string_view part : parts) {
    if (part.size() > joined.size() - size) {
      size = joined.size() + 1;
      break;
    }
    CopyPart(joined.data() + size, part);
    size += part.size();
  }
  const bool onStack = size <= joined.size();
  if (onStack ? size == item.text_.size() && SameBytes(joined.data(), item.text().data(), size)
              : JoinsTo(parts, item.text())) {
    return;
  }
  const bool wasFindable = Findable(item.text_.size(), item.keyTag_);
  if (onStack) {
    item.text_.assign(std::string_view(joined.data(), size));
  } else {
    std::string text;
    for (const std::string_view part : parts) text.append(part);
    item.text_.assign(text);
  }
  textReplaced(item, wasFindable, item.keyTag_);
}

void NodeTree::textReplaced(NodeItem& item, bool wasFindable, std::uint64_t oldTag) {
  item.keyTag_ = TextTag(item.text());
  // A long key's tag is a hash, so the key may have changed under the same tag.
  if (oldTag != item.keyTag_ || !IsExactTag(oldTag) ||
      (!item.parent_ && wasFindable != Findable(item.text_.size(), item.keyTag_))) {
    forgetPaths();
  }
  if (NodeItem* parent = item.parent_) {
    // A value's text changes with every reading, its key hardly ever: the parent's tag table (an
    // allocation of its own, likely not in cache) is written only when the key changed.
    if (oldTag != item.keyTag_)
      parent->childTags_[static_cast<std::size_t>(item.row_)] = item.keyTag_;
    if (oldTag != item.keyTag_ || !IsExactTag(oldTag)) parent->foundTag_ = kNoKey;
    if (parent->childSlots_ && oldTag != item.keyTag_) {
      NodeItem::ChildIndex index{*parent};
      index.makeRoomForOne();
      index.withdraw(item, oldTag);
      index.offer(item);
    }
  } else {
    index_->update(item, wasFindable, oldTag);
  }
  if (observer_) observer_->textChanged(item);
}

void NodeTree::clear() {
  if (observer_) observer_->beforeClear();
  forgetPaths();
  index_->clear();
  DestroyItems(
      topLevel_, [](NodeItem & item) -> auto& { return item.children_; });
  count_ = 0;
  if (observer_) observer_->afterClear();
}

void NodeTree::beginBatch() {
  if (batchDepth_++ == 0 && observer_) observer_->beginBatch();
}

void NodeTree::endBatch() {
  if (batchDepth_ > 0 && --batchDepth_ == 0 && observer_) observer_->endBatch();
}

NodeItem* NodeTree::findNode(std::string_view decimal) const {
  return index_->first(decimal);
}

// ----- lookups and the walk

std::string_view ItemKey(std::string_view text) {
  const std::size_t blank = text.find(' ');
  return blank == std::string_view::npos ? std::string_view{} : text.substr(0, blank);
}

bool KeyEquals(std::string_view text, std::string_view decimal) {
  return !decimal.empty() && text.size() > decimal.size() && text[decimal.size()] == ' ' &&
         text.starts_with(decimal) && decimal.find(' ') == std::string_view::npos;
}

const NodeItem* FirstItem(const NodeTree& tree) {
  return tree.topLevel().empty() ? nullptr : tree.topLevel().front().get();
}

const NodeItem* NextItem(const NodeTree& tree, const NodeItem& item) {
  if (!item.children().empty()) return item.children().front().get();
  for (const NodeItem* at = &item; at; at = at->parent()) {
    const auto& siblings = at->parent() ? at->parent()->children() : tree.topLevel();
    const auto next = static_cast<std::size_t>(at->row()) + 1;
    if (next < siblings.size()) return siblings[next].get();
  }
  return nullptr;
}

NodeItem* FindNodeItem(std::string_view decimal, const NodeTree& tree) {
  return tree.findNode(decimal);
}

// The first child of the key tag from the index, or a walk over the few children's key tags.
// Long keys share a tag with others only when their hashes collide: then the walk goes on.
NodeItem* FindChildItem(std::string_view decimal, const NodeItem& item) {
  const std::uint64_t tag = KeyTag(decimal);
  if (tag == kNoKey) return nullptr;
  const bool exact = IsExactTag(tag);
  if (tag == item.foundTag_ && (exact || KeyEquals(item.foundChild_->text(), decimal))) {
    return item.foundChild_;
  }
  NodeItem* found = nullptr;
  std::size_t from = 0;
  if (item.childSlots_) {
    NodeItem* first = NodeItem::ChildIndex::Find(item, tag);
    if (!first || exact || KeyEquals(first->text(), decimal)) {
      found = first;
      from = item.childTags_.size();
    } else {
      from = static_cast<std::size_t>(first->row_) + 1;
    }
  }
  const auto& tags = item.childTags_;
  for (std::size_t i = from; i < tags.size(); ++i) {
    if (tags[i] != tag) continue;
    NodeItem* child = item.children_[i].get();
    if (exact || KeyEquals(child->text(), decimal)) {
      found = child;
      break;
    }
  }
  if (found) {
    item.foundTag_ = tag;
    item.foundChild_ = found;
  }
  return found;
}

// ----- remembered paths

NodeTree::ChildPath& NodeTree::pathSlot(std::int32_t node, std::int32_t child) {
  if (!paths_) paths_ = std::make_unique<ChildPath[]>(std::size_t{1} << kPathSlotBits);
  const std::uint64_t both =
      std::uint64_t{static_cast<std::uint32_t>(node)} << 32 | static_cast<std::uint32_t>(child);
  return paths_[static_cast<std::size_t>((both * 0x9E3779B97F4A7C15ull) >> (64 - kPathSlotBits))];
}

void NodeTree::remember(ChildPath& path, std::int32_t node, std::int32_t child, NodeItem& childItem,
                        NodeItem* value) {
  path = ChildPath{node, child, pathGeneration_, &childItem, value};
}

void NodeTree::forgetPaths() {
  if (++pathGeneration_ != 0) return;
  // The generations have come round: every path is emptied, so none of them can count again.
  if (paths_) std::fill_n(paths_.get(), std::size_t{1} << kPathSlotBits, ChildPath{});
  pathGeneration_ = 1;
}

// A line about the node itself goes to its sub-type item; a line about a child to the child item,
// and for a set message to its value item. A child seen before is reached through its path.
void UpdateNodeTree(NodeTree& tree, const TGatewayMessage& msg) {
  if (msg.NodeID <= 0 || msg.NodeID == kUnassignedNodeId) return;
  if (msg.ChildID == kNodeSelf) {
    UpdateSubTypeItem(tree, NodeItemFor(tree, msg), msg);
    return;
  }
  const Decimal key(msg.ChildID);
  const StandardText text(key.view(), msg);
  NodeTree::ChildPath& path = tree.pathSlot(msg.NodeID, msg.ChildID);
  const std::uint32_t generation = tree.pathGeneration_;
  NodeItem* node = nullptr;
  NodeItem* child = nullptr;
  NodeItem* value = nullptr;
  if (tree.remembered(path, msg.NodeID, msg.ChildID)) {
    child = path.childItem;
    value = path.value;
  } else {
    node = &NodeItemFor(tree, msg);
    child = FindChildItem(key.view(), *node);
  }
  if (RewritesItem(msg.MsgType)) {
    if (child) {
      text.setOn(tree, *child);
    } else {
      child = &tree.appendChild(*node, text.text());
    }
  } else if (msg.MsgType == kSet) {
    if (!child) child = &tree.appendChild(*node, text.text());
    if (!value) value = FindChildItem(key.view(), *child);
    if (value) {
      text.setOn(tree, *value);
    } else {
      value = &tree.appendChild(*child, text.text());
    }
  }
  // A text set here keeps its key, so the items found are still what the lookups would find;
  // should a generation have begun all the same, the path is not kept.
  if (child && tree.pathGeneration_ == generation) {
    tree.remember(path, msg.NodeID, msg.ChildID, *child, value);
  }
}

}  // namespace nodeterm
