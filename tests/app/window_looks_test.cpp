// How the window looks where a desktop differs from the one it was drawn for: the gateway log's
// columns and its scroll bars, the group boxes' frames, the grid's border at any scale.
#include <gtest/gtest.h>

#include <QApplication>
#include <QGroupBox>
#include <QHeaderView>
#include <QImage>
#include <QLabel>
#include <QScrollBar>
#include <QTreeView>
#include <string>

#include "app/labels_and_buttons.h"
#include "app/spin_edit.h"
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

// --- the grid's border at any scale ---

// The grid drawn at `scale` device pixels per pixel, as a scaled screen shows it.
QImage DrawnAt(QWidget& control, qreal scale) {
  QImage image((QSizeF(control.size()) * scale).toSize(), QImage::Format_RGB32);
  image.setDevicePixelRatio(scale);
  image.fill(Qt::red);
  control.render(&image);
  return image;
}

// The log grid and the node tree: a line of the frame's colour runs along the whole bottom edge
// (the scroll bar's column aside) within its last device pixels, and along the left edge, at
// every scale.
TEST(ViewBorders, DrawnAtEveryScale) {
  WindowHarness window;
  AppendLines(window.form(), 20);
  for (QAbstractScrollArea* grid : {static_cast<QAbstractScrollArea*>(window->ValueListEditor1),
                                    static_cast<QAbstractScrollArea*>(window->TreeView1)}) {
    SCOPED_TRACE(grid->objectName().toStdString());
    const QImage plain = DrawnAt(*grid, 1.0);
    const QColor frame = plain.pixelColor(plain.width() / 2, plain.height() - 1);
    ASSERT_EQ(plain.pixelColor(0, plain.height() / 2), frame);
    const int cells = grid->viewport()->width();
    for (const qreal scale : {1.0, 1.25, 1.5, 1.75, 2.0, 2.5}) {
      SCOPED_TRACE(scale);
      const QImage image = DrawnAt(*grid, scale);
      const auto rowIsFrame = [&](int y) {
        for (int x = static_cast<int>(2 * scale); x < cells * scale; ++x) {
          if (image.pixelColor(x, y) != frame) return false;
        }
        return true;
      };
      const auto columnIsFrame = [&](int x) {
        for (int y = static_cast<int>(2 * scale); y < image.height() - 2 * scale; ++y) {
          if (image.pixelColor(x, y) != frame) return false;
        }
        return true;
      };
      bool bottom = false, left = false;
      for (int edge = 0; edge <= static_cast<int>(scale) + 1; ++edge) {
        bottom = bottom || rowIsFrame(image.height() - 1 - edge);
        left = left || columnIsFrame(edge);
      }
      EXPECT_TRUE(bottom);
      EXPECT_TRUE(left);
    }
  }
}

// --- group boxes ---

// What the group box itself paints (its controls left out) on its window's colour.
QImage OwnDrawing(QGroupBox& box) {
  QImage image(box.size(), QImage::Format_RGB32);
  image.fill(box.palette().color(QPalette::Window));
  box.render(&image, QPoint(), QRegion(), QWidget::RenderFlags());
  return image;
}

// The caption lies in the frame's top edge: the frame's top line runs through the caption's
// height; no line of the frame touches (or lies next to) a
// control, and the controls keep their places.
TEST(GroupBoxes, CaptionInTheTopEdgeAndNoLineTouchesAControl) {
  WindowHarness window;
  for (QGroupBox* box : {window->GroupBox1, window->GroupBox2}) {
    SCOPED_TRACE(box->title().toStdString());
    const QImage image = OwnDrawing(*box);
    const QRgb background = box->palette().color(QPalette::Window).rgb();
    const QFontMetrics metrics = box->fontMetrics();
    // The caption's pixels: those left of the end of its text, in the rows of a text line.
    const int captionEnd = 8 + metrics.horizontalAdvance(box->title());
    int captionTop = image.height(), captionBottom = -1, lineRow = -1;
    for (int y = 0; y < image.height(); ++y) {
      int drawnBeyond = 0;
      for (int x = 0; x < image.width(); ++x) {
        if (image.pixel(x, y) == background) continue;
        if (x >= 6 && x < captionEnd && y < 2 * metrics.height()) {
          captionTop = std::min(captionTop, y);
          captionBottom = std::max(captionBottom, y);
        } else if (x > captionEnd + 4) {
          ++drawnBeyond;
        }
      }
      if (lineRow < 0 && drawnBeyond > image.width() / 2) lineRow = y;  // the top line
    }
    ASSERT_GE(captionBottom, 0);
    EXPECT_LT(captionTop, lineRow);
    EXPECT_GT(captionBottom, lineRow);
    for (QWidget* control : box->findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) {
      SCOPED_TRACE(control->objectName().toStdString());
      const QRect near = control->geometry().adjusted(-1, -1, 1, 1);
      int touching = 0;
      for (int y = std::max(0, near.top()); y <= std::min(image.height() - 1, near.bottom()); ++y) {
        for (int x = std::max(0, near.left()); x <= std::min(image.width() - 1, near.right());
             ++x) {
          if (image.pixel(x, y) != background) ++touching;
        }
      }
      EXPECT_EQ(touching, 0);
    }
  }
  EXPECT_EQ(window->Label1->geometry(), QRect(8, 16, window->Label1->width(), 13));
  EXPECT_EQ(window->nID->geometry(), QRect(8, 32, 41, 22));
  EXPECT_EQ(window->GroupBox2->geometry(), QRect(8, 80, 577, 89));
}

}  // namespace
}  // namespace nodeterm
