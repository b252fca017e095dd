#include "app/fitting_columns.h"

#include <QEvent>
#include <QHeaderView>
#include <QTableView>
#include <algorithm>

namespace nodeterm {

namespace {

// Watches the cells' area; it sees a resize before the view lays out its scroll bars for it.
class LastColumnFit : public QObject {
 public:
  LastColumnFit(QTableView& view, int widest) : QObject(&view), view_(view), widest_(widest) {}

  bool eventFilter(QObject*, QEvent* event) override {
    if (event->type() == QEvent::Resize) fit();
    return false;
  }

  void fit() {
    QHeaderView& header = *view_.horizontalHeader();
    const int last = header.count() - 1;
    if (last < 0) return;
    const int left = view_.viewport()->width() - (header.length() - header.sectionSize(last));
    view_.setColumnWidth(last, std::max(header.minimumSectionSize(), std::min(widest_, left)));
  }

 private:
  QTableView& view_;
  int widest_;
};

}  // namespace

void FitLastColumn(QTableView& view, int widest) {
  auto* fit = new LastColumnFit(view, widest);
  view.viewport()->installEventFilter(fit);
  fit->fit();
}

}  // namespace nodeterm
