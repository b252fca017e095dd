// Preloaded into the unchanged nodeterm binary by the command-line test (LD_PRELOAD): once the
// main window has drawn its first frame, prints what the toolkit's own options could change
// (platform, layout direction, style, style sheet, caption, place, size, scale) and the desktop
// entry and icon the window is tied to, one "key value" line each, then ends the process at
// once, before the window could write node.dat.
#include <unistd.h>

#include <QApplication>
#include <QEvent>
#include <QStyle>
#include <QTimer>
#include <QWidget>
#include <cstdio>

namespace {

void PrintState(const QWidget& window) {
  std::printf("platform %s\n", qPrintable(QGuiApplication::platformName()));
  std::printf("application_direction %d\n", static_cast<int>(QGuiApplication::layoutDirection()));
  std::printf("window_direction %d\n", static_cast<int>(window.layoutDirection()));
  std::printf("style %s\n", qPrintable(QApplication::style()->name()));
  std::printf("style_sheet %d\n", static_cast<int>(qApp->styleSheet().size()));
  std::printf("caption %s\n", qPrintable(window.windowTitle()));
  std::printf("place %d %d %d %d\n", window.x(), window.y(), window.width(), window.height());
  std::printf("scale %g\n", window.devicePixelRatioF());
  std::printf("desktop_file %s\n", qPrintable(QGuiApplication::desktopFileName()));
  std::printf("icon %d\n", window.windowIcon().isNull() ? 0 : 1);
  std::printf("end\n");
  std::fflush(stdout);
}

class FirstFrame : public QObject {
 public:
  using QObject::QObject;

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    auto* widget = qobject_cast<QWidget*>(watched);
    if (!seen_ && event->type() == QEvent::Paint && widget && widget->isWindow() &&
        widget->objectName() == QLatin1String("Form1")) {
      seen_ = true;
      QTimer::singleShot(0, this, [widget] {
        PrintState(*widget);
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
