#include "app/labels_and_buttons.h"

#include <QEvent>
#include <QFontMetrics>

namespace nodeterm {

TLabel::TLabel(const QString& text, QWidget* parent) : QLabel(parent) {
  setTextFormat(Qt::PlainText);
  setText(text);
}

void TLabel::setText(const QString& text) {
  QLabel::setText(text);
  fitWidth();
}

void TLabel::fitWidth() {
  const int margins = contentsMargins().left() + contentsMargins().right();
  resize(fontMetrics().horizontalAdvance(text()) + margins, height());
}

void TLabel::changeEvent(QEvent* event) {
  QLabel::changeEvent(event);
  if (event->type() == QEvent::FontChange) fitWidth();
}

TLabeledEdit::TLabeledEdit(const QString& caption, QWidget* parent)
    : QLineEdit(parent), editLabel_(new TLabel(caption, parent)) {
  editLabel_->resize(editLabel_->width(), kLabelHeight);
  editLabel_->fitWidth();
  placeLabel();
}

void TLabeledEdit::moveEvent(QMoveEvent* event) {
  QLineEdit::moveEvent(event);
  placeLabel();
}

void TLabeledEdit::placeLabel() {
  editLabel_->move(x(), y() - kLabelSpacing - editLabel_->height());
}

TBitBtn::TBitBtn(const QString& caption, QWidget* parent) : QPushButton(caption, parent) {}

QColor TBitBtn::fontColor() const {
  return palette().color(QPalette::ButtonText);
}

void TBitBtn::setFontColor(const QColor& color) {
  QPalette colours = palette();
  colours.setColor(QPalette::ButtonText, color);
  setPalette(colours);
}

}  // namespace nodeterm
