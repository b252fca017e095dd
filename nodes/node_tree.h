// The node tree: an ordered forest of items holding nothing but a text. The number before the
// first blank of a text is the item's key. Observers see every change so a view can follow it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "nodes/child_index.h"
#include "nodes/path_cache.h"
#include "protocol/gateway_line.h"
#include "protocol/gateway_numbers.h"

namespace nodeterm {

constexpr std::size_t kLongTextLength = 255;  // FindNodeItem passes over texts this long or longer

// An item's text, kept in the item itself when it is short (a value's or a sensor's text nearly
// always is), in an allocation of its own when longer: a tree update reads the item and its text
// in one go, without a second load from elsewhere.
class ItemText {
 public:
  static constexpr std::size_t kInlineBytes = 40;

  ItemText() = default;
  ItemText(const ItemText&) = delete;
  ItemText& operator=(const ItemText&) = delete;

  std::string_view view() const { return {data(), size_}; }
  std::size_t size() const { return size_; }
  // Copies `text` in: into the item while it fits, else into the long storage, which is reused
  // while it is large enough. `text` may view this text itself, or a part of it.
  void assign(std::string_view text);

 private:
  const char* data() const { return long_ ? long_.get() : inline_; }

  std::unique_ptr<char[]> long_;  // null: the text is inline
  std::size_t size_ = 0;
  std::size_t capacity_ = 0;  // of long_
  char inline_[kInlineBytes];
};

class NodeItem {
 public:
  std::string_view text() const { return text_.view(); }
  NodeItem* parent() const { return parent_; }
  const std::vector<std::unique_ptr<NodeItem>>& children() const { return children_; }
  int row() const { return row_; }      // index among its parent's (or the top level's) items
  int level() const { return level_; }  // 0 for a top-level item
  // The first direct child whose key equals `decimal`; null when none (FindChildItem).
  NodeItem* findChild(std::string_view decimal) const {
    return childIndex_.find(children_, decimal);
  }

 private:
  friend class NodeTree;
  // What a line's update reads comes first: a tree update touches a few items spread over the
  // whole tree, each mostly once. A text update compares the text and, when it changed, reads the
  // tag and the parent; a lookup reads the index. Items are not aligned to cache lines: aligned,
  // each would take more room and lie farther from the next, and a line's parse and tree update
  // took longer that way.
  ItemText text_;
  std::uint64_t keyTag_ = 0;  // what the lookups know the item by (LookupTag)
  NodeItem* parent_ = nullptr;
  ChildIndex childIndex_;  // of children_
  std::vector<std::unique_ptr<NodeItem>> children_;
  int row_ = 0;
  int level_ = 0;
};

// Told of every change, before and after, so a Qt model can bracket its signals.
class NodeTreeObserver {
 public:
  virtual ~NodeTreeObserver() = default;
  virtual void beforeAppend(const NodeItem* parent, int row) = 0;  // parent null: top level
  virtual void afterAppend(NodeItem& item) = 0;
  virtual void textChanged(NodeItem& item) = 0;
  virtual void beforeClear() = 0;
  virtual void afterClear() = 0;
  // A batch (loading the file): the view may hold back redrawing until endBatch.
  virtual void beginBatch() {}
  virtual void endBatch() {}
};

class NodeTree {
 public:
  NodeTree();
  ~NodeTree();
  NodeTree(const NodeTree&) = delete;
  NodeTree& operator=(const NodeTree&) = delete;

  const std::vector<std::unique_ptr<NodeItem>>& topLevel() const { return topLevel_; }
  std::size_t count() const { return count_; }  // all items

  // Each change tells the observer: beforeAppend/afterAppend, textChanged, beforeClear/afterClear.
  NodeItem& appendTopLevel(std::string_view text);
  NodeItem& appendChild(NodeItem& parent, std::string_view text);
  void setText(NodeItem& item, std::string_view text);  // always replaces and notifies
  // The text made of the parts joined, in the text's own storage: no allocation when it is large
  // enough. A part may view the item's old text. When the joined parts equal the text, nothing
  // happens: no copy, no notification.
  void setTextParts(NodeItem& item, std::initializer_list<std::string_view> parts);
  void clear();

  // Batches nest; the observer hears only the outermost begin and end.
  void beginBatch();
  void endBatch();

  void setObserver(NodeTreeObserver* observer) { observer_ = observer; }

  // First top-level item, in top-level order, whose text is shorter than 255 characters and whose
  // key equals `decimal`; null when none (FindNodeItem).
  NodeItem* findNode(std::string_view decimal) const { return topLevelIndex_.find(decimal); }

  // Applies one accepted message (UpdateNodeTree).
  void update(const TGatewayMessage& msg);

 private:
  NodeItem& append(NodeItem* parent, std::string_view text);
  void textReplaced(NodeItem& item, std::uint64_t oldTag);

  std::vector<std::unique_ptr<NodeItem>> topLevel_;
  std::size_t count_ = 0;
  int batchDepth_ = 0;
  NodeTreeObserver* observer_ = nullptr;
  TopLevelIndex topLevelIndex_;
  PathCache paths_;  // of lines about a node's child
};

// Holds a batch open for its lifetime, so it ends also when an error leaves the scope.
class NodeTreeBatch {
 public:
  explicit NodeTreeBatch(NodeTree& tree) : tree_(tree) { tree_.beginBatch(); }
  ~NodeTreeBatch() { tree_.endBatch(); }
  NodeTreeBatch(const NodeTreeBatch&) = delete;
  NodeTreeBatch& operator=(const NodeTreeBatch&) = delete;

 private:
  NodeTree& tree_;
};

// Key of a text: the part before its first blank (empty when there is none, or it is first).
std::string_view ItemKey(std::string_view text);

// True when the key of `text` is `decimal`; an empty key matches nothing.
bool KeyEquals(std::string_view text, std::string_view decimal);

// The walk over all items in pre-order (each item before its children, children in order):
// FirstItem gives the first top-level item, NextItem the one after `item`; null at the end.
const NodeItem* FirstItem(const NodeTree& tree);
const NodeItem* NextItem(const NodeTree& tree, const NodeItem& item);

// The first top-level item, in top-level order, whose text is shorter than 255 characters and
// whose key equals `decimal` (what a pre-order walk over all items finds first); null when none.
NodeItem* FindNodeItem(std::string_view decimal, const NodeTree& tree);
// The first direct child of `item` whose key equals `decimal`; null when none.
NodeItem* FindChildItem(std::string_view decimal, const NodeItem& item);

// Applies one accepted message to the tree; node ids 0 and below and 255 leave it alone.
void UpdateNodeTree(NodeTree& tree, const TGatewayMessage& msg);

}  // namespace nodeterm
