#include "app/value_list_editor.h"

#include <QChildEvent>
#include <QHeaderView>
#include <QMouseEvent>
#include <algorithm>

#include "app/quiet_scroll_bar.h"
#include "app/text.h"

namespace nodeterm {

namespace {
const char* const kColumnTitles[] = {"Time/Date", "Serial Gateway data"};
constexpr int kKeyColumn = 0;
constexpr int kValueColumn = 1;
}  // namespace

GatewayLogModel::GatewayLogModel(GatewayLog& log, QObject* parent)
    : QAbstractTableModel(parent), log_(log), shown_(static_cast<int>(log.count())) {
  log_.setObserver(this);
}

GatewayLogModel::~GatewayLogModel() {
  log_.setObserver(nullptr);
}

int GatewayLogModel::rowCount(const QModelIndex& parent) const {
  return parent.isValid() ? 0 : std::max(shown_, 1);
}

int GatewayLogModel::columnCount(const QModelIndex& parent) const {
  return parent.isValid() ? 0 : 2;
}

bool GatewayLogModel::holdsEntry(int row) const {
  return row >= 0 && row < shown_ && static_cast<std::size_t>(row) < log_.count();
}

QVariant GatewayLogModel::data(const QModelIndex& index, int role) const {
  if ((role != Qt::DisplayRole && role != Qt::EditRole) || !holdsEntry(index.row())) return {};
  const GatewayLogEntry& entry = log_.entries()[static_cast<std::size_t>(index.row())];
  if (index.column() == kKeyColumn) return FromMixedBytes(entry.stamp);
  const auto edited = edited_.constFind(index.row());
  if (role == Qt::EditRole) return edited != edited_.constEnd() ? *edited : FromLatin1(entry.line);
  if (edited != edited_.constEnd()) return ShownText(*edited);
  return shownValue(index.row(), entry.line);
}

// A long line is shortened for the view once, when its row is first shown.
QString GatewayLogModel::shownValue(int row, const std::string& line) const {
  if (!ShownShorter(line.size())) return FromLatin1(line);
  auto shown = shortened_.find(row);
  if (shown == shortened_.end()) shown = shortened_.insert(row, ShownText(line));
  return *shown;
}

QVariant GatewayLogModel::headerData(int section, Qt::Orientation orientation, int role) const {
  if (orientation != Qt::Horizontal || role != Qt::DisplayRole || section < 0 || section > 1) {
    return QAbstractTableModel::headerData(section, orientation, role);
  }
  return QString::fromLatin1(kColumnTitles[section]);
}

Qt::ItemFlags GatewayLogModel::flags(const QModelIndex& index) const {
  if (!index.isValid()) return Qt::NoItemFlags;
  Qt::ItemFlags flags = Qt::ItemIsEnabled | Qt::ItemIsSelectable;
  if (index.column() == kValueColumn && holdsEntry(index.row())) flags |= Qt::ItemIsEditable;
  return flags;
}

bool GatewayLogModel::setData(const QModelIndex& index, const QVariant& value, int role) {
  if (role != Qt::EditRole || index.column() != kValueColumn || !holdsEntry(index.row())) {
    return false;
  }
  edited_.insert(index.row(), value.toString());
  emit dataChanged(index, index, {Qt::DisplayRole, Qt::EditRole});
  return true;
}

void GatewayLogModel::entryAppended(const GatewayLogEntry&, std::size_t) {
  if (batchDepth_ == 0) announceEntries();
}

// The first entry takes the place of the empty row; later ones are inserted below the last.
void GatewayLogModel::announceEntries() {
  const int count = static_cast<int>(log_.count());
  if (count <= shown_) return;
  if (shown_ == 0) {
    shown_ = 1;
    emit dataChanged(index(0, 0), index(0, 1));
    if (count == 1) return;
  }
  beginInsertRows({}, shown_, count - 1);
  shown_ = count;
  endInsertRows();
}

void GatewayLogModel::logCleared() {
  if (!resetting_) beginResetModel();
  shown_ = 0;
  edited_.clear();
  shortened_.clear();
  if (batchDepth_ > 0) {
    resetting_ = true;
  } else {
    endResetModel();
  }
}

void GatewayLogModel::beginBatch() {
  ++batchDepth_;
}

void GatewayLogModel::endBatch() {
  if (batchDepth_ == 0 || --batchDepth_ > 0) return;
  if (resetting_) {
    resetting_ = false;
    shown_ = static_cast<int>(log_.count());
    endResetModel();
  } else {
    announceEntries();
  }
}

TValueListEditor::TValueListEditor(QWidget* parent) : AppendingView<QTableView>(parent) {
  UseQuietScrollBars(*this);
  verticalHeader()->hide();
  verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
  verticalHeader()->setDefaultSectionSize(kRowHeight);
  horizontalHeader()->setSectionResizeMode(QHeaderView::Interactive);
  horizontalHeader()->setHighlightSections(false);
  horizontalHeader()->setFixedHeight(kRowHeight + 2);
  setWordWrap(false);
  setSelectionMode(QAbstractItemView::SingleSelection);
  setEditTriggers(QAbstractItemView::SelectedClicked | QAbstractItemView::EditKeyPressed |
                  QAbstractItemView::AnyKeyPressed);
  setTabKeyNavigation(false);
  // The cells' area, the title row and (through the cells' area) every cell editor it opens.
  viewport()->installEventFilter(this);
  horizontalHeader()->viewport()->installEventFilter(this);
}

// The primary button's double click is the grid's own wherever it lands: the title row would
// otherwise fit a column to its texts at a divider and an editor select a word. Cell editors are
// created in the cells' area, so every widget added there (and within it) is watched as well.
// Other buttons keep the controls' own handling.
bool TValueListEditor::eventFilter(QObject* watched, QEvent* event) {
  if (event->type() == QEvent::ChildAdded) {
    QObject* child = static_cast<QChildEvent*>(event)->child();
    if (child->isWidgetType()) child->installEventFilter(this);
  } else if (event->type() == QEvent::MouseButtonDblClick &&
             static_cast<QMouseEvent*>(event)->button() == Qt::LeftButton) {
    emit dblClick();
    return true;
  }
  return AppendingView::eventFilter(watched, event);
}

// The table view's own arithmetic of the scroll bars and headers, without its repaint of every
// cell.
void TValueListEditor::layOutAppended() {
  updateGeometries();
}

}  // namespace nodeterm
