/*
 * Presents the node tree to Qt's views and turns the tree's observer calls into model signals.
 * Indexes carry the item's pointer, so lookups go straight to the tree and no second structure is
 * kept. Two nesting counters choose how a change is told: inside a batch one reset covers
 * everything, inside a hold text changes are collected and told on release, one by one or as a
 * single paced layout change. Begin and end calls must therefore pair up.
 */
#include "app/node_tree_model.h"

#include <QTimer>
#include <algorithm>

#include "app/appending_view.h"
#include "app/text.h"

namespace nodeterm {

NodeTreeModel::NodeTreeModel(NodeTree& tree, QObject* parent)
    : QAbstractItemModel(parent), tree_(tree) {
  // The tree is held by reference and called again in the destructor, so it must outlive the
  // model.
  tree_.setObserver(this);
}

NodeTreeModel::~NodeTreeModel() {
  tree_.setObserver(nullptr);
}

NodeItem* NodeTreeModel::itemAt(const QModelIndex& index) {
  return index.isValid() ? static_cast<NodeItem*>(index.internalPointer()) : nullptr;
}

const std::vector<std::unique_ptr<NodeItem>>& NodeTreeModel::itemsUnder(
    const QModelIndex& parent) const {
  const NodeItem* item = itemAt(parent);
  return item ? item->children() : tree_.topLevel();
}

QModelIndex NodeTreeModel::index(int row, int column, const QModelIndex& parent) const {
  if (column != 0 || row < 0 || parent.column() > 0) return {};
  const auto& items = itemsUnder(parent);
  if (static_cast<std::size_t>(row) >= items.size()) return {};
  return createIndex(row, 0, items[static_cast<std::size_t>(row)].get());
}

// A null item gives the invalid index, Qt's name for the root; that is how parent() answers for a
// top-level item.
QModelIndex NodeTreeModel::indexOf(const NodeItem* item) const {
  return item ? createIndex(item->row(), 0, const_cast<NodeItem*>(item)) : QModelIndex();
}

QModelIndex NodeTreeModel::parent(const QModelIndex& child) const {
  const NodeItem* item = itemAt(child);
  return item ? indexOf(item->parent()) : QModelIndex();
}

int NodeTreeModel::rowCount(const QModelIndex& parent) const {
  if (parent.column() > 0) return 0;
  return static_cast<int>(itemsUnder(parent).size());
}

int NodeTreeModel::columnCount(const QModelIndex&) const {
  return 1;
}

bool NodeTreeModel::hasChildren(const QModelIndex& parent) const {
  return parent.column() <= 0 && !itemsUnder(parent).empty();
}

QVariant NodeTreeModel::data(const QModelIndex& index, int role) const {
  const NodeItem* item = itemAt(index);
  if (!item || role != Qt::DisplayRole) return {};
  // Short text is converted at each call; a long one is shortened once and kept under the item's
  // address until its text changes or the tree is cleared.
  if (!ShownShorter(item->text().size())) return FromLatin1(item->text());
  auto shown = shortened_.find(item);
  if (shown == shortened_.end()) shown = shortened_.insert(item, ShownText(item->text()));
  return *shown;
}

Qt::ItemFlags NodeTreeModel::flags(const QModelIndex& index) const {
  return index.isValid() ? Qt::ItemIsEnabled | Qt::ItemIsSelectable : Qt::NoItemFlags;
}

// Qt needs this before the row exists and endInsertRows() after it. Within a batch both are
// skipped, as the reset already covers the new row.
void NodeTreeModel::beforeAppend(const NodeItem* parent, int row) {
  if (batchDepth_ == 0) beginInsertRows(indexOf(parent), row, row);
}

void NodeTreeModel::afterAppend(NodeItem&) {
  if (batchDepth_ == 0) endInsertRows();
}

void NodeTreeModel::textChanged(NodeItem& item) {
  // Dropped before any early return, so a change inside a batch or hold leaves no stale text
  // behind.
  shortened_.remove(&item);
  if (batchDepth_ > 0) return;
  if (holdDepth_ > 0) {
    // The list stops at the limit while the count goes on, so a count above the limit tells the
    // release that the list is incomplete. An item changed twice counts twice.
    if (held_.size() < kChangesRepaintedOneByOne) held_.push_back(&item);
    ++heldCount_;
    return;
  }
  const QModelIndex changed = indexOf(&item);
  emit dataChanged(changed, changed, {Qt::DisplayRole});
}

void NodeTreeModel::holdTextChanges() {
  ++holdDepth_;
}

void NodeTreeModel::releaseTextChanges() {
  // A release without a hold is ignored, and only the outermost one tells the views.
  if (holdDepth_ == 0 || --holdDepth_ > 0) return;
  // A few changes also join a layout change that is already due, since it will repaint them
  // anyway.
  if (heldCount_ > kChangesRepaintedOneByOne || (heldCount_ > 0 && layoutChangeDue_)) {
    forgetHeldChanges();
    scheduleLayoutChange();
    return;
  }
  // The list is taken and the counters reset before the first signal, so a slot that causes new
  // held changes does not disturb this loop.
  const std::vector<const NodeItem*> held = std::move(held_);
  forgetHeldChanges();
  for (const NodeItem* item : held) {
    const QModelIndex changed = indexOf(item);
    emit dataChanged(changed, changed, {Qt::DisplayRole});
  }
}

void NodeTreeModel::scheduleLayoutChange() {
  if (layoutChangeDue_) return;
  layoutChangeDue_ = true;
  // With no earlier layout change the full interval counts as elapsed and the wait is 0; 30 ms
  // after one, the wait is the interval less 30.
  const qint64 since =
      sinceLayoutChange_.isValid() ? sinceLayoutChange_.elapsed() : qint64{kLayoutChangeInterval};
  const auto wait = static_cast<int>(std::max<qint64>(0, kLayoutChangeInterval - since));
  QTimer::singleShot(wait, this, &NodeTreeModel::tellLayoutChange);
}

// No item moves, so the layout change keeps every index, the expanded items and the selection.
void NodeTreeModel::tellLayoutChange() {
  // Cleared before the signals, so a change made while the views respond can schedule the next
  // one.
  layoutChangeDue_ = false;
  sinceLayoutChange_.start();
  emit layoutAboutToBeChanged({}, QAbstractItemModel::NoLayoutChangeHint);
  emit layoutChanged({}, QAbstractItemModel::NoLayoutChangeHint);
}

// A reset tells the views everything; the held items may be gone with it.
void NodeTreeModel::forgetHeldChanges() {
  held_.clear();
  heldCount_ = 0;
}

void NodeTreeModel::beforeClear() {
  // The held pointers and the shortened texts go before the items do, as both refer to items by
  // address.
  forgetHeldChanges();
  shortened_.clear();
  if (batchDepth_ == 0) beginResetModel();
}

void NodeTreeModel::afterClear() {
  if (batchDepth_ == 0) endResetModel();
}

void NodeTreeModel::beginBatch() {
  forgetHeldChanges();
  shortened_.clear();
  // Only the step from 0 to 1 opens the reset, and the matching step back to 0 in endBatch()
  // closes it; nested batches signal nothing.
  if (batchDepth_++ == 0) beginResetModel();
}

void NodeTreeModel::endBatch() {
  if (batchDepth_ > 0 && --batchDepth_ == 0) endResetModel();
}

}  // namespace nodeterm
