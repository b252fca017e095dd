#include "app/quiet_scroll_bar.h"

#include <QAbstractScrollArea>
#include <QEvent>
#include <QMetaObject>
#include <QPaintEvent>
#include <QPainter>
#include <QStyleOptionSlider>
#include <QWindow>
#include <algorithm>
#include <cstring>

namespace nodeterm {

namespace {

// Strips meet at whole device pixels only where the ratio of device pixels is whole.
bool WholeRatio(qreal ratio) {
  return ratio == static_cast<qreal>(static_cast<int>(ratio));
}

// Pixels that a style draws a handle's outline beyond its rectangle, at most.
constexpr int kOutline = 3;

// Whether the first `rows` rows of `image` have no see-through pixel.
bool Opaque(const QImage& image, int rows) {
  const int width = image.width();
  for (int y = 0; y < rows; ++y) {
    const auto* line = reinterpret_cast<const QRgb*>(image.constScanLine(y));
    for (int x = 0; x < width; ++x) {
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

// The part of the bar where two looks differ: between the ends of both handles and a few pixels
// beyond (a style draws a handle's outline a pixel or so outside its rectangle), across the bar
// (the groove and the arrows stay as they are), or all of it when an end or the state differs.
QRegion QuietScrollBar::differing(const Look& a, const Look& b) const {
  if (a.atMinimum != b.atMinimum || a.atMaximum != b.atMaximum || a.state != b.state) return rect();
  const QRect handles = a.handle.united(b.handle);
  if (orientation() == Qt::Horizontal) {
    return QRect(handles.left() - kOutline, 0, handles.width() + 2 * kOutline, height()) & rect();
  }
  return QRect(0, handles.top() - kOutline, width(), handles.height() + 2 * kOutline) & rect();
}

// A new range or new steps that leave the bar as it was painted, or that come while the window
// does not show, pass quietly; one that moves the handle repaints the part of the bar it changes,
// which the frame's paint draws into the bar's image first. Every other change is handled as
// ever, from the image at rest.
void QuietScrollBar::sliderChange(SliderChange change) {
  const bool quiet = change == SliderRangeChange || change == SliderStepsChange;
  if (quiet && !shown()) {  // nothing shows: the window repaints whole once it shows again
    everPainted_ = false;
    return;
  }
  const Look now = look();
  if (quiet && everPainted_ && now == painted_) return;
  const bool fromImage = imageOpaque_ && atRest() && shown() && WholeRatio(devicePixelRatioF());
  if (quiet && fromImage && everPainted_ && !image_.isNull()) {
    update(differing(painted_, now));
  } else {
    QScrollBar::sliderChange(change);
  }
}

bool QuietScrollBar::imageCurrent() const {
  return !image_.isNull() && image_.size() == size() * devicePixelRatioF();
}

// Draws the image anew where it is not the bar with `look`: all of it when it has none or one of
// another size.
void QuietScrollBar::bringImageTo(const Look& look) {
  if (imageCurrent() && imageLook_ == look) return;
  const QRegion stale = imageCurrent() ? differing(imageLook_, look) : QRegion(rect());
  if (!stale.isEmpty()) drawImage(look, stale);
}

// The style draws the bar as the bar's own paint event has it drawn at rest (nothing under the
// mouse or pressed), strip by strip into an image no taller than a strip, which keeps every fill
// below the thread pool's threshold (under a painter's clip instead, the style's drawing comes out
// different at the strips' edges). Only the strips that `area` touches are drawn anew.
void QuietScrollBar::drawImage(const Look& look, const QRegion& area) {
  QStyleOptionSlider option;
  initStyleOption(&option);
  option.subControls = QStyle::SC_All;
  const auto ratio = static_cast<int>(devicePixelRatioF());
  if (image_.isNull() || image_.size() != size() * ratio) {
    image_ = QImage(size() * ratio, QImage::Format_ARGB32_Premultiplied);
    image_.setDevicePixelRatio(ratio);
    imageLook_ = {};
  }
  QImage strip(width() * ratio, kStripRows * ratio, QImage::Format_ARGB32_Premultiplied);
  strip.setDevicePixelRatio(ratio);
  const auto bytes = static_cast<std::size_t>(image_.bytesPerLine());
  bool opaque = true;
  const QRect bounds = area.boundingRect();
  for (int y = bounds.top() / kStripRows * kStripRows; y <= bounds.bottom(); y += kStripRows) {
    if (!area.intersects(QRect(0, y, width(), kStripRows))) continue;
    strip.fill(Qt::transparent);
    {
      QPainter painter(&strip);
      painter.translate(0, -y);
      style()->drawComplexControl(QStyle::CC_ScrollBar, &option, &painter, this);
    }
    const int inBar = std::min(kStripRows, height() - y) * ratio;  // rows of the strip on the bar
    opaque = opaque && Opaque(strip, inBar);
    for (int row = 0; row < inBar; ++row) {
      std::memcpy(image_.scanLine(y * ratio + row), strip.constScanLine(row), bytes);
    }
  }
  imageLook_ = look;
  imageOpaque_ = opaque;  // the rest of an image that is kept is opaque
  if (!imageOpaque_) image_ = QImage();
  setAttribute(Qt::WA_OpaquePaintEvent, imageOpaque_);
}

// A bar at rest is painted from its image, drawn first where it is not the bar as it is now (as
// when the bar first shows): the style's own drawing of a tall bar goes to the thread pool.
void QuietScrollBar::paintEvent(QPaintEvent* event) {
  painted_ = look();
  everPainted_ = true;
  if (imageOpaque_ && atRest() && WholeRatio(devicePixelRatioF())) bringImageTo(painted_);
  paintedFromImage_ = imageCurrent() && painted_ == imageLook_ && atRest();
  if (paintedFromImage_) {
    QPainter(this).drawImage(event->rect().topLeft(), image_,
                             QRectF(QPointF(event->rect().topLeft()) * devicePixelRatioF(),
                                    QSizeF(event->rect().size()) * devicePixelRatioF()));
  } else {
    // Painted as opaque, the bar has the window's colour under what the style leaves, as it
    // would otherwise.
    if (testAttribute(Qt::WA_OpaquePaintEvent)) {
      QPainter(this).fillRect(event->rect(), palette().window());
    }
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
bool UseQuietScrollBars(QAbstractScrollArea& area) {
  area.setHorizontalScrollBar(new QuietScrollBar(Qt::Horizontal, &area));
  area.setVerticalScrollBar(new QuietScrollBar(Qt::Vertical, &area));
  bool replaced = true;
  for (QScrollBar* bar : {area.horizontalScrollBar(), area.verticalScrollBar()}) {
    if (!QObject::disconnect(bar, SIGNAL(rangeChanged(int, int)), &area,
                             SLOT(_q_showOrHideScrollBars()))) {
      replaced = false;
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
  return replaced;
}

}  // namespace nodeterm
