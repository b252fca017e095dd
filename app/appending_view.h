// AppendingView: the one policy of the log grid and the tree view on what a change of their model
// lays out and repaints, for views that mostly grow at their end.
//
// - Laid out and repainted whole, as the toolkit's view does: a new model or root, a reset, a
//   layout change, columns inserted, removed or moved, rows moved or removed, rows inserted
//   anywhere but at the end of their parent, and a change of style, font, palette, direction or
//   locale.
// - Rows appended at the end of a parent whose rows show (the top level, or an open item): the
//   next layout lays them out without repainting (the view's layOutAppended()), then repaints
//   from the first row they change (the view says which) down to the last of them, or to the
//   bottom when rows below moved; nothing when all of that is out of view. Rows appended under
//   a parent whose rows do not show (a closed item) need no layout.
// - A changed row: that row only. While appended rows wait for their layout, up to
//   kChangesRepaintedOneByOne changed rows are repainted after it; more, or a change across
//   rows, lay the view out whole.
//
// The throttles of what the models tell the views live here too.
#pragma once

#include <QAbstractItemModel>
#include <QEvent>
#include <QPersistentModelIndex>
#include <QScrollBar>
#include <algorithm>
#include <cstddef>
#include <utility>
#include <vector>

namespace nodeterm {

// More changed rows than this, while appended rows wait, lay a view out whole; more changed
// items than this in one receive event reach the tree view as one layout change.
inline constexpr std::size_t kChangesRepaintedOneByOne = 32;
// The least time between two such layout changes of the tree, in milliseconds: a view lays out
// every shown row for one, which in a large open tree takes milliseconds.
inline constexpr int kLayoutChangeInterval = 100;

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

template <typename View>
class AppendingView : public View {
 public:
  using View::View;

  void setModel(QAbstractItemModel* model) override {
    layOutWhole();
    View::setModel(model);
    if (!model) return;
    // Changes the views' models never make, should one come.
    QObject::connect(model, &QAbstractItemModel::layoutAboutToBeChanged, this,
                     &AppendingView::layOutWhole);
    QObject::connect(model, &QAbstractItemModel::columnsAboutToBeInserted, this,
                     &AppendingView::layOutWhole);
    QObject::connect(model, &QAbstractItemModel::columnsAboutToBeRemoved, this,
                     &AppendingView::layOutWhole);
    QObject::connect(model, &QAbstractItemModel::columnsAboutToBeMoved, this,
                     &AppendingView::layOutWhole);
    QObject::connect(model, &QAbstractItemModel::rowsAboutToBeMoved, this,
                     &AppendingView::layOutWhole);
  }

  void setRootIndex(const QModelIndex& index) override {
    layOutWhole();
    View::setRootIndex(index);
  }

  void reset() override {
    layOutWhole();
    View::reset();
  }

  void doItemsLayout() override {
    if (wholeLayout_ || appended_.empty()) {
      View::doItemsLayout();
      layOutWhole();
      wholeLayout_ = false;
      return;
    }
    const std::vector<Appended> appended = std::exchange(appended_, {});
    const std::vector<QPersistentModelIndex> changed = std::exchange(changedMeanwhile_, {});
    layOutAppended();
    QWidget* viewport = this->viewport();
    for (const Appended& rows : appended) {
      const QRect moved = rowsMovedBy(rows);
      if (!moved.isEmpty()) viewport->update(moved);
    }
    for (const QPersistentModelIndex& index : changed) repaintRow(index);
  }

 protected:
  // Lays the view out for rows appended since the last layout, repainting nothing.
  virtual void layOutAppended() = 0;
  // Whether the rows under `parent` show: rows appended there are laid out alone, not whole.
  virtual bool showsRowsOf(const QModelIndex& parent) const = 0;
  // The first row whose look rows appended from `start` under `parent` change (invalid: the top).
  virtual QModelIndex firstChangedRow(const QModelIndex& parent, int start) const = 0;
  // Whether a row shows below `index`, which then moved down with the rows appended above it.
  virtual bool hasRowBelow(const QModelIndex& index) const = 0;

  void layOutWhole() {
    wholeLayout_ = true;
    appended_.clear();
    changedMeanwhile_.clear();
  }

  // Repaints the row of `index` across the view, where it shows.
  void repaintRow(const QModelIndex& index) {
    const QRect item = this->visualRect(index);
    if (!item.isValid()) return;
    const QRect row(0, item.top(), this->viewport()->width(), item.height());
    if (row.intersects(this->viewport()->rect())) this->viewport()->update(row);
  }

  void changeEvent(QEvent* event) override {
    switch (event->type()) {
      case QEvent::StyleChange:
      case QEvent::FontChange:
      case QEvent::PaletteChange:
      case QEvent::LayoutDirectionChange:
      case QEvent::LocaleChange:
        layOutWhole();
        break;
      default:
        break;
    }
    View::changeEvent(event);
  }

  void rowsAboutToBeRemoved(const QModelIndex& parent, int start, int end) override {
    layOutWhole();
    View::rowsAboutToBeRemoved(parent, start, end);
  }

  void rowsInserted(const QModelIndex& parent, int start, int end) override {
    const bool appended = end == this->model()->rowCount(parent) - 1 && parent.column() <= 0;
    if (wholeLayout_ || !appended) {
      layOutWhole();
    } else if (showsRowsOf(parent)) {
      appended_.push_back({firstChangedRow(parent, start), this->model()->index(end, 0, parent)});
    }
    View::rowsInserted(parent, start, end);
  }

  // The cells of one row repaint that row: the toolkit's view repaints whole for a change of
  // several cells, and none at all while a layout is due, which would repaint everything.
  void dataChanged(const QModelIndex& topLeft, const QModelIndex& bottomRight,
                   const QList<int>& roles = {}) override {
    const bool oneRow =
        topLeft.row() == bottomRight.row() && topLeft.parent() == bottomRight.parent();
    if (!appended_.empty()) {
      if (!oneRow || changedMeanwhile_.size() >= kChangesRepaintedOneByOne) {
        layOutWhole();
      } else {
        changedMeanwhile_.emplace_back(topLeft);
      }
    }
    if (!oneRow) {
      View::dataChanged(topLeft, bottomRight, roles);
      return;
    }
    for (int column = topLeft.column(); column <= bottomRight.column(); ++column) {
      const QModelIndex cell = topLeft.siblingAtColumn(column);
      View::dataChanged(cell, cell, roles);
    }
  }

 private:
  // Rows appended since the last layout: the first row they change and the last of them.
  struct Appended {
    QPersistentModelIndex first;
    QPersistentModelIndex last;
  };

  // From the first row the appended ones change (the top when none) to the last of them, or to
  // the bottom when rows below them moved down.
  QRect rowsMovedBy(const Appended& rows) const {
    const QRect viewport = this->viewport()->rect();
    const QRect first = this->visualRect(rows.first);
    const int top = first.isValid() ? std::max(0, first.top()) : 0;
    const QRect last = this->visualRect(rows.last);
    const bool lastRow = last.isValid() && !hasRowBelow(rows.last);
    const int bottom = lastRow ? last.bottom() + 1 : viewport.height();
    return QRect(0, top, viewport.width(), bottom - top) & viewport;
  }

  std::vector<Appended> appended_;
  // Rows whose cells changed while a layout of appended rows was due: the toolkit's view leaves
  // their repaint to the layout.
  std::vector<QPersistentModelIndex> changedMeanwhile_;
  bool wholeLayout_ = true;  // something other than appended rows wants the next layout
};

}  // namespace nodeterm
