// ReceivePace: tells the port whether the window shows (not hidden, minimized or unmapped), which
// sets how often the port announces a slow stream (link/receive_pacer.h).
#pragma once

#include <QObject>

class QWidget;

namespace nodeterm {

class TComPort;

class ReceivePace : public QObject {
  Q_OBJECT

 public:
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
