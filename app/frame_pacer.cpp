/*
 * A model change goes straight through to the view when a frame has passed since the last repaint
 * let through; a sooner one freezes the view's updates and starts a one-shot timer, whose timeout
 * thaws them.
 */
#include "app/frame_pacer.h"

#include <QAbstractItemModel>
#include <QAbstractItemView>
#include <algorithm>

namespace nodeterm {

FramePacer::FramePacer(QAbstractItemView* view) : QObject(view), view_(view) {
  releaseTimer_.setSingleShot(true);
  connect(&releaseTimer_, &QTimer::timeout, this, &FramePacer::release);
  // The signals are tied to the model the view has now; one set later would not be paced.
  QAbstractItemModel* model = view->model();
  connect(model, &QAbstractItemModel::dataChanged, this, &FramePacer::changed);
  connect(model, &QAbstractItemModel::rowsInserted, this, &FramePacer::changed);
  connect(model, &QAbstractItemModel::rowsRemoved, this, &FramePacer::changed);
  connect(model, &QAbstractItemModel::layoutChanged, this, &FramePacer::changed);
  connect(model, &QAbstractItemModel::modelReset, this, &FramePacer::changed);
}

void FramePacer::changed() {
  if (holding_) return;  // the release repaints everything that changed meanwhile
  if (!sinceRepaint_.isValid() || sinceRepaint_.elapsed() >= kFrame) {
    sinceRepaint_.start();
    return;
  }
  holding_ = true;
  view_->setUpdatesEnabled(false);
  // The clock is read again here and may have passed kFrame since the check above, so the wait is
  // kept from going negative.
  releaseTimer_.start(static_cast<int>(std::max<qint64>(0, kFrame - sinceRepaint_.elapsed())));
}

// Enabling a widget's updates repaints it whole.
void FramePacer::release() {
  holding_ = false;
  // The next frame is counted from this repaint, not from the change that was held.
  sinceRepaint_.start();
  view_->setUpdatesEnabled(true);
}

}  // namespace nodeterm
