// nodeterm: one window to watch and talk to a sensor network through its serial gateway.
#include <QApplication>
#include <csignal>
#include <cstdio>
#include <string>

#include "app/shutdown.h"
#include "app/terminal.h"
#include "app/toolkit_start.h"

int main(int argc, char** argv) {
  // A write to a pipe or socket whose reader has gone (standard error to a closed pipe, the
  // display's connection) fails with EPIPE instead of ending the program with the port held.
  std::signal(SIGPIPE, SIG_IGN);
  // The tool has no command line: the toolkit is given the program's name alone, so its own
  // options (-reverse, -style, -platform, ...) cannot change the window. Its environment
  // variables (QT_QPA_PLATFORM, QT_SCALE_FACTOR) still apply. The toolkit keeps these for the
  // application's lifetime, which ends before main's. Without a display to open the window on, the
  // program ends here with one line on standard error.
  static char fallbackName[] = "nodeterm";  // a start with an empty argument vector
  char* toolkitArgv[] = {argc > 0 && argv[0] ? argv[0] : fallbackName, nullptr};
  int toolkitArgc = 1;
  const auto application = nodeterm::StartToolkit(toolkitArgc, toolkitArgv);
  // "nodeterm --help" would otherwise open the window without a word: one line says why.
  if (argc > 1) {
    std::string arguments;
    for (int i = 1; i < argc; ++i) arguments += std::string(" ") + (argv[i] ? argv[i] : "");
    for (char& c : arguments) {
      if (static_cast<unsigned char>(c) < ' ') c = '?';  // the line stays one line
    }
    std::fprintf(stderr, "nodeterm: takes no arguments and ignores them:%s\n", arguments.c_str());
  }
  QGuiApplication::setDesktopFileName(QStringLiteral("org.nodeterm.nodeterm"));  // its entry
  nodeterm::TForm1 Form1;
  // SIGTERM, SIGINT, SIGHUP, SIGQUIT, the session's end, an exit from within (the display's)
  nodeterm::ShutdownRequests shutdown(Form1);
  Form1.show();
  return QApplication::exec();
}
