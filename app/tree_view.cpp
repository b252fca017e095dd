/*
 * Tells the base view which rows show and which is the first to change, so that appended rows cost
 * little repainting. Opening or closing an item still lays out the whole view.
 */
#include "app/tree_view.h"

#include "app/cached_cell_delegate.h"
#include "app/quiet_scroll_bar.h"

namespace nodeterm {

TTreeView::TTreeView(QWidget* parent) : AppendingView<QTreeView>(parent) {
  UseQuietScrollBars(*this);
  setItemDelegate(new CachedCellDelegate(this));
  connect(this, &QTreeView::expanded, this, &TTreeView::layOutWhole);
  connect(this, &QTreeView::collapsed, this, &TTreeView::layOutWhole);
}

bool TTreeView::shows(const QModelIndex& index) const {
  // The item's own state does not count, and the walk stops at the root index.
  for (QModelIndex above = index.parent(); above.isValid() && above != rootIndex();
       above = above.parent()) {
    if (!isExpanded(above)) return false;
  }
  return true;
}

bool TTreeView::showsRowsOf(const QModelIndex& parent) const {
  return parent == rootIndex() || (isExpanded(parent) && shows(parent));
}

QModelIndex TTreeView::firstChangedRow(const QModelIndex& parent, int start) const {
  // A start of 3 gives row 2; a start of 0 has no sibling above, so it gives the parent.
  return start > 0 ? model()->index(start - 1, 0, parent) : parent;
}

bool TTreeView::hasRowBelow(const QModelIndex& index) const {
  return indexBelow(index).isValid();
}

void TTreeView::layOutAppended() {
  const DroppedRepaints dropped(*viewport());
  QTreeView::doItemsLayout();
}

// The first children of a closed item that shows: the tree view repaints everything for the
// item's new mark, which is in the item's own row.
void TTreeView::rowsInserted(const QModelIndex& parent, int start, int end) {
  // The model already holds the new rows: three first children arrive as 0 to 2 with a row count
  // of 3.
  const bool firstChildren = start == 0 && parent.isValid() && end == model()->rowCount(parent) - 1;
  if (firstChildren && !isExpanded(parent) && shows(parent)) {
    {
      const DroppedRepaints dropped(*viewport());
      AppendingView::rowsInserted(parent, start, end);
    }
    // Comes after the inner scope, so that this repaint is not dropped too.
    repaintRow(parent);
    return;
  }
  AppendingView::rowsInserted(parent, start, end);
}

}  // namespace nodeterm
