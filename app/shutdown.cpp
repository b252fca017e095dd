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
#include <array>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <exception>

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

// The object whose window an exit from within closes; null when there is none.
ShutdownRequests* watching = nullptr;

void OnExit() {
  if (watching) watching->endAtExit();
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
  static const bool exitWatched = std::atexit(OnExit) == 0;
  if (!exitWatched) std::fputs("nodeterm: cannot watch for the program's exit\n", stderr);
}

ShutdownRequests::~ShutdownRequests() {
  if (watching == this) watching = nullptr;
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
  if (ending_) return;
  ending_ = true;
  if (QThread::currentThread() != form_.thread()) {
    GiveBackClaims();
    return;
  }
  try {
    form_.FormClose(&form_);
  } catch (const std::exception& error) {
    PrintError(error);
  }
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
  if (closed) form_.hide();
  const int status = closed && !failed_ ? 0 : kSaveFailedStatus;
  QCoreApplication::exit(status);
  // A request that came while a box of the start-up was open ends that box's loop only; the
  // program's own loop has not begun yet and ends at its first turn.
  QTimer::singleShot(0, QCoreApplication::instance(), [status] { QCoreApplication::exit(status); });
}

}  // namespace nodeterm
