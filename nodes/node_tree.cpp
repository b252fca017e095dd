#include "nodes/node_tree.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <functional>
#include <unordered_map>
#include <utility>

#include "protocol/catalogue.h"

namespace nodeterm {

namespace {

constexpr std::int32_t kNodeSelf = 255;  // ChildID of lines about the node itself
constexpr std::int32_t kPresentation = 0;
constexpr std::int32_t kSet = 1;
constexpr std::int32_t kInternal = 3;
constexpr std::int32_t kSketchName = 11;  // I_SKETCH_NAME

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

// The decimal key, " {", the sub-type name, "} (", the payload, ")".
std::string StandardText(std::string_view key, const TGatewayMessage& msg) {
  const std::string& name = SubTypeName(msg.MsgType, msg.SubType);
  std::string text;
  text.reserve(key.size() + name.size() + msg.Payload.size() + 5);
  text.append(key).append(" {").append(name).append("} (").append(msg.Payload).push_back(')');
  return text;
}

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
  NodeItem* item = FindChildItem(key.view(), node);
  if (item) {
    if (RewritesItem(msg.MsgType)) tree.setText(*item, StandardText(key.view(), msg));
    return;
  }
  tree.appendChild(node, StandardText(key.view(), msg));
  // The node takes its sketch name only when the sketch-name item is created.
  if (msg.MsgType == kInternal && msg.SubType == kSketchName) {
    const Decimal id(msg.NodeID);
    tree.setText(node, std::string(id.view()).append(" (").append(msg.Payload).append(")"));
  }
}

// A line about a child: the child item, and for a set message its value item.
void UpdateChildItem(NodeTree& tree, NodeItem& node, const TGatewayMessage& msg) {
  const Decimal key(msg.ChildID);
  NodeItem* child = FindChildItem(key.view(), node);
  if (RewritesItem(msg.MsgType)) {
    if (child) {
      tree.setText(*child, StandardText(key.view(), msg));
    } else {
      tree.appendChild(node, StandardText(key.view(), msg));
    }
  } else if (msg.MsgType == kSet) {
    std::string text = StandardText(key.view(), msg);
    if (!child) child = &tree.appendChild(node, text);
    if (NodeItem* value = FindChildItem(key.view(), *child)) {
      tree.setText(*value, std::move(text));
    } else {
      tree.appendChild(*child, std::move(text));
    }
  }
}

// Items destroyed one by one from a work list, so a very deep tree (a crafted node.dat) cannot
// exhaust the stack through nested destructors.
void DestroyItems(std::vector<std::unique_ptr<NodeItem>>& items,
                  std::vector<std::unique_ptr<NodeItem>>& (*childrenOf)(NodeItem&)) {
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

}  // namespace

// Top-level items that FindNodeItem can find (non-empty key, text shorter than 255), by key, each
// list in top-level order: the first entry is what the walk over all items would find.
struct NodeTree::Index {
  struct Hash {
    using is_transparent = void;
    std::size_t operator()(std::string_view key) const {
      return std::hash<std::string_view>{}(key);
    }
  };
  std::unordered_map<std::string, std::vector<NodeItem*>, Hash, std::equal_to<>> byKey;

  static bool Findable(std::string_view text) {
    return text.size() < kLongTextLength && !ItemKey(text).empty();
  }

  std::vector<NodeItem*>& listFor(std::string_view key) {
    auto it = byKey.find(key);
    if (it == byKey.end()) it = byKey.emplace(std::string(key), std::vector<NodeItem*>{}).first;
    return it->second;
  }

  void add(NodeItem& item) {
    if (Findable(item.text())) listFor(ItemKey(item.text())).push_back(&item);
  }

  // An item whose text changed: leaves its old list and joins its new one at its row.
  void update(NodeItem& item, std::string_view oldText) {
    const bool was = Findable(oldText);
    const bool is = Findable(item.text());
    if (was && is && ItemKey(oldText) == ItemKey(item.text())) return;
    if (was) remove(item, ItemKey(oldText));
    if (is) {
      auto& list = listFor(ItemKey(item.text()));
      auto at = std::lower_bound(list.begin(), list.end(), item.row(),
                                 [](const NodeItem* a, int row) { return a->row() < row; });
      list.insert(at, &item);
    }
  }

  void remove(NodeItem& item, std::string_view key) {
    auto it = byKey.find(key);
    auto& list = it->second;
    list.erase(std::find(list.begin(), list.end(), &item));
    if (list.empty()) byKey.erase(it);
  }

  NodeItem* first(std::string_view key) const {
    auto it = byKey.find(key);
    return it == byKey.end() ? nullptr : it->second.front();
  }
};

NodeTree::NodeTree() : index_(std::make_unique<Index>()) {}

NodeTree::~NodeTree() {
  DestroyItems(
      topLevel_, [](NodeItem & item) -> auto& { return item.children_; });
}

NodeItem& NodeTree::appendTopLevel(std::string text) {
  return append(nullptr, std::move(text));
}

NodeItem& NodeTree::appendChild(NodeItem& parent, std::string text) {
  return append(&parent, std::move(text));
}

NodeItem& NodeTree::append(NodeItem* parent, std::string text) {
  auto& siblings = parent ? parent->children_ : topLevel_;
  auto item = std::make_unique<NodeItem>();
  item->text_ = std::move(text);
  item->parent_ = parent;
  item->row_ = static_cast<int>(siblings.size());
  item->level_ = parent ? parent->level_ + 1 : 0;
  // Room first, so the observer never hears of an append that then fails.
  if (siblings.size() == siblings.capacity())
    siblings.reserve(std::max<std::size_t>(4, siblings.size() * 2));
  if (observer_) observer_->beforeAppend(parent, item->row_);
  NodeItem& added = *item;
  siblings.push_back(std::move(item));
  ++count_;
  if (!parent) index_->add(added);
  if (observer_) observer_->afterAppend(added);
  return added;
}

void NodeTree::setText(NodeItem& item, std::string text) {
  const std::string old = std::exchange(item.text_, std::move(text));
  if (!item.parent_) index_->update(item, old);
  if (observer_) observer_->textChanged(item);
}

void NodeTree::clear() {
  if (observer_) observer_->beforeClear();
  index_->byKey.clear();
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
  for (const auto& child : item.children()) {
    if (KeyEquals(child->text(), decimal)) return child.get();
  }
  return nullptr;
}

void UpdateNodeTree(NodeTree& tree, const TGatewayMessage& msg) {
  if (msg.NodeID <= 0 || msg.NodeID == kUnassignedNodeId) return;
  NodeItem& node = NodeItemFor(tree, msg);
  if (msg.ChildID == kNodeSelf) {
    UpdateSubTypeItem(tree, node, msg);
  } else {
    UpdateChildItem(tree, node, msg);
  }
}

}  // namespace nodeterm
