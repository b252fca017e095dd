// Preloaded into the unchanged nodeterm binary by the start-up benchmark (LD_PRELOAD): when the
// main window has drawn its first frame, prints the monotonic clock and the number of top-level
// items its tree shows, then ends the process at once. The program itself has no command line
// and no setting for this, and needs none.
#include <unistd.h>

#include <QAbstractItemModel>
#include <QApplication>
#include <QCoreApplication>
#include <QEvent>
#include <QTimer>
#include <QTreeView>
#include <QWidget>
#include <cstdio>
#include <ctime>

namespace {

long long MonotonicNanoseconds() {
  timespec t{};
  clock_gettime(CLOCK_MONOTONIC, &t);
  return static_cast<long long>(t.tv_sec) * 1000000000LL + t.tv_nsec;
}

int TreeRows(const QWidget& window) {
  const QTreeView* tree = window.findChild<QTreeView*>();
  return tree && tree->model() ? tree->model()->rowCount() : -1;
}

// The window's first paint event opens its first frame; the frame is whole once the event loop
// is back, after the paint and the flush of the backing store.
class FirstFrame : public QObject {
 public:
  using QObject::QObject;

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    auto* widget = qobject_cast<QWidget*>(watched);
    if (!seen_ && event->type() == QEvent::Paint && widget && widget->isWindow()) {
      seen_ = true;
      QTimer::singleShot(0, this, [widget] {
        std::printf("first_frame_ns %lld tree_rows %d\n", MonotonicNanoseconds(),
                    TreeRows(*widget));
        std::fflush(stdout);
        _exit(0);
      });
    }
    return false;
  }

 private:
  bool seen_ = false;
};

void InstallProbe() {
  QCoreApplication::instance()->installEventFilter(new FirstFrame(QCoreApplication::instance()));
}

}  // namespace

Q_COREAPP_STARTUP_FUNCTION(InstallProbe)
