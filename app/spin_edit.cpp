#include "app/spin_edit.h"

#include <QApplication>
#include <QFocusEvent>
#include <QKeyEvent>
#include <QLocale>
#include <QToolButton>
#include <algorithm>

#include "app/text.h"
#include "protocol/gateway_line.h"
#include "protocol/packet_composer.h"

namespace nodeterm {

namespace {

constexpr int kButtonWidth = 15;  // pixels, the arrow column at the right edge

QToolButton* MakeArrow(Qt::ArrowType arrow, QWidget* parent) {
  auto* button = new QToolButton(parent);
  button->setArrowType(arrow);
  button->setFocusPolicy(Qt::NoFocus);
  button->setAutoRepeat(true);
  button->setCursor(Qt::ArrowCursor);
  return button;
}

bool IsControlCharacter(QChar c) {
  return c.unicode() < 32 || c.unicode() == 127;
}

// A real move of the focus to another control of the same window. The field's own context menu
// (a popup) and the activation of another window take the focus only for a while.
bool FocusMovesWithinTheWindow(const QFocusEvent& event, const QWidget& field) {
  switch (event.reason()) {
    case Qt::MouseFocusReason:
    case Qt::TabFocusReason:
    case Qt::BacktabFocusReason:
    case Qt::ShortcutFocusReason:
    case Qt::OtherFocusReason:
      break;
    default:
      return false;
  }
  const QWidget* next = QApplication::focusWidget();  // already the new focus widget
  return next && next != &field && next->window() == field.window();
}

}  // namespace

TSpinEdit::TSpinEdit(std::int32_t minValue, std::int32_t maxValue, QWidget* parent)
    : QLineEdit(parent),
      minValue_(minValue),
      maxValue_(maxValue),
      up_(MakeArrow(Qt::UpArrow, this)),
      down_(MakeArrow(Qt::DownArrow, this)) {
  setTextMargins(0, 0, kButtonWidth, 0);
  up_->setAccessibleName(QStringLiteral("Step up"));
  down_->setAccessibleName(QStringLiteral("Step down"));
  connect(up_, &QToolButton::clicked, this, [this] { stepBy(1); });
  connect(down_, &QToolButton::clicked, this, [this] { stepBy(-1); });
}

std::int32_t TSpinEdit::Value() const {
  return SpinEditValue(ToLatin1(text()), minValue_);
}

void TSpinEdit::stepBy(int delta) {
  setText(clampedText(static_cast<std::int64_t>(Value()) + delta));
}

QString TSpinEdit::clampedText(std::int64_t value) const {
  return QString::number(std::clamp<std::int64_t>(value, minValue_, maxValue_));
}

void TSpinEdit::keyPressEvent(QKeyEvent* event) {
  if (event->key() == Qt::Key_Up || event->key() == Qt::Key_Down) {
    stepBy(event->key() == Qt::Key_Up ? 1 : -1);
    return;
  }
  if (refuses(*event)) {
    QApplication::beep();
    emit keyRefused();
    return;
  }
  QLineEdit::keyPressEvent(event);
}

// Digits, signs, the locale's decimal separator and control keys pass; Enter does not. Keys that
// type nothing (arrows, Home, Delete) and shortcuts (paste among them) are not characters.
bool TSpinEdit::refuses(const QKeyEvent& event) const {
  const QString typed = event.text();
  if (typed.isEmpty()) return false;
  if (event.modifiers() & (Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier)) return false;
  const QChar c = typed.front();
  if (event.key() == Qt::Key_Return || event.key() == Qt::Key_Enter || c == u'\r') return true;
  if (IsControlCharacter(c)) return false;
  const bool digit = c >= u'0' && c <= u'9';
  return !(digit || c == u'+' || c == u'-' || QLocale::system().decimalPoint() == QString(c));
}

void TSpinEdit::focusOutEvent(QFocusEvent* event) {
  if (const auto number = ParseInteger(ToLatin1(text()));
      number && (*number < minValue_ || *number > maxValue_) &&
      FocusMovesWithinTheWindow(*event, *this)) {
    setText(clampedText(*number));
  }
  QLineEdit::focusOutEvent(event);
}

void TSpinEdit::resizeEvent(QResizeEvent* event) {
  QLineEdit::resizeEvent(event);
  const int half = height() / 2;
  up_->setGeometry(width() - kButtonWidth, 0, kButtonWidth, half);
  down_->setGeometry(width() - kButtonWidth, half, kButtonWidth, height() - half);
}

}  // namespace nodeterm
