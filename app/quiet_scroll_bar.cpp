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
#include <utility>

namespace nodeterm {

namespace {

// Strips meet at whole device pixels only where the ratio of device pixels is whole.
bool WholeRatio(qreal ratio) {
  return ratio == static_cast<qreal>(static_cast<int>(ratio));
}

// Pixels that a style draws a handle's outline beyond its rectangle, at most.
constexpr int kOutline = 3;

// Whether the rows `first` to `last` (device pixels) of `a` and `b`, from `aTop` and `bTop` on,
// are the same, pixel for pixel.
bool SameRows(const QImage& a, int aTop, const QImage& b, int bTop, int first, int last) {
  const auto bytes = static_cast<std::size_t>(a.width()) * sizeof(QRgb);
  for (int y = first; y <= last; ++y) {
    if (std::memcmp(a.constScanLine(y - aTop), b.constScanLine(y - bTop), bytes) != 0) return false;
  }
  return true;
}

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
// Where the style draws the inside of a vertical handle the same all along, only the rows about
// the handles' tops and about their bottoms differ; those reach one row into the inside, which
// so is drawn anew, and compared, at every change.
QRegion QuietScrollBar::differing(const Look& a, const Look& b, bool evenInside) const {
  if (a.atMinimum != b.atMinimum || a.atMaximum != b.atMaximum || a.state != b.state) return rect();
  const QRect handles = a.handle.united(b.handle);
  if (orientation() == Qt::Horizontal) {
    return QRect(handles.left() - kOutline, 0, handles.width() + 2 * kOutline, height()) & rect();
  }
  const auto rows = [this](int one, int other, int margin) {
    const int top = std::min(one, other) - margin;
    return QRect(0, top, width(), std::max(one, other) + margin - top + 1);
  };
  if (!evenInside) return rows(handles.top(), handles.bottom(), kOutline) & rect();
  QRegion part;
  if (a.handle.top() != b.handle.top()) part += rows(a.handle.top(), b.handle.top(), kOutline + 1);
  if (a.handle.bottom() != b.handle.bottom()) {
    part += rows(a.handle.bottom(), b.handle.bottom(), kOutline + 1);
  }
  return part & rect();
}

// The rows inside a vertical handle that no outline reaches, in device pixels (none when short).
std::pair<int, int> QuietScrollBar::inside(const Look& look, int ratio) {
  return {(look.handle.top() + kOutline + 1) * ratio,
          (look.handle.bottom() - kOutline) * ratio - 1};
}

// A new range or new steps that leave the bar as it was painted, or that come while the window
// does not show, pass quietly; one that moves the handle repaints the part of the bar it changes,
// from the bar's image. Every other change is handled as ever, from the image at rest.
void QuietScrollBar::sliderChange(SliderChange change) {
  const bool quiet = change == SliderRangeChange || change == SliderStepsChange;
  if (quiet && !shown()) {  // nothing shows: the window repaints whole once it shows again
    everPainted_ = false;
    return;
  }
  const Look now = look();
  if (quiet && everPainted_ && now == painted_) return;
  const bool fromImage = imageOpaque_ && atRest() && shown() && WholeRatio(devicePixelRatioF());
  if (fromImage) bringImageTo(now);
  if (quiet && fromImage && everPainted_ && !image_.isNull()) {
    // The screen's handle is the image's inside only if no whole drawing came since it was painted.
    update(differing(painted_, now, evenInside_ && !drawnWholeSincePaint_));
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
  const QRegion stale = imageCurrent() ? differing(imageLook_, look, evenInside_) : QRegion(rect());
  if (!stale.isEmpty()) drawImage(look, stale);
}

// The style draws the bar as the bar's own paint event has it drawn at rest (nothing under the
// mouse or pressed), strip by strip into an image no taller than a strip, which keeps every fill
// below the thread pool's threshold (under a painter's clip instead, the style's drawing comes out
// different at the strips' edges). Only the strips that `area` touches are drawn anew.
//
// A vertical handle whose inside the style draws the same row after row, once drawn whole, is
// taken to look so at any length: then only its ends are drawn anew as it changes. Every strip
// drawn checks that: where it crosses the inside of both the old and the new handle it must draw
// what the image holds. Should it not, the style's handle is drawn whole from then on.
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
  if ((QRegion(rect()) - area).isEmpty()) drawnWholeSincePaint_ = true;
  const bool vertical = orientation() == Qt::Vertical;
  const auto [oldFirst, oldLast] = inside(imageLook_, ratio);
  const auto [newFirst, newLast] = inside(look, ratio);
  const int keptFirst = std::max(oldFirst, newFirst);
  const int keptLast = std::min(oldLast, newLast);
  const bool check = vertical && evenInside_;
  QImage strip(width() * ratio, kStripRows * ratio, QImage::Format_ARGB32_Premultiplied);
  strip.setDevicePixelRatio(ratio);
  const auto bytes = static_cast<std::size_t>(image_.bytesPerLine());
  bool opaque = true;
  QRegion drawn;
  const QRect bounds = area.boundingRect();
  for (int y = bounds.top() / kStripRows * kStripRows; y <= bounds.bottom(); y += kStripRows) {
    const QRect rows(0, y, width(), kStripRows);
    if (!area.intersects(rows)) continue;
    strip.fill(Qt::transparent);
    {
      QPainter painter(&strip);
      painter.translate(0, -y);
      style()->drawComplexControl(QStyle::CC_ScrollBar, &option, &painter, this);
    }
    const int first = std::max(keptFirst, y * ratio);
    const int last = std::min(keptLast, (y + kStripRows) * ratio - 1);
    if (check && first <= last && !SameRows(strip, y * ratio, image_, 0, first, last)) {
      insideVaries_ = true;
      evenInside_ = false;
      return drawImage(look, differing(imageLook_, look, false).united(drawn));
    }
    const int inBar = std::min(kStripRows, height() - y) * ratio;  // rows of the strip on the bar
    opaque = opaque && Opaque(strip, inBar);
    for (int row = 0; row < inBar; ++row) {
      std::memcpy(image_.scanLine(y * ratio + row), strip.constScanLine(row), bytes);
    }
    drawn += rows;
  }
  imageLook_ = look;
  // Drawn whole, a handle tells whether its inside is the same row after row.
  if (vertical && !insideVaries_ && (QRegion(look.handle) - drawn).isEmpty()) {
    evenInside_ = newFirst < newLast && SameRows(image_, 0, image_, 1, newFirst + 1, newLast);
  }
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
  if (event->rect().contains(rect())) drawnWholeSincePaint_ = false;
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
    evenInside_ = false;
    insideVaries_ = false;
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
