// Scroll bars that cost little while a view grows. A log that grows below its visible rows
// changes the range of its grid's scroll bar with every line, yet once the handle is as short as
// the style lets it get, the bar looks the same line after line: such changes repaint nothing. A
// bar that does change is drawn strip by strip into an image of its own and shown from there: Qt's
// raster engine hands every fill of 96 rows or more to a thread pool and waits for it, which for
// a bar of a few thousand pixels costs several times the drawing. The image is brought up to date
// in the frame's paint, where the bar changed. An image with no see-through pixel is painted as
// an opaque widget, so the window under the bar is not painted first. And a scroll area lays out its bars at every change of a range,
// raising both, which repaints them and everything under them.
#pragma once

#include <QImage>
#include <QRect>
#include <QRegion>
#include <QScrollBar>
#include <QStyle>

class QAbstractScrollArea;

namespace nodeterm {

class QuietScrollBar : public QScrollBar {
  Q_OBJECT

 public:
  static constexpr int kStripRows = 64;  // rows drawn at a time into the bar's image

  explicit QuietScrollBar(Qt::Orientation orientation, QWidget* parent = nullptr);

  // Whether the last paint showed the bar's image, not a drawing of the style's own (tests).
  bool paintedFromImage() const { return paintedFromImage_; }

 protected:
  // What the style draws from the range, the value and the steps: the handle's place and size,
  // whether the bar stands at either end (its arrows then show disabled), and its state.
  struct Look {
    QRect handle;
    bool atMinimum = false;
    bool atMaximum = false;
    QStyle::State state;
    bool operator==(const Look&) const = default;
  };
  Look look() const;

  void sliderChange(SliderChange change) override;
  void paintEvent(QPaintEvent* event) override;
  void changeEvent(QEvent* event) override;

 private:
  // Not pressed, not under the mouse: the look alone says how the bar is drawn.
  bool atRest() const;
  bool shown() const;  // on a window that shows
  QRegion differing(const Look& a, const Look& b) const;
  bool imageCurrent() const;  // an image of the bar's size
  void bringImageTo(const Look& look);
  void drawImage(const Look& look, const QRegion& area);

  Look painted_;
  bool everPainted_ = false;
  QImage image_;  // the bar as the style draws it at rest with imageLook_
  Look imageLook_;
  bool imageOpaque_ = true;  // false once a style drew see-through parts: those are drawn as ever
  bool paintedFromImage_ = false;
};

// Gives `area` quiet scroll bars, and lays them out only when a range turns empty or stops being
// empty, which is when a bar that shows as needed comes or goes. Gives whether the area's own
// layout at every change of a range could be replaced, for both bars (a Qt without that hook
// keeps its own).
bool UseQuietScrollBars(QAbstractScrollArea& area);

}  // namespace nodeterm
