// The node tree's view (TreeView1), which lays out and repaints as AppendingView says: rows
// appended at the end of an open item or of the top level repaint from the row above them down
// (that row's branch goes on now), a new text its row; and the first child of a closed item
// repaints that item's row (its new mark), where a tree view repaints everything.
#pragma once

#include <QTreeView>

#include "app/appending_view.h"

namespace nodeterm {

class TTreeView : public AppendingView<QTreeView> {
  Q_OBJECT

 public:
  explicit TTreeView(QWidget* parent = nullptr);

 protected:
  void rowsInserted(const QModelIndex& parent, int start, int end) override;
  void layOutAppended() override;
  bool showsRowsOf(const QModelIndex& parent) const override;
  QModelIndex firstChangedRow(const QModelIndex& parent, int start) const override;
  bool hasRowBelow(const QModelIndex& index) const override;

 private:
  bool shows(const QModelIndex& index) const;  // every item above it is open
};

}  // namespace nodeterm
