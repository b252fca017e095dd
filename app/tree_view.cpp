#include "app/tree_view.h"

#include <QEvent>
#include <algorithm>
#include <utility>

#include "app/cached_cell_delegate.h"
#include "app/quiet_scroll_bar.h"
#include "app/view_changes.h"

namespace nodeterm {

namespace {

constexpr std::size_t kChangesRepaintedOneByOne = 32;  // more: the layout repaints everything

// Drops the repaints that a widget asks for while this lives, where the caller repaints what
// changed itself; the widget's updates are as they were afterwards, with nothing more repainted.
class DroppedRepaints {
 public:
  explicit DroppedRepaints(QWidget& widget)
      : widget_(widget), dropping_(!widget.testAttribute(Qt::WA_UpdatesDisabled)) {
    if (dropping_) widget_.setAttribute(Qt::WA_UpdatesDisabled, true);
  }
  ~DroppedRepaints() {
    if (dropping_) widget_.setAttribute(Qt::WA_UpdatesDisabled, false);
  }
  DroppedRepaints(const DroppedRepaints&) = delete;
  DroppedRepaints& operator=(const DroppedRepaints&) = delete;

 private:
  QWidget& widget_;
  bool dropping_;
};

}  // namespace

TTreeView::TTreeView(QWidget* parent) : QTreeView(parent) {
  UseQuietScrollBars(*this);
  setItemDelegate(new CachedCellDelegate(this));
  connect(this, &QTreeView::expanded, this, &TTreeView::layOutWhole);
  connect(this, &QTreeView::collapsed, this, &TTreeView::layOutWhole);
}

void TTreeView::layOutWhole() {
  wholeLayout_ = true;
  appended_.clear();
  changedMeanwhile_.clear();
}

void TTreeView::setModel(QAbstractItemModel* model) {
  layOutWhole();
  QTreeView::setModel(model);
  if (!model) return;
  LayOutWholeOnOtherChanges(*model, this, &TTreeView::layOutWhole);
}

void TTreeView::setRootIndex(const QModelIndex& index) {
  layOutWhole();
  QTreeView::setRootIndex(index);
}

void TTreeView::reset() {
  layOutWhole();
  QTreeView::reset();
}

void TTreeView::changeEvent(QEvent* event) {
  if (ChangesRows(event->type())) layOutWhole();
  QTreeView::changeEvent(event);
}

void TTreeView::rowsAboutToBeRemoved(const QModelIndex& parent, int start, int end) {
  layOutWhole();
  QTreeView::rowsAboutToBeRemoved(parent, start, end);
}

bool TTreeView::shows(const QModelIndex& index) const {
  for (QModelIndex above = index.parent(); above.isValid() && above != rootIndex();
       above = above.parent()) {
    if (!isExpanded(above)) return false;
  }
  return true;
}

void TTreeView::repaintRow(const QModelIndex& index) {
  const QRect item = visualRect(index);
  if (!item.isValid()) return;
  const QRect row(0, item.top(), viewport()->width(), item.height());
  if (row.intersects(viewport()->rect())) viewport()->update(row);
}

// Rows appended under the top level or an open item that shows: the tree view lays out anew,
// from the row above them down. The first children of a closed item that shows: the tree view
// repaints everything for the item's new mark, which is in the item's own row.
void TTreeView::rowsInserted(const QModelIndex& parent, int start, int end) {
  const bool appended = end == model()->rowCount(parent) - 1 && parent.column() <= 0;
  const bool open = parent == rootIndex() || (isExpanded(parent) && shows(parent));
  if (wholeLayout_ || !appended) {
    layOutWhole();
    QTreeView::rowsInserted(parent, start, end);
  } else if (open) {
    appended_.push_back({start > 0 ? model()->index(start - 1, 0, parent) : parent,
                         model()->index(end, 0, parent)});
    QTreeView::rowsInserted(parent, start, end);
  } else if (start == 0 && parent.isValid() && shows(parent)) {
    {
      const DroppedRepaints dropped(*viewport());
      QTreeView::rowsInserted(parent, start, end);
    }
    repaintRow(parent);
  } else {
    QTreeView::rowsInserted(parent, start, end);
  }
}

void TTreeView::dataChanged(const QModelIndex& topLeft, const QModelIndex& bottomRight,
                            const QList<int>& roles) {
  if (!appended_.empty()) {
    if (topLeft != bottomRight || changedMeanwhile_.size() >= kChangesRepaintedOneByOne) {
      layOutWhole();
    } else {
      changedMeanwhile_.emplace_back(topLeft);
    }
  }
  QTreeView::dataChanged(topLeft, bottomRight, roles);
}

void TTreeView::doItemsLayout() {
  if (wholeLayout_ || appended_.empty()) {
    QTreeView::doItemsLayout();
    layOutWhole();
    wholeLayout_ = false;
    return;
  }
  const std::vector<Appended> appended = std::exchange(appended_, {});
  const std::vector<QPersistentModelIndex> changed = std::exchange(changedMeanwhile_, {});
  {
    const DroppedRepaints dropped(*viewport());
    QTreeView::doItemsLayout();
  }
  for (const Appended& rows : appended) viewport()->update(rowsMovedBy(rows));
  for (const QPersistentModelIndex& index : changed) repaintRow(index);
}

// From the row above the appended ones (the first row at the top of the tree) to the last of
// them, or to the bottom when rows below them moved down.
QRect TTreeView::rowsMovedBy(const Appended& rows) const {
  const QRect above = visualRect(rows.above);
  const int top = above.isValid() ? std::max(0, above.top()) : 0;
  const QRect last = visualRect(rows.last);
  const bool lastRow = last.isValid() && !indexBelow(rows.last).isValid();
  const int bottom = lastRow ? last.bottom() + 1 : viewport()->height();
  return QRect(0, top, viewport()->width(), bottom - top) & viewport()->rect();
}

}  // namespace nodeterm
