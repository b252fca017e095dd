#include "app/toolkit_start.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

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

// Libraries below the toolkit (the Wayland client's, for one) write to standard error by
// themselves while the toolkit looks for a display. What they write meanwhile goes to a file in
// memory and is passed on once the window can open, or after the program's own line when it
// cannot and a display was named; with none named, the one line stands alone.
class HeldStandardError {
 public:
  HeldStandardError() {
    std::fflush(stderr);
    file_ = ::memfd_create("nodeterm-start", MFD_CLOEXEC);
    if (file_ >= 0) saved_ = ::fcntl(STDERR_FILENO, F_DUPFD_CLOEXEC, 0);
    if (saved_ >= 0 && ::dup2(file_, STDERR_FILENO) < 0) {
      ::close(saved_);
      saved_ = -1;
    }
  }
  ~HeldStandardError() { release(); }
  HeldStandardError(const HeldStandardError&) = delete;
  HeldStandardError& operator=(const HeldStandardError&) = delete;

  // Standard error is itself again; gives what was written to it meanwhile.
  QByteArray release() {
    QByteArray written;
    if (saved_ >= 0) {
      std::fflush(stderr);
      ::dup2(saved_, STDERR_FILENO);
      ::close(saved_);
      saved_ = -1;
      char buffer[4096];
      for (off_t at = 0;;) {
        const ssize_t count = ::pread(file_, buffer, sizeof buffer, at);
        if (count <= 0) break;
        written.append(buffer, count);
        at += count;
      }
    }
    if (file_ >= 0) ::close(file_);
    file_ = -1;
    return written;
  }

 private:
  int file_ = -1;
  int saved_ = -1;
};

HeldStandardError* heldStandardError = nullptr;

QByteArray Variable(const char* name) {
  return qgetenv(name).trimmed();
}

// The toolkit found no platform it could start (it would abort after this message): one line
// says why. Where a display or a platform was named, the toolkit's own messages follow, since
// they tell what failed (a library missing, the server refusing); its closing advice to
// reinstall does not.
[[noreturn]] void EndWithoutWindow() {
  const QByteArray written = heldStandardError ? heldStandardError->release() : QByteArray();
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
  if (!platform.isEmpty() || !wayland.isEmpty() || !x11.isEmpty()) {
    for (const QByteArray& line : written.split('\n')) {
      if (!line.isEmpty()) std::fprintf(stderr, "  %s\n", line.constData());
    }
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
  HeldStandardError written;
  heldStandardError = &written;
  auto application = std::make_unique<QApplication>(argc, argv);
  heldStandardError = nullptr;
  const QByteArray writtenMeanwhile = written.release();
  if (!writtenMeanwhile.isEmpty()) {
    (void)!::write(STDERR_FILENO, writtenMeanwhile.constData(),
                   static_cast<std::size_t>(writtenMeanwhile.size()));
  }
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
