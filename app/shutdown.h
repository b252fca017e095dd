// The system's requests to end the program, taken as a close of the window: SIGTERM (shutdown,
// logout, kill), SIGINT (Ctrl+C), SIGHUP (the starting terminal went away), SIGQUIT (Ctrl+\) and
// the end of the desktop session (a request to quit while the window is open), and an exit from
// within while the window is open (the display's end). The port is closed
// and the tree saved as at a close, then the program ends. No box can wait for a user then: a
// failed save goes to standard error and the program ends with a non-zero exit status. A signal
// that the program was started with ignored stays ignored. The session manager's earlier request
// for the program's data saves the tree without ending anything.
#pragma once

#include <QObject>

class QSessionManager;
class QSocketNotifier;

namespace nodeterm {

class TForm1;

class ShutdownRequests : public QObject {
  Q_OBJECT

 public:
  // The exit status after a save that failed at shutdown.
  static constexpr int kSaveFailedStatus = 1;

  // Watches for the requests for `form`'s program from now on, until it is destroyed (before the
  // form). One object at a time: the signals' handlers are process-wide.
  explicit ShutdownRequests(TForm1& form);
  ~ShutdownRequests() override;
  ShutdownRequests(const ShutdownRequests&) = delete;
  ShutdownRequests& operator=(const ShutdownRequests&) = delete;

  // Ends the program as a close of the window would; at most once.
  void end();
  // The session manager asks for the program's data before the session ends: the tree is saved
  // as at a close, a failure reported on standard error. The program goes on (the user may still
  // cancel the logout); the session's end itself then arrives as a request to quit, or SIGTERM.
  void commitData();
  // The program exits from within while the window is open (the display's connection broke and
  // the toolkit called exit(), or any other part of the program did): the port is closed and the
  // tree saved as at a close, a failure reported on standard error. Run by an exit handler.
  void endAtExit();

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void onSignal();

  TForm1& form_;
  QSocketNotifier* notifier_ = nullptr;
  bool ending_ = false;
  bool failed_ = false;  // an error was reported while ending
};

}  // namespace nodeterm
