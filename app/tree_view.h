// The node tree's view (TreeView1). It repaints what changed: a new text repaints its row; rows
// appended at the end of an open item or of the top level repaint from the row above them down
// (the rows further up have not moved), and only the scroll bar when they land below the visible
// rows; the first child of a closed item repaints that item's row. A tree view would lay out and
// repaint all its rows for each of these. Everything else (a reset, a layout change, an item
// opened or closed, a change of style or font) repaints the whole view, as ever.
#pragma once

#include <QPersistentModelIndex>
#include <QTreeView>
#include <vector>

namespace nodeterm {

class TTreeView : public QTreeView {
  Q_OBJECT

 public:
  explicit TTreeView(QWidget* parent = nullptr);

  void setModel(QAbstractItemModel* model) override;
  void setRootIndex(const QModelIndex& index) override;
  void reset() override;
  void doItemsLayout() override;

 protected:
  void changeEvent(QEvent* event) override;
  void dataChanged(const QModelIndex& topLeft, const QModelIndex& bottomRight,
                   const QList<int>& roles = {}) override;
  void rowsInserted(const QModelIndex& parent, int start, int end) override;
  void rowsAboutToBeRemoved(const QModelIndex& parent, int start, int end) override;

 private:
  // Rows appended since the last layout: the item shown above the first of them (none at the
  // top of the tree) and the last of them.
  struct Appended {
    QPersistentModelIndex above;
    QPersistentModelIndex last;
  };

  void layOutWhole();
  bool shows(const QModelIndex& index) const;  // every item above it is open
  void repaintRow(const QModelIndex& index);
  QRect rowsMovedBy(const Appended& rows) const;

  std::vector<Appended> appended_;
  // Items whose text changed while a layout of appended rows was due: the tree view leaves
  // their repaint to the layout.
  std::vector<QPersistentModelIndex> changedMeanwhile_;
  bool wholeLayout_ = true;  // something other than appended rows wants the next layout
};

}  // namespace nodeterm
