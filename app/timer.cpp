/*
 * A repeating one-second timer that stays idle until it is enabled.
 */
#include "app/timer.h"

namespace nodeterm {

TTimer::TTimer(QObject* parent) : QTimer(parent) {
  setInterval(kDefaultInterval);
  setTimerType(Qt::PreciseTimer);
}

void TTimer::setEnabled(bool on) {
  if (on && !isActive()) start();
  // Stopping an idle timer does nothing.
  if (!on) stop();
}

}  // namespace nodeterm
