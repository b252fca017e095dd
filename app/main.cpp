// nodeterm: one window to watch and talk to a sensor network through its serial gateway.
#include <QApplication>

#include "app/shutdown.h"
#include "app/terminal.h"

int main(int argc, char** argv) {
  QApplication application(argc, argv);
  nodeterm::TForm1 Form1;
  nodeterm::ShutdownRequests shutdown(Form1);  // SIGTERM, SIGINT, SIGHUP, the session's end
  Form1.show();
  return QApplication::exec();
}
