// The gateway log grid (ValueListEditor1): a table model that follows GatewayLog entry by entry,
// and the two-column view with the titles "Time/Date" and "Serial Gateway data".
#pragma once

#include <QAbstractTableModel>
#include <QHash>
#include <QTableView>

#include "app/appending_view.h"
#include "receive/gateway_log.h"

namespace nodeterm {

// Keys (time stamps) read-only, values editable; an edit changes the shown value only. With no
// entry the grid shows one empty row. A cell shows at most kShownTextLength characters of its
// value (the editor gets all of it).
class GatewayLogModel : public QAbstractTableModel, public GatewayLogObserver {
  Q_OBJECT

 public:
  explicit GatewayLogModel(GatewayLog& log, QObject* parent = nullptr);
  ~GatewayLogModel() override;

  int rowCount(const QModelIndex& parent = {}) const override;
  int columnCount(const QModelIndex& parent = {}) const override;
  QVariant data(const QModelIndex& index, int role) const override;
  QVariant headerData(int section, Qt::Orientation orientation, int role) const override;
  Qt::ItemFlags flags(const QModelIndex& index) const override;
  bool setData(const QModelIndex& index, const QVariant& value, int role) override;

  void entryAppended(const GatewayLogEntry& entry, std::size_t index) override;
  void logCleared() override;

  // While a batch is open (one receive event), the views hear of its appends and clears at its
  // end, as one insertion or one reset: a burst of lines costs them one update. Batches nest.
  void beginBatch();
  void endBatch();

 private:
  bool holdsEntry(int row) const;
  QString shownValue(int row, const std::string& line) const;
  void announceEntries();

  GatewayLog& log_;
  int shown_ = 0;                          // entries announced to the views
  QHash<int, QString> edited_;             // values the user has edited, by row
  mutable QHash<int, QString> shortened_;  // what the view shows of long lines, by row
  int batchDepth_ = 0;
  bool resetting_ = false;  // a clear within the batch began a reset that its end completes
};

// The grid lays out and repaints as AppendingView says: rows appended to the log change the range
// of its scroll bar and repaint the new rows where they show (nothing when they land below the
// visible rows), and a changed row repaints that row.
class TValueListEditor : public AppendingView<QTableView> {
  Q_OBJECT

 public:
  static constexpr int kKeyColumnWidth = 122;    // pixels
  static constexpr int kValueColumnWidth = 449;  // pixels
  static constexpr int kRowHeight = 18;          // pixels

  explicit TValueListEditor(QWidget* parent = nullptr);

 signals:
  // A double click of the primary button anywhere on the grid: its cells and empty area, an open
  // cell editor, the title row with its column dividers.
  void dblClick();

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;
  void layOutAppended() override;
  bool showsRowsOf(const QModelIndex& parent) const override { return !parent.isValid(); }
  QModelIndex firstChangedRow(const QModelIndex& parent, int start) const override {
    return model()->index(start, 0, parent);
  }
  bool hasRowBelow(const QModelIndex&) const override { return false; }  // appended at the end
};

}  // namespace nodeterm
