// How the window looks where a desktop differs from the one it was drawn for: the gateway log's
// columns and its scroll bars, the group boxes' frames, the grid's border at any scale.
#include <gtest/gtest.h>

#include <QApplication>
#include <QGroupBox>
#include <QHeaderView>
#include <QImage>
#include <QLabel>
#include <QScrollBar>
#include <string>

#include "app/value_list_editor.h"
#include "window_harness.h"

namespace nodeterm {
namespace {

using testing::WindowHarness;

void AppendLines(TForm1& form, int count) {
  for (int i = 0; i < count; ++i) {
    form.gatewayLog().append("10:00:00", "0;0;3;0;9;line " + std::to_string(i));
  }
  QTest::qWait(100);  // the views follow the log within a frame
}

// The rows wholly in view.
int FullRowsInView(const TValueListEditor& grid) {
  int full = 0;
  for (int row = 0; row < grid.model()->rowCount(); ++row) {
    const int top = grid.rowViewportPosition(row);
    if (top >= 0 && top + grid.rowHeight(row) <= grid.viewport()->height()) ++full;
  }
  return full;
}

// --- the log's columns ---

TEST(LogColumns, TheValueColumnGivesWayToTheVerticalScrollBar) {
  struct Case {
    int entries;
    bool verticalBar;
  };
  const Case cases[] = {{0, false}, {15, false}, {16, true}, {20, true}, {300, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.entries);
    WindowHarness window;
    TValueListEditor* grid = window->ValueListEditor1;
    AppendLines(window.form(), c.entries);
    EXPECT_EQ(grid->verticalScrollBar()->isVisible(), c.verticalBar);
    EXPECT_FALSE(grid->horizontalScrollBar()->isVisible());
    EXPECT_EQ(grid->horizontalScrollBar()->maximum(), 0);
    EXPECT_EQ(grid->columnWidth(0), 122);
    // The value column: as wide as it was drawn while it fits, else the width left over.
    EXPECT_EQ(grid->columnWidth(1),
              std::min(TValueListEditor::kValueColumnWidth, grid->viewport()->width() - 122));
    EXPECT_LE(grid->columnWidth(0) + grid->columnWidth(1), grid->viewport()->width());
    EXPECT_EQ(FullRowsInView(*grid), std::max(1, std::min(c.entries, 15)));
  }
}

// Ctrl+End and an edit of a value cell scroll down, never sideways: the time stamps stay whole.
TEST(LogColumns, NeitherCtrlEndNorAnEditPushesTheTimeColumnAside) {
  WindowHarness window;
  TValueListEditor* grid = window->ValueListEditor1;
  AppendLines(window.form(), 20);
  window.form().gatewayLog().append("10:00:01", std::string(300, 'w'));
  QApplication::processEvents();
  grid->setFocus();
  grid->setCurrentIndex(grid->model()->index(0, 1));
  QTest::keyClick(grid, Qt::Key_End, Qt::ControlModifier);
  QApplication::processEvents();
  EXPECT_EQ(grid->currentIndex().row(), 20);
  EXPECT_EQ(grid->columnViewportPosition(0), 0);
  QTest::keyClick(grid, Qt::Key_F2);
  QApplication::processEvents();
  ASSERT_NE(QApplication::focusWidget(), grid);  // the editor is open
  QTest::keyClick(QApplication::focusWidget(), Qt::Key_End);
  QApplication::processEvents();
  EXPECT_EQ(grid->columnViewportPosition(0), 0);
  EXPECT_EQ(grid->horizontalScrollBar()->value(), 0);
  EXPECT_FALSE(grid->horizontalScrollBar()->isVisible());
  EXPECT_EQ(FullRowsInView(*grid), 15);
}

}  // namespace
}  // namespace nodeterm
