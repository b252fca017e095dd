#include "app/quiet_scroll_bar.h"

#include <QAbstractScrollArea>
#include <QEvent>
#include <QMetaObject>
#include <QPaintEvent>
#include <QPainter>
#include <QStyleOptionSlider>
#include <QWindow>

namespace nodeterm {

namespace {

bool Opaque(const QImage& image) {
  for (int y = 0; y < image.height(); ++y) {
    const auto* line = reinterpret_cast<const QRgb*>(image.constScanLine(y));
    for (int x = 0; x < image.width(); ++x) {
      if (qAlpha(line[x]) != 255) return false;
    }
  }
  return true;
}

}  // namespace

QuietScrollBar::QuietScrollBar(Qt::Orientation orientation, QWidget* parent)
    : QScrollBar(orientation, parent) {}

QuietScrollBar::Look QuietScrollBar::look() const {
  QStyleOptionSlider option;
  initStyleOption(&option);
  Look look;
  look.handle =
      style()->subControlRect(QStyle::CC_ScrollBar, &option, QStyle::SC_ScrollBarSlider, this);
  look.atMinimum = option.sliderValue == option.minimum;
  look.atMaximum = option.sliderValue == option.maximum;
  look.state = option.state;
  return look;
}

bool QuietScrollBar::shown() const {
  const QWindow* window = this->window()->windowHandle();
  return isVisible() && window && window->isExposed();
}

bool QuietScrollBar::atRest() const {
  return !isSliderDown() && repeatAction() == SliderNoAction && !underMouse();
}

// A new range or new steps that leave the bar as it was painted pass quietly. A change that
// shows draws the bar's image for its paint; every other change is handled as ever.
void QuietScrollBar::sliderChange(SliderChange change) {
  const bool quiet = change == SliderRangeChange || change == SliderStepsChange;
  const Look now = look();
  if (quiet && everPainted_ && now == painted_) return;
  if (imageOpaque_ && atRest() && shown() && !(now == imageLook_ && !image_.isNull())) {
    drawImage(now);
  }
  QScrollBar::sliderChange(change);
}

// The style draws the bar through its own paint event, in strips that keep every fill below the
// thread pool's threshold.
void QuietScrollBar::drawImage(const Look& look) {
  const qreal ratio = devicePixelRatioF();
  image_ = QImage(size() * ratio, QImage::Format_ARGB32_Premultiplied);
  image_.setDevicePixelRatio(ratio);
  image_.fill(Qt::transparent);
  drawingImage_ = true;
  for (int y = 0; y < height(); y += kStripRows) {
    render(&image_, QPoint(0, y), QRegion(0, y, width(), kStripRows), RenderFlags());
  }
  drawingImage_ = false;
  imageLook_ = look;
  imageOpaque_ = Opaque(image_);
  if (!imageOpaque_) image_ = QImage();
}

void QuietScrollBar::paintEvent(QPaintEvent* event) {
  if (drawingImage_) {
    QScrollBar::paintEvent(event);
    return;
  }
  painted_ = look();
  everPainted_ = true;
  paintedFromImage_ = !image_.isNull() && painted_ == imageLook_ && atRest() &&
                      image_.size() == size() * devicePixelRatioF();
  if (paintedFromImage_) {
    QPainter(this).drawImage(event->rect().topLeft(), image_,
                             QRectF(QPointF(event->rect().topLeft()) * devicePixelRatioF(),
                                    QSizeF(event->rect().size()) * devicePixelRatioF()));
  } else {
    QScrollBar::paintEvent(event);
  }
}

// The image shows the bar in one palette and style only.
void QuietScrollBar::changeEvent(QEvent* event) {
  if (event->type() == QEvent::PaletteChange || event->type() == QEvent::StyleChange) {
    image_ = QImage();
    imageOpaque_ = true;
  }
  QScrollBar::changeEvent(event);
}

// The scroll area's own layout of its bars (a queued call at every change of a range) runs only
// where it can change something. Should a Qt without that call come, the area keeps its own.
void UseQuietScrollBars(QAbstractScrollArea& area) {
  area.setHorizontalScrollBar(new QuietScrollBar(Qt::Horizontal, &area));
  area.setVerticalScrollBar(new QuietScrollBar(Qt::Vertical, &area));
  for (QScrollBar* bar : {area.horizontalScrollBar(), area.verticalScrollBar()}) {
    if (!QObject::disconnect(bar, SIGNAL(rangeChanged(int, int)), &area,
                             SLOT(_q_showOrHideScrollBars()))) {
      continue;
    }
    QObject::connect(bar, &QScrollBar::rangeChanged, &area,
                     [&area, empty = bar->minimum() >= bar->maximum()](int min, int max) mutable {
                       if ((min >= max) == empty) return;
                       empty = min >= max;
                       QMetaObject::invokeMethod(&area, "_q_showOrHideScrollBars",
                                                 Qt::QueuedConnection);
                     });
  }
}

}  // namespace nodeterm
