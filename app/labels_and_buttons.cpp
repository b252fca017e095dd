#include "app/labels_and_buttons.h"

#include <QApplication>
#include <QEvent>
#include <QFontMetrics>
#include <QStyleOptionButton>
#include <QStylePainter>
#include <QValidator>
#include <functional>
#include <utility>

#include "app/readable_colour.h"
#include "app/text.h"

namespace nodeterm {

namespace {

// The line edit asks this after every edit of the user's and undoes the edit when it is
// Invalid: so the field never holds a character that the 8-bit text cannot carry.
class Latin1Validator : public QValidator {
 public:
  Latin1Validator(std::function<void()> refused, QObject* parent)
      : QValidator(parent), refused_(std::move(refused)) {}

  State validate(QString& input, int&) const override {
    if (FitsLatin1(input)) return Acceptable;
    refused_();
    return Invalid;
  }

 private:
  std::function<void()> refused_;
};

}  // namespace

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
  setValidator(new Latin1Validator(
      [this] {
        QApplication::beep();
        emit inputRefused();
      },
      this));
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

TBitBtn::TBitBtn(const QString& caption, QWidget* parent)
    : QPushButton(caption, parent), fontColor_(palette().color(QPalette::ButtonText)) {}

void TBitBtn::setFontColor(const QColor& color) {
  fontColor_ = color;
  update();
}

QColor TBitBtn::shownFontColor() const {
  return ReadableOn(fontColor_, palette().color(QPalette::Button),
                    palette().color(QPalette::ButtonText));
}

// As QPushButton draws itself, with the caption's colour in the option's palette: the widget's
// own palette keeps following the window's.
void TBitBtn::paintEvent(QPaintEvent*) {
  QStylePainter painter(this);
  QStyleOptionButton option;
  initStyleOption(&option);
  option.palette = drawingPalette(shownFontColor());
  painter.drawControl(QStyle::CE_PushButton, option);
}

const QPalette& TBitBtn::drawingPalette(const QColor& shown) {
  constexpr std::size_t kColoursKept = 4;  // the program shows two
  if (drawingPalettesFor_ != palette().cacheKey()) {
    drawingPalettes_.clear();
    drawingPalettesFor_ = palette().cacheKey();
  }
  for (const QPalette& kept : drawingPalettes_) {
    if (kept.color(QPalette::ButtonText) == shown) return kept;
  }
  if (drawingPalettes_.size() >= kColoursKept) drawingPalettes_.clear();
  QPalette made = palette();
  made.setColor(QPalette::ButtonText, shown);
  drawingPalettes_.push_back(made);
  return drawingPalettes_.back();
}

}  // namespace nodeterm
