// What the window's views repaint (offscreen): the scroll bars that show the log and the tree
// repaint only when they look different, and draw exactly what the style draws.
#include <gtest/gtest.h>

#include <QPaintEvent>
#include <QPainter>
#include <QScrollBar>
#include <QStyleOptionSlider>
#include <QTest>
#include <vector>

#include "app/quiet_scroll_bar.h"
#include "support/qt_print.h"

namespace nodeterm {
namespace {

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
  std::vector<QRegion> regions;

 private:
  QWidget* widget_;
};

// --- quiet scroll bars ---

// Its range and step fields are the bar's own; exposes the style option it draws with.
struct OpenScrollBar : QuietScrollBar {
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
  for (const int maximum : {10, 35, 200}) {
    bar->setRange(0, maximum);
    bar->setValue(maximum / 3);
    QApplication::processEvents();
    ASSERT_FALSE(paints.regions.empty()) << maximum;
    EXPECT_TRUE(bar->paintedFromImage()) << maximum;
    EXPECT_TRUE(bar->grab().toImage().convertToFormat(QImage::Format_ARGB32_Premultiplied) ==
                bar->styleDrawing())
        << maximum;
  }
}

}  // namespace
}  // namespace nodeterm
