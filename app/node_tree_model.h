// The node tree as a Qt model (shown by TreeView1). It follows NodeTree's observer item by item;
// a file load arrives as one batch and is shown as one reset. An item shows at most
// kShownTextLength characters of its text, a long text shortened once.
#pragma once

#include <QAbstractItemModel>
#include <QElapsedTimer>
#include <QHash>
#include <QString>
#include <cstddef>
#include <vector>

#include "nodes/node_tree.h"

namespace nodeterm {

class NodeTreeModel : public QAbstractItemModel, public NodeTreeObserver {
  Q_OBJECT

 public:
  explicit NodeTreeModel(NodeTree& tree, QObject* parent = nullptr);
  ~NodeTreeModel() override;

  QModelIndex index(int row, int column, const QModelIndex& parent = {}) const override;
  QModelIndex parent(const QModelIndex& child) const override;
  int rowCount(const QModelIndex& parent = {}) const override;
  int columnCount(const QModelIndex& parent = {}) const override;
  bool hasChildren(const QModelIndex& parent = {}) const override;  // the tree view asks per row
  QVariant data(const QModelIndex& index, int role) const override;
  Qt::ItemFlags flags(const QModelIndex& index) const override;

  QModelIndex indexOf(const NodeItem* item) const;  // invalid for null: the top level
  static NodeItem* itemAt(const QModelIndex& index);

  void beforeAppend(const NodeItem* parent, int row) override;
  void afterAppend(NodeItem& item) override;
  void textChanged(NodeItem& item) override;
  void beforeClear() override;
  void afterClear() override;
  void beginBatch() override;
  void endBatch() override;

  // While held (one receive event), changed texts are told at the end: item by item when they
  // are few, as one layout change when they are many, so a burst of lines costs the views one
  // update (kChangesRepaintedOneByOne: app/appending_view.h). Layout changes come from the event
  // loop, at most one per kLayoutChangeInterval. The texts themselves are current at once;
  // appends are told at once as ever. Holds nest.
  void holdTextChanges();
  void releaseTextChanges();
  // Whether a layout change is on its way from the event loop.
  bool layoutChangeDue() const { return layoutChangeDue_; }

 private:
  const std::vector<std::unique_ptr<NodeItem>>& itemsUnder(const QModelIndex& parent) const;
  void forgetHeldChanges();
  void scheduleLayoutChange();
  void tellLayoutChange();

  NodeTree& tree_;
  int batchDepth_ = 0;  // inside a batch the views wait for one reset at its end
  int holdDepth_ = 0;
  std::vector<const NodeItem*> held_;  // the first changed items of the hold
  std::size_t heldCount_ = 0;          // text changes during the hold
  bool layoutChangeDue_ = false;       // a layout change is scheduled: it covers every change
  QElapsedTimer sinceLayoutChange_;
  mutable QHash<const NodeItem*, QString> shortened_;  // what the view shows of long texts
};

}  // namespace nodeterm
