// FramePacer: a view that follows the port repaints at most once a frame. A slow stream
// delivers a line or two per receive event; without pacing every event repaints the log grid
// and the tree, hundreds of times a second, which costs a whole core at ordinary baud rates.
#pragma once

#include <QElapsedTimer>
#include <QObject>
#include <QTimer>

#include "link/frame.h"

class QAbstractItemView;

namespace nodeterm {

class FramePacer : public QObject {
  Q_OBJECT

 public:
  // Milliseconds between repaints of a paced view: one frame.
  static constexpr int kFrame = static_cast<int>(kFramePeriod.count());

  // Paces `view` by the change signals of its model (set before).
  explicit FramePacer(QAbstractItemView* view);

  // The view's contents changed: it repaints at the next turn of the event loop when its last
  // repaint is a frame ago, else once the frame is over. Until then its updates are held.
  void changed();
  bool holding() const { return holding_; }

 private:
  void release();

  QAbstractItemView* view_;
  QElapsedTimer sinceRepaint_;  // since the view was last let repaint
  QTimer releaseTimer_;
  bool holding_ = false;
};

}  // namespace nodeterm
