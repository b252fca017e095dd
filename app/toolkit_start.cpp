#include "app/toolkit_start.h"

#include <QByteArray>
#include <QString>
#include <cstdio>
#include <cstdlib>
#include <vector>

namespace nodeterm {

namespace {

// A message of the toolkit's start; the context's texts are the toolkit's own literals.
struct HeldMessage {
  QtMsgType type;
  int line;
  const char* file;
  const char* function;
  const char* category;
  QString text;
};

std::vector<HeldMessage> held;
QtMessageHandler passOn = nullptr;

QByteArray Variable(const char* name) {
  return qgetenv(name).trimmed();
}

// The toolkit found no platform it could start (it would abort after this message): one line
// says why. Where a display or a platform was named, the toolkit's own messages follow, since
// they tell what failed (a library missing, the server refusing); its closing advice to
// reinstall does not.
[[noreturn]] void EndWithoutWindow() {
  const QByteArray platform = Variable("QT_QPA_PLATFORM");
  const QByteArray wayland = Variable("WAYLAND_DISPLAY");
  const QByteArray x11 = Variable("DISPLAY");
  if (!platform.isEmpty()) {
    std::fprintf(stderr, "nodeterm: cannot open the window with the platform \"%s\"\n",
                 platform.constData());
  } else if (!wayland.isEmpty() || !x11.isEmpty()) {
    std::fprintf(stderr, "nodeterm: cannot open the window on the display \"%s\"\n",
                 (wayland.isEmpty() ? x11 : wayland).constData());
  } else {
    std::fputs(
        "nodeterm: no display to open the window on (neither DISPLAY nor WAYLAND_DISPLAY "
        "is set)\n",
        stderr);
    held.clear();
  }
  for (const HeldMessage& message : held) {
    std::fprintf(stderr, "  %s\n", message.text.toLocal8Bit().constData());
  }
  std::fflush(stderr);
  std::_Exit(kNoDisplayStatus);
}

void HoldMessage(QtMsgType type, const QMessageLogContext& context, const QString& text) {
  if (type == QtFatalMsg) EndWithoutWindow();
  held.push_back({type, context.line, context.file, context.function, context.category, text});
}

}  // namespace

std::unique_ptr<QApplication> StartToolkit(int& argc, char** argv) {
  passOn = qInstallMessageHandler(HoldMessage);
  auto application = std::make_unique<QApplication>(argc, argv);
  qInstallMessageHandler(passOn);
  for (const HeldMessage& message : held) {
    passOn(message.type,
           QMessageLogContext(message.file, message.line, message.function, message.category),
           message.text);
  }
  held.clear();
  return application;
}

}  // namespace nodeterm
