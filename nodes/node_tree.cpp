#include "nodes/node_tree.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cstring>
#include <utility>

#include "nodes/short_bytes.h"
#include "protocol/catalogue.h"
#include "protocol/gateway_numbers.h"

namespace nodeterm {

namespace {

// What the lookups know an item by: its key's tag; nothing for a top-level item whose text is
// too long for FindNodeItem, which passes over it.
std::uint64_t LookupTag(const NodeItem& item) {
  if (!item.parent() && item.text().size() >= kLongTextLength) return kNoKey;
  return KeyTag(ItemKey(item.text()));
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

}  // namespace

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

NodeTree::NodeTree() = default;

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
  item->parent_ = parent;
  item->keyTag_ = LookupTag(*item);
  item->row_ = static_cast<int>(siblings.size());
  item->level_ = parent ? parent->level_ + 1 : 0;
  // Room first, so the observer never hears of an append that then fails.
  MakeRoomForOne(siblings);
  if (parent) parent->childIndex_.reserveOne(siblings);
  if (observer_) observer_->beforeAppend(parent, item->row_);
  NodeItem& added = *item;
  siblings.push_back(std::move(item));
  ++count_;
  if (parent) {
    parent->childIndex_.added(added, added.keyTag_);
  } else {
    topLevelIndex_.added(added, added.keyTag_);
  }
  if (observer_) observer_->afterAppend(added);
  return added;
}

void NodeTree::setText(NodeItem& item, std::string_view text) {
  item.text_.assign(text);
  textReplaced(item, item.keyTag_);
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
  if (onStack) {
    item.text_.assign(std::string_view(joined.data(), size));
  } else {
    std::string text;
    for (const std::string_view part : parts) text.append(part);
    item.text_.assign(text);
  }
  textReplaced(item, item.keyTag_);
}

// A lookup can find another item only once an item's lookup tag may stand for another key (an
// appended item comes after the first of its key): then the remembered paths go and the index of
// its siblings hears of it. A value's text changes with every reading, its key hardly ever, so the
// index (likely not in cache) is seldom touched.
void NodeTree::textReplaced(NodeItem& item, std::uint64_t oldTag) {
  const std::uint64_t tag = LookupTag(item);
  item.keyTag_ = tag;
  if (KeysMayDiffer(oldTag, tag)) {
    paths_.forget();
    if (NodeItem* parent = item.parent_) {
      parent->childIndex_.retagged(parent->children_, item, oldTag, tag);
    } else {
      topLevelIndex_.retagged(item, oldTag, tag);
    }
  }
  if (observer_) observer_->textChanged(item);
}

void NodeTree::clear() {
  if (observer_) observer_->beforeClear();
  paths_.forget();
  topLevelIndex_.clear();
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

NodeItem* FindChildItem(std::string_view decimal, const NodeItem& item) {
  return item.findChild(decimal);
}

// ----- the tree update

void UpdateNodeTree(NodeTree& tree, const TGatewayMessage& msg) {
  tree.update(msg);
}

// A line about the node itself goes to its sub-type item; a line about a child to the child item,
// and for a set message to its value item. A child seen before is reached through its remembered
// path instead of the lookups.
void NodeTree::update(const TGatewayMessage& msg) {
  if (msg.NodeID <= 0 || msg.NodeID == kUnassignedNodeId) return;
  if (msg.ChildID == kNodeSelf) {
    UpdateSubTypeItem(*this, NodeItemFor(*this, msg), msg);
    return;
  }
  const Decimal key(msg.ChildID);
  const StandardText text(key.view(), msg);
  const PathCache::Mark mark = paths_.mark();
  auto [child, value] = paths_.recall(msg.NodeID, msg.ChildID);
  NodeItem* node = nullptr;
  if (!child) {
    node = &NodeItemFor(*this, msg);
    child = FindChildItem(key.view(), *node);
  }
  if (RewritesItem(msg.MsgType)) {
    if (child) {
      text.setOn(*this, *child);
    } else {
      child = &appendChild(*node, text.text());
    }
  } else if (msg.MsgType == kSet) {
    if (!child) child = &appendChild(*node, text.text());
    if (!value) value = FindChildItem(key.view(), *child);
    if (value) {
      text.setOn(*this, *value);
    } else {
      value = &appendChild(*child, text.text());
    }
  }
  // A text set here keeps its key, so the items found are still what the lookups would find;
  // should the paths have been forgotten all the same, this one is not kept.
  if (child) paths_.keep(msg.NodeID, msg.ChildID, {child, value}, mark);
}

}  // namespace nodeterm
