#include "app/group_box.h"

#include <QPainter>
#include <QStyle>
#include <algorithm>

namespace nodeterm {

namespace {

constexpr int kOutline = 140;    // the outline: the window's colour darkened by this factor (%)
constexpr int kLightLine = 110;  // the line inside it: lightened by this factor (%)

}  // namespace

TGroupBox::TGroupBox(const QString& caption, QWidget* parent) : QGroupBox(caption, parent) {}

QRect TGroupBox::captionRect() const {
  const QFontMetrics metrics = fontMetrics();
  const int width =
      std::min(metrics.horizontalAdvance(title()), std::max(0, this->width() - 2 * kCaptionIndent));
  return {kCaptionIndent, 0, width, metrics.height()};
}

QRect TGroupBox::frameRect() const {
  return rect().adjusted(0, fontMetrics().height() / 2, 0, 0);
}

// An etched line as Fusion draws its frames: the outline in the window's colour darkened, a light
// line inside it. Fusion's own group box frame cannot be used: it moves itself below the caption.
void TGroupBox::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  const QRect caption = captionRect();
  const QRect frame = frameRect();
  const QColor window = palette().color(QPalette::Window);
  painter.save();
  painter.setClipRegion(QRegion(rect()) -
                        QRegion(caption.adjusted(-kCaptionPadding, 0, kCaptionPadding, 0)));
  painter.setPen(window.lighter(kLightLine));
  painter.drawRect(frame.adjusted(1, 1, -1, -1));
  painter.setPen(window.darker(kOutline));
  painter.drawRect(frame.adjusted(0, 0, -1, -1));
  painter.restore();
  style()->drawItemText(&painter, caption, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine,
                        palette(), isEnabled(), title(), QPalette::WindowText);
}

}  // namespace nodeterm
