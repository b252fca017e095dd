#include "app/shutdown.h"

#include <fcntl.h>
#include <unistd.h>

#include <QCloseEvent>
#include <QCoreApplication>
#include <QEvent>
#include <QGuiApplication>
#include <QSessionManager>
#include <QSocketNotifier>
#include <QThread>
#include <QTimer>
#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <mutex>

#include "app/error_display.h"
#include "app/node_file_place.h"
#include "app/terminal.h"
#include "app/text.h"
#include "link/port_claim.h"

namespace nodeterm {

namespace {

// The requests to stop: SIGQUIT too, the user's quit key (Ctrl+\) in the starting terminal.
constexpr std::array kEndSignals = {SIGTERM, SIGINT, SIGHUP, SIGQUIT};

// The self-pipe: the handler only writes the signal's number into it; the event loop reads it.
int signalPipe[2] = {-1, -1};

// What each request had before ours; a request that the program was started with ignored (nohup,
// a background job of a shell without job control) stays ignored.
std::array<struct sigaction, kEndSignals.size()> previousActions;

void OnEndSignal(int number) {
  const int saved = errno;
  const auto byte = static_cast<unsigned char>(number);
  [[maybe_unused]] const ssize_t written = ::write(signalPipe[1], &byte, 1);  // full: one is enough
  errno = saved;
}

void SetHandlers() {
  struct sigaction action {};
  action.sa_handler = OnEndSignal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  for (std::size_t i = 0; i < kEndSignals.size(); ++i) {
    struct sigaction& previous = previousActions[i];
    if (::sigaction(kEndSignals[i], nullptr, &previous) != 0) continue;
    if (!(previous.sa_flags & SA_SIGINFO) && previous.sa_handler == SIG_IGN) continue;
    ::sigaction(kEndSignals[i], &action, nullptr);
  }
}

void RestoreHandlers() {
  for (std::size_t i = 0; i < kEndSignals.size(); ++i) {
    ::sigaction(kEndSignals[i], &previousActions[i], nullptr);
  }
}

// An error at the end, when no box can wait for a user: "caption: text" on standard error.
void PrintError(const QString& caption, const QString& text) {
  std::fprintf(stderr, "%s: %s\n", caption.toLocal8Bit().constData(),
               text.toLocal8Bit().constData());
  std::fflush(stderr);
}

void PrintError(const std::exception& error) {
  PrintError(ProgramTitle(ExecutableFileName()), FromMixedBytes(ErrorBoxText(error.what())));
}

// The object whose window an exit from within closes; null when there is none. Read by the
// toolkit's own threads too (its messages).
std::atomic<ShutdownRequests*> watching = nullptr;

void OnExit() {
  if (ShutdownRequests* requests = watching.load()) requests->endAtExit();
}

// The toolkit's warnings just before it ends the process itself with _exit(), which runs no exit
// handler: Qt's Wayland client, when the compositor's connection broke (the compositor ended) or
// the compositor reported a fatal error.
constexpr std::array kDisplayLostWarnings = {
    QLatin1StringView("The Wayland connection broke"),
    QLatin1StringView("The Wayland connection experienced a fatal error"),
};

// How long a thread of the toolkit that is about to end the process waits for the window's
// thread to close the port and save the tree; after that it gives the port's claim back itself.
constexpr std::chrono::seconds kEndWait{5};

// Whether the window's thread has done what an end does (the port closed, the tree saved or its
// failure reported). Never destroyed: the toolkit's threads may still report after main's end.
struct WindowsEnd {
  std::mutex mutex;
  std::condition_variable reached;
  bool done = false;
};

WindowsEnd& TheWindowsEnd() {
  static WindowsEnd& end = *new WindowsEnd;
  return end;
}

void MarkTheWindowsEnd() {
  WindowsEnd& end = TheWindowsEnd();
  {
    const std::lock_guard lock(end.mutex);
    end.done = true;
  }
  end.reached.notify_all();
}

QtMessageHandler earlierHandler = nullptr;

bool IsDisplayLost(QtMsgType type, const QString& text) {
  return type == QtWarningMsg &&
         std::any_of(kDisplayLostWarnings.begin(), kDisplayLostWarnings.end(),
                     [&](QLatin1StringView warning) { return text.startsWith(warning); });
}

// The warning is passed on first, so it stands before what the end reports. The end itself runs
// before this returns: on the window's thread at once, from another thread (the Wayland client
// reads the display on threads of its own) by the window's thread while this one waits.
void OnToolkitMessage(QtMsgType type, const QMessageLogContext& context, const QString& text) {
  if (earlierHandler) earlierHandler(type, context, text);
  if (!IsDisplayLost(type, text)) return;
  ShutdownRequests* requests = watching.load();
  if (!requests) return;
  if (QThread::currentThread() == requests->thread()) {
    requests->endAtExit();
    return;
  }
  QMetaObject::invokeMethod(
      requests, [] { OnExit(); }, Qt::QueuedConnection);
  WindowsEnd& end = TheWindowsEnd();
  std::unique_lock lock(end.mutex);
  if (!end.reached.wait_for(lock, kEndWait, [&] { return end.done; })) GiveBackClaims();
}

}  // namespace

ShutdownRequests::ShutdownRequests(TForm1& form) : form_(form) {
  if (::pipe2(signalPipe, O_CLOEXEC | O_NONBLOCK) == 0) {
    notifier_ = new QSocketNotifier(signalPipe[0], QSocketNotifier::Read, this);
    connect(notifier_, &QSocketNotifier::activated, this, &ShutdownRequests::onSignal);
    SetHandlers();
  } else {
    // Without the pipe the signals keep their default action; the window works all the same.
    std::perror("nodeterm: cannot watch for SIGTERM, SIGINT, SIGHUP and SIGQUIT");
  }
  if (auto* application = qobject_cast<QGuiApplication*>(QCoreApplication::instance())) {
    connect(
        application, &QGuiApplication::commitDataRequest, this,
        [this](QSessionManager&) { commitData(); }, Qt::DirectConnection);
  }
  QCoreApplication::instance()->installEventFilter(this);
  watching = this;
  {
    WindowsEnd& windowsEnd = TheWindowsEnd();
    const std::lock_guard lock(windowsEnd.mutex);
    windowsEnd.done = false;
  }
  earlierHandler = qInstallMessageHandler(OnToolkitMessage);
  static const bool exitWatched = std::atexit(OnExit) == 0;
  if (!exitWatched) std::fputs("nodeterm: cannot watch for the program's exit\n", stderr);
}

ShutdownRequests::~ShutdownRequests() {
  qInstallMessageHandler(earlierHandler);
  ShutdownRequests* self = this;
  watching.compare_exchange_strong(self, nullptr);
  if (!notifier_) return;
  RestoreHandlers();
  delete notifier_;
  ::close(signalPipe[0]);
  ::close(signalPipe[1]);
  signalPipe[0] = signalPipe[1] = -1;
}

void ShutdownRequests::onSignal() {
  unsigned char byte = 0;
  while (::read(signalPipe[0], &byte, 1) > 0) {
  }
  end();
}

// A request to quit while the window is still open (the session's end, or any other part of the
// system) goes the same way; once the window has closed, the quit that follows is the toolkit's.
bool ShutdownRequests::eventFilter(QObject* watched, QEvent* event) {
  if (watched == QCoreApplication::instance() && event->type() == QEvent::Quit &&
      form_.isVisible()) {
    end();
    return true;
  }
  return QObject::eventFilter(watched, event);
}

void ShutdownRequests::commitData() {
  try {
    form_.saveNodeTree();
  } catch (const std::exception& error) {
    PrintError(error);
  }
}

// The event loop is not coming back, nor is the display: only the port and the tree are touched,
// as the window's close would, and a failure goes to standard error. An exit from another thread
// leaves the window's objects to the thread that runs them and only gives the port's claim back.
void ShutdownRequests::endAtExit() {
  if (QThread::currentThread() != form_.thread()) {
    GiveBackClaims();
    return;
  }
  if (ending_) return;
  ending_ = true;
  try {
    form_.FormClose(&form_);
  } catch (const std::exception& error) {
    PrintError(error);
  }
  MarkTheWindowsEnd();
}

void ShutdownRequests::end() {
  if (ending_) return;
  ending_ = true;
  form_.errorDisplay().reportTo([this](const QString& caption, const QString& text) {
    failed_ = true;
    PrintError(caption, text);
  });
  // The window's own close, sent to it directly: QWidget::close() would take a close that is
  // still under way (the user's, whose save failed and whose box waits to be closed) as done, and
  // report success without saving. So the save is tried once more here, whatever came before.
  QCloseEvent close;
  QCoreApplication::sendEvent(&form_, &close);
  const bool closed = close.isAccepted();
  MarkTheWindowsEnd();
  if (closed) form_.hide();
  const int status = closed && !failed_ ? 0 : kSaveFailedStatus;
  QCoreApplication::exit(status);
  // A request that came while a box of the start-up was open ends that box's loop only; the
  // program's own loop has not begun yet and ends at its first turn.
  QTimer::singleShot(0, QCoreApplication::instance(), [status] { QCoreApplication::exit(status); });
}

}  // namespace nodeterm
