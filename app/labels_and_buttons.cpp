/*
 * Supplies the window's small controls: a label as wide as its text, a field that carries its
 * caption along and refuses what Latin-1 cannot hold, a button with its own caption colour, and a
 * key filter for Return. The button's painting is the longest path: the bevel is drawn off screen
 * to find its lightest colour, a readable caption colour is derived from that, and the style then
 * draws the button with a palette kept for that colour. Both the measured face and the palettes
 * are tied to the widget palette's cache key, so a palette change renews them.
 */
#include "app/labels_and_buttons.h"

#include <QApplication>
#include <QEvent>
#include <QFontMetrics>
#include <QIcon>
#include <QImage>
#include <QKeyEvent>
#include <QPainter>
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

  // There is no Intermediate answer, so an edit is either taken or undone whole. The callback runs
  // before Invalid is returned, while the edit is not yet undone.
  State validate(QString& input, int&) const override {
    if (FitsLatin1(input)) return Acceptable;
    refused_();
    return Invalid;
  }

 private:
  std::function<void()> refused_;
};

// A push button outside a dialog takes Return only when it is a default button, which would
// change how it is drawn; this filter presses it instead.
class ReturnPresses : public QObject {
 public:
  // The button is also the parent, so the filter dies with it and button_ cannot dangle.
  explicit ReturnPresses(QPushButton* button) : QObject(button), button_(button) {}

 protected:
  bool eventFilter(QObject*, QEvent* event) override {
    if (event->type() != QEvent::KeyPress) return false;
    const auto* key = static_cast<QKeyEvent*>(event);
    // Keypad Enter arrives with KeypadModifier set; dropping it lets that key count as plain,
    // while Ctrl+Return still passes through.
    const Qt::KeyboardModifiers modifiers = key->modifiers() & ~Qt::KeypadModifier;
    if ((key->key() != Qt::Key_Return && key->key() != Qt::Key_Enter) ||
        modifiers != Qt::NoModifier) {
      return false;
    }
    // Repeats and presses on a disabled button are swallowed too, so a held key does not travel on
    // to the parent widget.
    if (!key->isAutoRepeat() && button_->isEnabled()) button_->animateClick();
    return true;
  }

 private:
  QPushButton* button_;
};

}  // namespace

void PressWithReturn(QPushButton* button) {
  button->installEventFilter(new ReturnPresses(button));
}

TLabel::TLabel(const QString& text, QWidget* parent) : QLabel(parent) {
  // Set before the text, so markup such as "<b>" is shown as typed and the width measured from the
  // raw string fits.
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

// The caption is a sibling of the field, not its child: both share the parent's coordinates, which
// placeLabel() relies on. Its height is set first because fitWidth() keeps whatever height it
// finds.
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
  // A field at y = 40 puts a 13-pixel label at 40 - 3 - 13 = 24.
  editLabel_->move(x(), y() - kLabelSpacing - editLabel_->height());
}

TBitBtn::TBitBtn(const QString& caption, QWidget* parent)
    : QPushButton(caption, parent), fontColor_(palette().color(QPalette::ButtonText)) {}

void TBitBtn::setFontColor(const QColor& color) {
  fontColor_ = color;
  update();
}

QColor TBitBtn::shownFontColor() const {
  return ReadableOn(fontColor_, lightestFace(), palette().color(QPalette::ButtonText));
}

// Hover and pressed state are not part of the cache key, since the measurement covers rest and
// hover itself.
QColor TBitBtn::lightestFace() const {
  if (facePalette_ == palette().cacheKey() && faceSize_ == size() && faceText_ == text() &&
      face_.isValid()) {
    return face_;
  }
  QStyleOptionButton option;
  initStyleOption(&option);
  // Where the style puts the caption: the frame's own lines around the face do not count.
  const QRect contents = style()->subElementRect(QStyle::SE_PushButtonContents, &option, this);
  // Cut to the contents less a pixel on each side, so a caption wider than the button does not
  // lead the scan onto the frame or outside the image.
  const QRect caption =
      style()->itemTextRect(fontMetrics(), contents, Qt::AlignCenter, isEnabled(), text()) &
      contents.adjusted(1, 1, -1, -1);
  option.text.clear();
  option.icon = QIcon();
  // Stays the answer when the caption rectangle is empty; otherwise the first pixel scanned beats
  // -1 and replaces it.
  QColor lightest = palette().color(QPalette::Button);
  double most = -1;
  for (const QStyle::State state : {QStyle::State_None, QStyle::State_MouseOver}) {
    QStyleOptionButton painted = option;
    // The button's present state is cleared first, so a measurement made during a click equals one
    // made at rest.
    painted.state = (option.state & ~(QStyle::State_Sunken | QStyle::State_MouseOver)) | state;
    QImage image(size(), QImage::Format_ARGB32_Premultiplied);
    image.fill(palette().color(QPalette::Window));
    QPainter painter(&image);
    style()->drawControl(QStyle::CE_PushButtonBevel, &painted, &painter, this);
    painter.end();
    for (int y = caption.top(); y <= caption.bottom(); ++y) {
      for (int x = caption.left(); x <= caption.right(); ++x) {
        const QColor pixel = image.pixelColor(x, y);
        const double luminance = RelativeLuminance(pixel);
        if (luminance > most) {
          most = luminance;
          lightest = pixel;
        }
      }
    }
  }
  face_ = lightest;
  facePalette_ = palette().cacheKey();
  faceSize_ = size();
  faceText_ = text();
  return face_;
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

// The reference holds only until the next call, which may clear or grow the vector; paintEvent()
// copies the palette at once. A fifth colour on the same palette drops the four kept ones and
// starts again.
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
