/*
 * Works out anew whether the window is on screen at its show, hide and expose events, and hands
 * the port the answer each time, changed or not.
 */
#include "app/receive_pace.h"

#include <QEvent>
#include <QWidget>
#include <QWindow>

#include "link/com_port.h"

namespace nodeterm {

ReceivePace::ReceivePace(QWidget& window, TComPort& port)
    : QObject(&window), window_(window), port_(port) {
  window_.installEventFilter(this);
  follow();
}

bool ReceivePace::eventFilter(QObject* watched, QEvent* event) {
  const QEvent::Type type = event->type();
  if (watched == &window_ && (type == QEvent::Show || type == QEvent::Hide)) {
    // The QWindow may not exist before the first show, so its filter is installed here, once;
    // expose events go to it, not to the widget.
    if (!watchingWindow_ && window_.windowHandle()) {
      window_.windowHandle()->installEventFilter(this);
      watchingWindow_ = true;
    }
    follow();
  } else if (type == QEvent::Expose) {
    follow();
  }
  return false;
}

void ReceivePace::follow() {
  const QWindow* shown = window_.windowHandle();
  const bool drawn = window_.isVisible() && shown && shown->isExposed();
  port_.setWindowShown(drawn);
}

}  // namespace nodeterm
