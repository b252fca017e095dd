// The views' updates held over one receive event: the gateway log grid's model tells a batch's
// appends and clears at its end, the tree model tells held text changes item by item or as one
// layout change; both stay consistent for the views throughout.
#include <gtest/gtest.h>

#include <QAbstractItemModelTester>
#include <QElapsedTimer>
#include <QSignalSpy>
#include <QTableView>
#include <QTest>
#include <QTreeView>
#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "app/labels_and_buttons.h"
#include "app/node_tree_model.h"
#include "app/value_list_editor.h"
#include "link/com_port.h"
#include "nodes/node_tree.h"
#include "protocol/gateway_line.h"
#include "receive/gateway_log.h"
#include "support/pty_pair.h"
#include "window_harness.h"

namespace nodeterm {
namespace {

class LogBatch : public ::testing::Test {
 protected:
  LogBatch() { view.setModel(&model); }
  void append(int n) {
    for (int i = 0; i < n; ++i) log.append("10:00:00", "line " + std::to_string(i));
  }
  GatewayLog log;
  GatewayLogModel model{log};
  QAbstractItemModelTester tester{&model, QAbstractItemModelTester::FailureReportingMode::Fatal};
  QTableView view;
  QSignalSpy inserts{&model, &QAbstractItemModel::rowsInserted};
  QSignalSpy resets{&model, &QAbstractItemModel::modelReset};
  QSignalSpy changes{&model, &QAbstractItemModel::dataChanged};
};

TEST_F(LogBatch, AppendsReachTheViewsAsOneInsertionAtTheEnd) {
  append(2);
  inserts.clear();
  model.beginBatch();
  append(5);
  model.beginBatch();  // batches nest: only the outermost end tells
  append(1);
  model.endBatch();
  EXPECT_EQ(inserts.count(), 0);
  EXPECT_EQ(model.rowCount(), 2);
  model.endBatch();
  ASSERT_EQ(inserts.count(), 1);
  EXPECT_EQ(inserts.front().at(1).toInt(), 2);
  EXPECT_EQ(inserts.front().at(2).toInt(), 7);
  EXPECT_EQ(model.rowCount(), 8);
  EXPECT_EQ(model.index(7, 1).data().toString(), "line 0");
}

TEST_F(LogBatch, FirstEntriesTakeTheEmptyRowThenAreInserted) {
  model.beginBatch();
  append(3);
  model.endBatch();
  EXPECT_EQ(changes.count(), 1);  // the empty row became the first entry
  ASSERT_EQ(inserts.count(), 1);
  EXPECT_EQ(model.rowCount(), 3);
  EXPECT_EQ(model.index(0, 1).data().toString(), "line 0");
}

TEST_F(LogBatch, ClearsWithinABatchAreOneResetThatShowsTheEntriesAfterThem) {
  append(4);
  resets.clear();
  model.beginBatch();
  append(3);
  log.clear();
  append(2);
  log.clear();
  append(3);
  model.endBatch();
  EXPECT_EQ(resets.count(), 1);
  EXPECT_EQ(model.rowCount(), 3);
  EXPECT_EQ(model.index(2, 1).data().toString(), "line 2");
  model.beginBatch();
  log.clear();
  model.endBatch();
  EXPECT_EQ(model.rowCount(), 1);  // the empty row
  EXPECT_EQ(model.index(0, 1).data().toString(), "");
}

TEST_F(LogBatch, EmptyBatchTellsNothing) {
  append(1);
  inserts.clear();
  changes.clear();
  model.beginBatch();
  model.endBatch();
  model.endBatch();  // an end without a begin is ignored
  EXPECT_EQ(inserts.count() + resets.count() + changes.count(), 0);
}

class TreeHold : public ::testing::Test {
 protected:
  TreeHold() {
    view.setModel(&model);
    for (int child = 0; child < 40; ++child) update("3;" + std::to_string(child) + ";1;0;0;1.0");
    inserts.clear();
    changes.clear();
  }
  void update(const std::string& line) { UpdateNodeTree(tree, *ParseGatewayLine(line).message); }
  NodeTree tree;
  NodeTreeModel model{tree};
  QAbstractItemModelTester tester{&model, QAbstractItemModelTester::FailureReportingMode::Fatal};
  QTreeView view;
  QSignalSpy changes{&model, &QAbstractItemModel::dataChanged};
  QSignalSpy layouts{&model, &QAbstractItemModel::layoutChanged};
  QSignalSpy inserts{&model, &QAbstractItemModel::rowsInserted};
};

TEST_F(TreeHold, FewChangesAreToldItemByItemAtTheRelease) {
  model.holdTextChanges();
  update("3;1;1;0;0;2.0");
  update("3;2;1;0;0;3.0");
  EXPECT_EQ(changes.count(), 0);
  EXPECT_EQ(model.index(0, 0, model.index(1, 0, model.index(0, 0))).data().toString(),
            "1 {V_TEMP} (2.0)");  // the data is current at once
  model.releaseTextChanges();
  ASSERT_EQ(changes.count(), 2);
  EXPECT_EQ(changes.front().at(0).value<QModelIndex>().data().toString(), "1 {V_TEMP} (2.0)");
  EXPECT_EQ(layouts.count(), 0);
}

TEST_F(TreeHold, ManyChangesAreOneLayoutChangeThatKeepsExpandedItems) {
  const QModelIndex node = model.index(0, 0);
  view.expand(node);
  QElapsedTimer clock;
  clock.start();
  std::vector<qint64> toldAt;
  QObject::connect(&model, &QAbstractItemModel::layoutChanged,
                   [&] { toldAt.push_back(clock.elapsed()); });
  const auto burst = [&](const char* value) {
    model.holdTextChanges();
    for (int child = 0; child < 40; ++child)
      update("3;" + std::to_string(child) + ";1;0;0;" + value);
    model.releaseTextChanges();
  };
  burst("9.0");
  EXPECT_EQ(layouts.count(), 0);  // told from the event loop
  ASSERT_TRUE(QTest::qWaitFor([&] { return layouts.count() == 1; }, 5000));
  EXPECT_EQ(changes.count(), 0);
  EXPECT_TRUE(view.isExpanded(node));
  // The next bursts, and small changes meanwhile, share one layout change an interval later.
  burst("8.0");
  model.holdTextChanges();
  update("3;1;1;0;0;7.0");
  model.releaseTextChanges();
  ASSERT_TRUE(QTest::qWaitFor([&] { return layouts.count() == 2; }, 5000));
  EXPECT_FALSE(model.layoutChangeDue());  // none follows
  EXPECT_EQ(changes.count(), 0);
  ASSERT_EQ(toldAt.size(), 2u);
  EXPECT_GE(toldAt[1] - toldAt[0], kLayoutChangeInterval - 1);
}

TEST_F(TreeHold, AppendsAreToldAtOnceAndAClearDropsTheHeldChanges) {
  model.holdTextChanges();
  update("3;1;1;0;0;2.0");
  update("4;0;1;0;0;1.0");  // a new node and its child and value
  EXPECT_EQ(inserts.count(), 3);
  tree.clear();
  EXPECT_EQ(model.rowCount(), 0);
  model.releaseTextChanges();
  EXPECT_EQ(changes.count(), 0);
  EXPECT_EQ(layouts.count(), 0);
}

// Counts the paint events a widget receives.
class PaintCount : public QObject {
 public:
  explicit PaintCount(QWidget* widget) { widget->installEventFilter(this); }
  bool eventFilter(QObject*, QEvent* event) override {
    if (event->type() == QEvent::Paint) ++count;
    return false;
  }
  int count = 0;
};

// Lines that arrive one at a time, a few milliseconds apart as from a slow device, repaint the
// log grid about once a frame, not once a line; the grid shows every line in the end.
TEST(WindowFrames, LinesArrivingOneByOneRepaintTheGridAboutOnceAFrame) {
  using namespace std::chrono_literals;
  test::PtyPair pty;
  testing::WindowHarness window;
  window->ComPort1->setPort(pty.path());
  QTest::mouseClick(window->BitBtn1, Qt::LeftButton);
  ASSERT_TRUE(window->ComPort1->connected());
  const PaintCount paints(window->ValueListEditor1->viewport());
  constexpr int kLines = 200;
  std::atomic<bool> written = false;
  std::thread gateway([&] {
    for (int i = 0; i < kLines; ++i) {
      pty.writeFar("3;1;1;0;0;" + std::to_string(i) + "\n");
      std::this_thread::sleep_for(2ms);
    }
    written = true;
  });
  const bool all = test::ProcessEventsUntil(
      [&] { return written && window->gatewayLog().count() == std::size_t{kLines}; }, 30s);
  gateway.join();
  ASSERT_TRUE(all);
  EXPECT_GT(paints.count, 0);
  EXPECT_LT(paints.count, kLines / 2);
  ASSERT_TRUE(test::ProcessEventsUntil([&] { return window->ValueListEditor1->updatesEnabled(); }));
  QAbstractItemModel* grid = window->ValueListEditor1->model();
  ASSERT_EQ(grid->rowCount(), kLines);
  EXPECT_EQ(grid->index(kLines - 1, 1).data().toString(),
            "3;1;1;0;0;" + QString::number(kLines - 1));
}

}  // namespace
}  // namespace nodeterm
