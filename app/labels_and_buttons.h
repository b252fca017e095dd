// Small controls of the window: the one-line field with its caption label (LabeledEdit1), the
// label that widens with its text (Label6 and the captions), the button with a font colour of
// its own (BitBtn1), and Return on a focused button.
#pragma once

#include <QColor>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <vector>

namespace nodeterm {

// A label whose width follows its text; its left, top and height stay.
class TLabel : public QLabel {
  Q_OBJECT

 public:
  TLabel(const QString& text, QWidget* parent);
  void setText(const QString& text);  // hides QLabel::setText so every change resizes
  void fitWidth();

 protected:
  void changeEvent(QEvent* event) override;
};

// The field's text is sent as 8-bit bytes: an edit (typed, pasted, dropped, composed) that would
// put a character without a Latin-1 code into it is refused whole, with the system beep.
class TLabeledEdit : public QLineEdit {
  Q_OBJECT

 public:
  static constexpr int kLabelSpacing = 3;  // pixels between the caption label and the field
  static constexpr int kLabelHeight = 13;  // pixels

  TLabeledEdit(const QString& caption, QWidget* parent);

  TLabel* EditLabel() const { return editLabel_; }
  // Puts the caption label above the field; the field's moves do it by themselves.
  void placeLabel();

 signals:
  // An edit the field does not take; the system beep has sounded.
  void inputRefused();

 protected:
  void moveEvent(QMoveEvent* event) override;

 private:
  TLabel* editLabel_;
};

// The caption's colour is the one set, drawn in the same hue lighter (on a dark palette) or darker
// (on a light one) where it would not be read on the face the style paints (ReadableOn),
// following the palette as it changes.
class TBitBtn : public QPushButton {
  Q_OBJECT

 public:
  TBitBtn(const QString& caption, QWidget* parent);

  QColor fontColor() const { return fontColor_; }
  void setFontColor(const QColor& color);
  // The caption's colour as drawn on the current palette.
  QColor shownFontColor() const;
  // The lightest colour the style paints on the face where the caption goes, at rest or under
  // the mouse: where a light caption is hardest to read, lighter than the palette's button
  // colour where the style paints a gradient.
  QColor lightestFace() const;

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  // The widget's palette with the caption's colour `shown`, the same object for as long as both
  // stay: the style keeps what it drew by the palette's identity (QPixmapCache), so a palette
  // made anew at every paint would fill that cache with copies of the same button.
  const QPalette& drawingPalette(const QColor& shown);

  QColor fontColor_;
  qint64 drawingPalettesFor_ = 0;          // the widget palette's cacheKey() they were made from
  std::vector<QPalette> drawingPalettes_;  // one for each caption colour shown on it
  // lightestFace() for the palette and size it was measured with
  mutable QColor face_;
  mutable qint64 facePalette_ = -1;
  mutable QSize faceSize_;
  mutable QString faceText_;
};

// Return and the keypad's Enter press `button` while it has the focus, as Space does; a key held
// down presses it once.
void PressWithReturn(QPushButton* button);

}  // namespace nodeterm
