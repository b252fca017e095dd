// What a received line repaints in the real window (offscreen): a line that lands below the
// visible rows of the log repaints none of its cells, a visible new row repaints that row, a
// changed value repaints its row of the tree, a node appended below the tree's visible rows
// repaints none of them; the scroll bars that show it draw exactly what the style draws; and how
// soon the port announces a slow stream, by whether the window shows.
#include <gtest/gtest.h>

#include <QAbstractScrollArea>
#include <QHeaderView>
#include <QPaintEvent>
#include <QPainter>
#include <QProxyStyle>
#include <QScreen>
#include <QScrollBar>
#include <QStyleFactory>
#include <QStyleOptionSlider>
#include <QStyledItemDelegate>
#include <QTest>
#include <QTreeView>
#include <cctype>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "app/cached_cell_delegate.h"
#include "app/labels_and_buttons.h"
#include "app/quiet_scroll_bar.h"
#include "app/receive_pace.h"
#include "app/value_list_editor.h"
#include "link/com_port.h"
#include "support/pty_pair.h"
#include "support/qt_print.h"
#include "window_harness.h"

namespace nodeterm {
namespace {

using namespace std::chrono_literals;
using test::ProcessEventsFor;
using test::ProcessEventsUntil;

// "x,y wxh" for each rectangle of a region, for a failing test's message.
std::string Rects(const QRegion& region) {
  std::string text;
  for (const QRect& r : region) {
    text += std::to_string(r.x()) + ',' + std::to_string(r.y()) + ' ' + std::to_string(r.width()) +
            'x' + std::to_string(r.height()) + ' ';
  }
  return text;
}

// What the window's backing store holds where `widget` lies.
QImage shownOnScreen(QWidget& widget) {
  const QPoint at = widget.mapTo(widget.window(), QPoint(0, 0));
  return widget.screen()
      ->grabWindow(widget.window()->winId(), at.x(), at.y(), widget.width(), widget.height())
      .toImage()
      .convertToFormat(QImage::Format_ARGB32_Premultiplied);
}

// The regions of the paint events a widget receives.
class PaintedRegions : public QObject {
 public:
  explicit PaintedRegions(QWidget* widget) : widget_(widget) { widget_->installEventFilter(this); }
  ~PaintedRegions() override { widget_->removeEventFilter(this); }
  bool eventFilter(QObject*, QEvent* event) override {
    if (event->type() == QEvent::Paint)
      regions.push_back(static_cast<QPaintEvent*>(event)->region());
    return false;
  }
  QRegion all() const {
    QRegion painted;
    for (const QRegion& region : regions) painted += region;
    return painted;
  }
  std::vector<QRegion> regions;

 private:
  QWidget* widget_;
};

// The window connected to a pseudo-terminal whose far end plays the gateway.
class WindowRepaints : public ::testing::Test {
 protected:
  void SetUp() override {
    window->ComPort1->setPort(pty.path());
    QTest::mouseClick(window->BitBtn1, Qt::LeftButton);
    ASSERT_TRUE(window->ComPort1->connected());
  }

  // Sends `lines` and waits until the log holds them and a few frames have been painted.
  void send(const std::vector<std::string>& lines) {
    const std::size_t before = window->gatewayLog().count();
    std::string bytes;
    for (const std::string& line : lines) bytes += line + '\n';
    ASSERT_TRUE(pty.writeFar(bytes));
    ASSERT_TRUE(
        ProcessEventsUntil([&] { return window->gatewayLog().count() == before + lines.size(); }));
    ProcessEventsFor(100ms);
  }
  void sendLine(const std::string& line) { send(std::vector<std::string>{line}); }

  QWidget* grid() { return window->ValueListEditor1->viewport(); }
  QWidget* tree() { return window->TreeView1->viewport(); }
  // A row of the grid's cells, across both columns.
  QRect gridRow(int row) {
    TValueListEditor* view = window->ValueListEditor1;
    return QRect(0, view->rowViewportPosition(row), grid()->width(), view->rowHeight(row));
  }
  QRect treeRow(const QModelIndex& index) {
    const QRect item = window->TreeView1->visualRect(index);
    return QRect(0, item.top(), tree()->width(), item.height());
  }

  test::PtyPair pty;
  testing::WindowHarness window;
};

TEST_F(WindowRepaints, LineBelowTheVisibleRowsRepaintsNoCellOfTheLogNorAnythingElse) {
  std::vector<std::string> lines;
  for (int i = 0; i < 200; ++i) lines.push_back("3;1;1;0;0;" + std::to_string(i));
  send(lines);
  auto* bar = static_cast<QuietScrollBar*>(window->ValueListEditor1->verticalScrollBar());
  ASSERT_TRUE(bar->isVisible());
  const PaintedRegions cells(grid());
  const PaintedRegions titles(window->ValueListEditor1->horizontalHeader()->viewport());
  const PaintedRegions treeRows(tree());
  const PaintedRegions scrollBar(bar);
  const PaintedRegions form(&window.form());
  sendLine("3;1;1;0;0;200");
  EXPECT_EQ(window->ValueListEditor1->model()->rowCount(), 201);
  EXPECT_TRUE(cells.regions.empty()) << Rects(cells.all());
  EXPECT_TRUE(titles.regions.empty());
  EXPECT_TRUE(treeRows.regions.empty()) << Rects(treeRows.all());  // the node is closed
  EXPECT_LE(scrollBar.regions.size(), 1u);
  // Only the scroll bar, if anything, and the window's background right under it.
  const QRect underBar(bar->mapTo(&window.form(), QPoint()), bar->size());
  EXPECT_TRUE(underBar.contains(form.all().boundingRect()) || form.regions.empty())
      << Rects(form.all());
}

TEST_F(WindowRepaints, FirstLineAfterClearingRepaintsTheFirstRowOnly) {
  send({"3;1;1;0;0;1", "3;1;1;0;0;2"});
  QTest::mouseClick(window->Button4, Qt::LeftButton);  // "Clear Gateway"
  ProcessEventsFor(100ms);
  const PaintedRegions cells(grid());
  sendLine("3;1;1;0;0;3");
  ASSERT_FALSE(cells.regions.empty());
  EXPECT_TRUE(gridRow(0).contains(cells.all().boundingRect())) << Rects(cells.all());
  EXPECT_EQ(window->ValueListEditor1->model()->index(0, 1).data().toString(), "3;1;1;0;0;3");
}

// The grid works out its scroll bar for appended rows itself: as the table view's own layout
// does, so every row can be scrolled to.
TEST_F(WindowRepaints, AppendedRowsScrollAsAFullLayoutWould) {
  for (int lines = 0; lines < 60; lines += 7) {
    std::vector<std::string> batch;
    for (int i = 0; i < 7; ++i) batch.push_back("3;1;1;0;0;" + std::to_string(lines + i));
    send(batch);
    QScrollBar* bar = window->ValueListEditor1->verticalScrollBar();
    const int maximum = bar->maximum();
    const int page = bar->pageStep();
    window->ValueListEditor1->doItemsLayout();  // nothing appended since: the table view's own
    EXPECT_EQ(bar->maximum(), maximum) << lines;
    EXPECT_EQ(bar->pageStep(), page) << lines;
    EXPECT_EQ(bar->minimum(), 0);
  }
}

// What a change repaints, in either view: the rows it changed where they show, nothing else.
struct RepaintCase {
  const char* what;
  std::vector<std::string> before;  // lines sent first
  std::function<void(TForm1&)> setUp;
  std::vector<std::string> change;  // lines sent as one receive event, or nothing
  std::function<void(TForm1&)> edit;
  bool grid;  // which view is watched: the log grid, or the tree
  // The rows that may repaint, as rows of the grid or items of the tree (empty: none).
  std::function<std::vector<int>(TForm1&)> gridRows;
  std::function<std::vector<QModelIndex>(TForm1&)> treeRows;
};

void PrintTo(const RepaintCase& c, std::ostream* out) {
  *out << c.what;
}

std::vector<std::string> Lines(const std::string& prefix, int count, int first = 0) {
  std::vector<std::string> lines;
  for (int i = first; i < first + count; ++i) lines.push_back(prefix + std::to_string(i));
  return lines;
}

// A line about each of the nodes 1 to `count`.
std::vector<std::string> NodeLines(int count) {
  std::vector<std::string> lines;
  for (int node = 1; node <= count; ++node) lines.push_back(std::to_string(node) + ";1;1;0;0;1");
  return lines;
}

QModelIndex TreeItem(TForm1& window, std::initializer_list<int> rows) {
  QAbstractItemModel* model = window.TreeView1->model();
  QModelIndex index;
  for (const int row : rows) index = model->index(row, 0, index);
  return index;
}

class RepaintedRows : public WindowRepaints, public ::testing::WithParamInterface<RepaintCase> {};

TEST_P(RepaintedRows, AChangeRepaintsTheRowsItChangedAndNothingElse) {
  const RepaintCase& c = GetParam();
  send(c.before);
  if (c.setUp) c.setUp(window.form());
  ProcessEventsFor(100ms);
  const PaintedRegions paints(c.grid ? grid() : tree());
  if (!c.change.empty()) send(c.change);
  if (c.edit) c.edit(window.form());
  ProcessEventsFor(100ms);
  QRegion allowed;
  if (c.grid) {
    for (const int row : c.gridRows(window.form())) allowed += gridRow(row);
  } else {
    for (const QModelIndex& index : c.treeRows(window.form())) allowed += treeRow(index);
  }
  if (allowed.isEmpty()) {
    EXPECT_TRUE(paints.regions.empty()) << Rects(paints.all());
  } else {
    ASSERT_FALSE(paints.regions.empty());
    EXPECT_TRUE(allowed.boundingRect().contains(paints.all().boundingRect()))
        << Rects(paints.all()) << "allowed " << Rects(allowed);
  }
}

const RepaintCase kRepaintCases[] = {
    {"grid: a line below the visible rows", Lines("3;1;1;0;0;", 200), {},
     {"3;1;1;0;0;200"}, {}, true, [](TForm1&) { return std::vector<int>{}; }, {}},
    {"grid: a visible new row", Lines("3;1;1;0;0;", 2), {}, {"3;1;1;0;0;3"}, {}, true,
     [](TForm1&) { return std::vector<int>{2}; }, {}},
    {"grid: two visible new rows in one event", Lines("3;1;1;0;0;", 2), {},
     {"3;1;1;0;0;3", "3;1;1;0;0;4"}, {}, true, [](TForm1&) { return std::vector<int>{2, 3}; },
     {}},
    {"grid: an edited value", Lines("3;1;1;0;0;", 3), {}, {},
     [](TForm1& w) {
       QAbstractItemModel* model = w.ValueListEditor1->model();
       model->setData(model->index(1, 1), QStringLiteral("edited"), Qt::EditRole);
     },
     true, [](TForm1&) { return std::vector<int>{1}; }, {}},
    {"tree: a node below the visible rows", NodeLines(60), {}, {"61;1;1;0;0;1"}, {}, false, {},
     [](TForm1&) { return std::vector<QModelIndex>{}; }},
    {"tree: a visible new node, with the row above it", {"1;1;1;0;0;1", "2;1;1;0;0;1"}, {},
     {"3;255;3;0;1;0"}, {}, false, {},
     [](TForm1& w) {
       return std::vector<QModelIndex>{TreeItem(w, {1}), TreeItem(w, {2})};
     }},
    {"tree: a changed value", {"3;1;1;0;0;1.0", "3;2;1;0;0;2.0"},
     [](TForm1& w) { w.TreeView1->expandAll(); }, {"3;1;1;0;0;9.5"}, {}, false, {},
     [](TForm1& w) { return std::vector<QModelIndex>{TreeItem(w, {0, 0, 0})}; }},
    {"tree: a closed node's first child", {"1;1;1;0;0;1", "2;1;1;0;0;1", "4;0;2;0;0;x"}, {},
     {"4;1;0;0;6;Outside"}, {}, false, {},
     [](TForm1& w) { return std::vector<QModelIndex>{TreeItem(w, {2})}; }},
};

INSTANTIATE_TEST_SUITE_P(BothViews, RepaintedRows, ::testing::ValuesIn(kRepaintCases),
                         [](const ::testing::TestParamInfo<RepaintCase>& info) {
                           std::string name = info.param.what;
                           for (char& c : name) {
                             if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
                           }
                           return name;
                         });

// A closed node's first child that comes in the same receive event as a new node further down,
// while the new node's layout is due: the closed node's row (its new mark) is repainted too.
TEST_F(WindowRepaints, FirstChildBesideANewNodeRepaintsTheClosedNodesRow) {
  send({"1;0;2;0;0;x", "2;1;1;0;0;1", "3;1;1;0;0;1"});
  QAbstractItemModel* model = window->TreeView1->model();
  ASSERT_EQ(model->rowCount(model->index(0, 0)), 0);
  const PaintedRegions rows(tree());
  send({"4;1;1;0;0;1", "1;1;0;0;6;Outside"});
  ASSERT_EQ(model->rowCount(), 4);
  ASSERT_EQ(model->rowCount(model->index(0, 0)), 1);
  EXPECT_TRUE(rows.all().contains(treeRow(model->index(0, 0)))) << Rects(rows.all());
  EXPECT_TRUE(rows.all().contains(treeRow(model->index(3, 0)))) << Rects(rows.all());
}

// Line after line, what the window shows of the log's scroll bar is what the bar draws.
TEST_F(WindowRepaints, LogScrollBarOnScreenIsTheBarsOwnDrawingLineAfterLine) {
  QScrollBar* bar = window->ValueListEditor1->verticalScrollBar();
  for (int line = 1; line <= 40; ++line) {
    sendLine("1;1;1;0;0;" + std::to_string(line));
    if (!bar->isVisible()) continue;
    ASSERT_TRUE(shownOnScreen(*bar) ==
                bar->grab().toImage().convertToFormat(QImage::Format_ARGB32_Premultiplied))
        << "after line " << line << ", value " << bar->value() << " of " << bar->maximum();
  }
  EXPECT_TRUE(bar->isVisible());
}

// --- how soon a slow stream is announced ---

// The port paces a slow stream for a window that shows until it is hidden, then for one that does
// not, and for one that shows again once it is shown again.
TEST(ReceivePace, FollowsWhetherTheWindowShows) {
  testing::WindowHarness window(false);
  EXPECT_FALSE(window->ComPort1->windowShown());
  window.show();
  ASSERT_TRUE(ProcessEventsUntil([&] { return window->ComPort1->windowShown(); }, 5s));
  window->hide();
  QApplication::processEvents();
  EXPECT_FALSE(window->ComPort1->windowShown());
  window.show();
  ASSERT_TRUE(ProcessEventsUntil([&] { return window->ComPort1->windowShown(); }, 5s));
}

// --- cells drawn once ---

// The tree's cells shown from their images are the style's own drawing; drawn again, the tree
// shows every cell from its image.
TEST_F(WindowRepaints, TreeCellsAreDrawnOnceAndLookAsTheStyleDrawsThem) {
  std::vector<std::string> lines;
  for (int i = 0; i < 30; ++i) {
    lines.push_back(std::to_string(i % 7 + 1) + ";" + std::to_string(i % 5) + ";1;0;" +
                    std::to_string(i % 40) + ";" +
                    std::string(static_cast<std::size_t>(i * 9), 'w'));
  }
  lines.push_back("3;9;1;0;0;" + std::string(600, 'x'));  // longer than a cell shows
  send(lines);
  QTreeView* view = window->TreeView1;
  view->expandAll();
  ProcessEventsFor(100ms);
  auto* cached = dynamic_cast<CachedCellDelegate*>(view->itemDelegate());
  ASSERT_NE(cached, nullptr);
  view->viewport()->repaint();
  const int drawn = cached->drawn();
  const int fromImage = cached->shownFromImage();
  const QImage shown = view->viewport()->grab().toImage();
  EXPECT_EQ(cached->drawn(), drawn);  // every cell was in the images already
  EXPECT_GT(cached->shownFromImage(), fromImage + 10);
  QStyledItemDelegate style;
  view->setItemDelegate(&style);
  const QImage drawnByStyle = view->viewport()->grab().toImage();
  view->setItemDelegate(cached);
  EXPECT_TRUE(shown == drawnByStyle);
}

// --- quiet scroll bars ---

// Its range and step fields are the bar's own; exposes the style option it draws with.
struct OpenScrollBar : QuietScrollBar {
  using QuietScrollBar::look;
  using QuietScrollBar::QuietScrollBar;
  QImage styleDrawing() {
    QStyleOptionSlider option;
    initStyleOption(&option);
    option.subControls = QStyle::SC_All;
    QImage image(size(), QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    style()->drawComplexControl(QStyle::CC_ScrollBar, &option, &painter, this);
    return image;
  }
};

TEST(QuietScrollBar, RangeThatLeavesTheLookRepaintsNothingAndTheImageIsTheStylesDrawing) {
  QWidget host;
  host.resize(60, 440);
  auto* bar = new OpenScrollBar(Qt::Vertical, &host);
  bar->setGeometry(10, 5, 14, 423);
  bar->setPageStep(15);
  bar->setRange(0, 2000);
  host.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&host));
  const PaintedRegions paints(bar);
  bar->setRange(0, 2001);  // the handle is as short as it gets: the same look
  bar->setPageStep(16);
  QApplication::processEvents();
  EXPECT_TRUE(paints.regions.empty());
  // A handle away from the top, then one at the top as a growing view has it: the image is drawn
  // anew where the handle changed only.
  const struct {
    int maximum;
    int value;
  } steps[] = {{10, 3}, {35, 11}, {200, 66}, {40, 0}, {41, 0}, {60, 0}, {300, 0}};
  for (const auto [maximum, value] : steps) {
    bar->setRange(0, maximum);
    bar->setValue(value);
    QApplication::processEvents();
    ASSERT_FALSE(paints.regions.empty()) << maximum;
    EXPECT_TRUE(bar->paintedFromImage()) << maximum;
    EXPECT_TRUE(bar->grab().toImage().convertToFormat(QImage::Format_ARGB32_Premultiplied) ==
                bar->styleDrawing())
        << maximum;
  }
  // Changes while the window does not show draw nothing; shown again, the bar is as it is now.
  host.hide();
  bar->setRange(0, 17);
  bar->setValue(5);
  host.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&host));
  QApplication::processEvents();
  EXPECT_TRUE(bar->grab().toImage().convertToFormat(QImage::Format_ARGB32_Premultiplied) ==
              bar->styleDrawing());
}

// Fusion with something drawn over each scroll bar: `over` gets the bar's option and handle.
class FusionAnd : public QProxyStyle {
 public:
  using Over = std::function<void(QPainter&, const QStyleOptionComplex&, const QRect& handle)>;
  explicit FusionAnd(Over over)
      : QProxyStyle(QStyleFactory::create("Fusion")), over_(std::move(over)) {}
  void drawComplexControl(ComplexControl control, const QStyleOptionComplex* option,
                          QPainter* painter, const QWidget* widget) const override {
    QProxyStyle::drawComplexControl(control, option, painter, widget);
    if (control != CC_ScrollBar) return;
    painter->save();
    over_(*painter, *option, subControlRect(control, option, SC_ScrollBarSlider, widget));
    painter->restore();
  }

 private:
  Over over_;
};

// Two styles whose handles are not the same inside all along, unlike Fusion's: one draws a grip
// across the middle, one colours the inside by the handle's length.
std::unique_ptr<QStyle> GripStyle() {
  return std::make_unique<FusionAnd>([](QPainter& painter, const QStyleOptionComplex&,
                                        const QRect& handle) {
    painter.fillRect(handle.left() + 3, handle.center().y() - 1, handle.width() - 6, 2, Qt::black);
  });
}
std::unique_ptr<QStyle> LengthColourStyle() {
  return std::make_unique<FusionAnd>(
      [](QPainter& painter, const QStyleOptionComplex&, const QRect& handle) {
        painter.fillRect(handle.adjusted(2, 2, -2, -2),
                         QColor::fromHsv(handle.height() % 360, 200, 200));
      });
}

// Whatever a style draws inside a handle, the bar on the screen is the style's drawing of it after
// every change of its range or value. With Fusion, a handle that grows or shrinks at its bottom
// repaints the rows of the handles and a few beyond, not the groove far below them.
TEST(QuietScrollBar, OnTheScreenTheStylesDrawingWhateverTheHandleLooksLikeInside) {
  for (const char* name : {"Fusion", "grip", "length colour"}) {
    SCOPED_TRACE(name);
    std::unique_ptr<QStyle> style;
    if (std::string(name) == "Fusion") style.reset(QStyleFactory::create("Fusion"));
    if (std::string(name) == "grip") style = GripStyle();
    if (std::string(name) == "length colour") style = LengthColourStyle();
    QWidget host;
    host.resize(60, 440);
    auto* bar = new OpenScrollBar(Qt::Vertical, &host);
    bar->setStyle(style.get());
    bar->setGeometry(10, 5, 14, 423);
    bar->setPageStep(20);
    bar->setRange(0, 10);
    host.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&host));
    QApplication::processEvents();
    // Shown, the bar is painted from its image too: drawn by the style as a whole, a bar this tall
    // would go to the thread pool.
    EXPECT_TRUE(bar->paintedFromImage());
    EXPECT_TRUE(shownOnScreen(*bar) == bar->styleDrawing());
    const struct {
      int maximum;
      int value;
    } steps[] = {{11, 0},  {10, 0},  {11, 0},  {12, 0},  {14, 0},  {30, 0}, {31, 0}, {31, 9},
                 {31, 10}, {60, 30}, {61, 30}, {20, 20}, {19, 19}, {25, 0}, {26, 0}, {8, 0}};
    for (const auto [maximum, value] : steps) {
      const PaintedRegions paints(bar);
      const QRect before = bar->look().handle;
      bar->setRange(0, maximum);
      bar->setValue(value);
      QApplication::processEvents();
      EXPECT_TRUE(shownOnScreen(*bar) == bar->styleDrawing()) << maximum << ' ' << value;
      const QRect after = bar->look().handle;
      if (std::string(name) == "Fusion" && value == 0 && after.top() == before.top()) {
        const QRect handles = before.united(after).adjusted(-bar->width(), -4, bar->width(), 4);
        EXPECT_TRUE(handles.contains(paints.all().boundingRect()))
            << maximum << ": " << Rects(paints.all());
      }
    }
  }
}

// The scroll area's own layout of its bars at every change of a range is a hook that this Qt still
// has, and the views' bars replace it: a Qt that renamed it would lay the bars out, and repaint
// them, at every line again.
TEST(QuietScrollBar, TheAreasOwnLayoutHookIsReplacedForBothBars) {
  QAbstractScrollArea area;
  EXPECT_TRUE(UseQuietScrollBars(area));
  // Replaced, the hook no longer follows the bars.
  for (QScrollBar* bar : {area.horizontalScrollBar(), area.verticalScrollBar()}) {
    EXPECT_FALSE(QObject::disconnect(bar, SIGNAL(rangeChanged(int, int)), &area,
                                     SLOT(_q_showOrHideScrollBars())));
  }
}

// A style that leaves a pixel of the bar see-through: the bar is drawn by the style as ever, and
// paints as a widget that shows what lies under it.
TEST(QuietScrollBar, AStyleThatLeavesSeeThroughPixelsDrawsTheBarAsEver) {
  FusionAnd style([](QPainter& painter, const QStyleOptionComplex& option, const QRect&) {
    painter.setCompositionMode(QPainter::CompositionMode_Clear);
    painter.fillRect(option.rect.center().x(), option.rect.bottom() - 20, 1, 1, Qt::black);
  });
  QWidget host;
  host.resize(60, 440);
  auto* bar = new OpenScrollBar(Qt::Vertical, &host);
  bar->setStyle(&style);
  bar->setGeometry(10, 5, 14, 423);
  bar->setPageStep(20);
  bar->setRange(0, 10);
  host.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&host));
  for (const int maximum : {11, 30, 31}) {
    bar->setRange(0, maximum);
    QApplication::processEvents();
    EXPECT_FALSE(bar->paintedFromImage()) << maximum;
    EXPECT_FALSE(bar->testAttribute(Qt::WA_OpaquePaintEvent)) << maximum;
  }
}

}  // namespace
}  // namespace nodeterm
