// The window's group boxes ("COM port setting", "Send Packet"): the caption sits in the frame's
// top edge, the line broken behind it, as the window's layout was drawn for. Fusion puts the
// caption above the frame instead, which brings the frame's top line down onto the controls
// placed below it.
#pragma once

#include <QGroupBox>

namespace nodeterm {

class TGroupBox : public QGroupBox {
  Q_OBJECT

 public:
  static constexpr int kCaptionIndent = 8;   // pixels from the left edge to the caption
  static constexpr int kCaptionPadding = 2;  // pixels of broken line on either side of it

  TGroupBox(const QString& caption, QWidget* parent);

  // Where the caption's text is drawn, and the rectangle the frame's lines run along: its top
  // line passes through the middle of the caption.
  QRect captionRect() const;
  QRect frameRect() const;

 protected:
  void paintEvent(QPaintEvent* event) override;
};

}  // namespace nodeterm
