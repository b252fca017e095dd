// ReceivePace: how soon the port announces a slow stream, by what the window shows. Shown, a line
// that trickles in appears within two frames of its arrival, and the window repaints for such a
// stream at most 30 times a second; while the window does not show (hidden, minimized, unmapped),
// nothing is drawn, and the port announces what came at most ten times a second. A fast stream
// is taken in slices of a frame either way.
#pragma once

#include <QObject>
#include <chrono>

class QWidget;

namespace nodeterm {

class TComPort;

class ReceivePace : public QObject {
  Q_OBJECT

 public:
  static constexpr std::chrono::milliseconds kShown{33};    // two frames
  static constexpr std::chrono::milliseconds kHidden{100};  // a tenth of a time stamp's second

  // Follows `window`, a top-level widget, for `port`; a child of the window.
  ReceivePace(QWidget& window, TComPort& port);

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void follow();

  QWidget& window_;
  TComPort& port_;
  bool watchingWindow_ = false;  // its QWindow's exposure, which exists once the window shows
};

}  // namespace nodeterm
