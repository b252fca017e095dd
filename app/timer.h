// TTimer (Timer1): a QTimer that is also the node id reply timer. Enabling it while it runs does
// not restart the interval under way, where QTimer::start would.
#pragma once

#include <QTimer>

#include "nodes/node_id.h"

namespace nodeterm {

class TTimer : public QTimer, public ReplyTimer {
  Q_OBJECT

 public:
  static constexpr int kDefaultInterval = 1000;  // milliseconds

  explicit TTimer(QObject* parent = nullptr);

  bool enabled() const override { return isActive(); }
  void setEnabled(bool on) override;
};

}  // namespace nodeterm
