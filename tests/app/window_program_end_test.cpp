// The program's end asked for by the system rather than the window's close button: a request to
// quit while the window is open (as the desktop session's end delivers it) closes the window as
// its close button would, with a failed save reported on standard error instead of a box; the
// toolkit's warning that the Wayland connection broke (after which it ends the process with
// _exit()) closes the port and saves the tree before it returns, on whichever thread it comes.
// The signals themselves are tested on the real program (e2e_program_test), the displays' ends
// on real displays (e2e_display_test).
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QEvent>
#include <QFile>
#include <QTemporaryDir>
#include <atomic>
#include <thread>

#include "app/shutdown.h"
#include "link/com_port.h"
#include "support/pty_pair.h"
#include "window_harness.h"
#include "window_line.h"

namespace nodeterm {
namespace {

using test::ProcessEventsUntil;
using testing::WindowHarness;

QByteArray ReadFile(const QString& path) {
  QFile file(path);
  return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("(missing)");
}

void RequestQuit() {
  QCoreApplication::postEvent(QCoreApplication::instance(), new QEvent(QEvent::Quit));
}

TEST(ProgramEnd, AQuitRequestWhileTheWindowIsOpenIsAClose) {
  test::PtyPair pty;
  WindowHarness window;
  ShutdownRequests requests(window.form());
  testing::ChoosePort(window.form(), pty.path());
  testing::ClickConnectButton(window.form());
  ASSERT_TRUE(window->ComPort1->connected());
  window->ParsePacket("3;1;0;0;6;Outside");

  RequestQuit();
  EXPECT_TRUE(ProcessEventsUntil([&] { return !window->isVisible(); }));
  EXPECT_FALSE(window->ComPort1->connected());
  EXPECT_EQ(ReadFile(window.nodeFile()), "3 undefined\r\n\t1 {S_TEMP} (Outside)\r\n");
  EXPECT_TRUE(window.errors().empty());
}

TEST(ProgramEnd, AFailedSaveAtTheEndGoesToStandardErrorNotToABox) {
  QTemporaryDir base;
  const QString missing = base.filePath(QStringLiteral("gone"));
  WindowHarness window(true, missing);
  ShutdownRequests requests(window.form());
  window->ParsePacket("5;0;2;0;0;x");
  ::testing::internal::CaptureStderr();
  RequestQuit();  // as the session's end asks
  QCoreApplication::processEvents();
  const std::string printed = ::testing::internal::GetCapturedStderr();
  EXPECT_NE(printed.find(": Cannot create file \"" + missing.toStdString() + "/node.dat\". "),
            std::string::npos)
      << printed;
  EXPECT_TRUE(window.errors().empty());  // no box waits for a user
  EXPECT_TRUE(window->isVisible());      // the program ends all the same (exit status 1)
}

TEST(ProgramEnd, TheSessionsRequestForDataSavesTheTreeAndEndsNothing) {
  test::PtyPair pty;
  WindowHarness window;
  ShutdownRequests requests(window.form());
  testing::ChoosePort(window.form(), pty.path());
  testing::ClickConnectButton(window.form());
  window->ParsePacket("6;2;1;0;0;7");
  requests.commitData();
  EXPECT_EQ(ReadFile(window.nodeFile()),
            "6 undefined\r\n\t2 {V_TEMP} (7)\r\n\t\t2 {V_TEMP} (7)\r\n");
  EXPECT_TRUE(window->isVisible());
  EXPECT_TRUE(window->ComPort1->connected());  // the logout may still be cancelled
  EXPECT_TRUE(window.errors().empty());
}

TEST(ProgramEnd, AFailedSaveForTheSessionGoesToStandardError) {
  QTemporaryDir base;
  const QString missing = base.filePath(QStringLiteral("gone"));
  WindowHarness window(true, missing);
  ShutdownRequests requests(window.form());
  ::testing::internal::CaptureStderr();
  requests.commitData();
  const std::string printed = ::testing::internal::GetCapturedStderr();
  EXPECT_NE(printed.find(": Cannot create file \"" + missing.toStdString() + "/node.dat\". "),
            std::string::npos)
      << printed;
  EXPECT_TRUE(window.errors().empty());
  EXPECT_TRUE(window->isVisible());
}

TEST(ProgramEnd, TheWaylandConnectionsEndClosesThePortAndSavesBeforeTheWarningReturns) {
  struct Case {
    const char* what;
    const char* warning;
    bool fromAnotherThread;  // the Wayland client reads the display on threads of its own
    bool ends;
  };
  const Case cases[] = {
      {"broke, on the window's thread",
       "The Wayland connection broke. Did the Wayland compositor die?", false, true},
      {"broke, on another thread", "The Wayland connection broke. Did the Wayland compositor die?",
       true, true},
      {"a fatal error, on another thread",
       "The Wayland connection experienced a fatal error: Protocol error", true, true},
      {"another warning", "QWidget::setMinimumSize: negative size", true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    test::PtyPair pty;
    WindowHarness window;
    ShutdownRequests requests(window.form());
    testing::ChoosePort(window.form(), pty.path());
    testing::ClickConnectButton(window.form());
    ASSERT_TRUE(window->ComPort1->connected());
    window->ParsePacket("7;0;2;0;0;x");
    QByteArray savedWhenReturned;
    const auto warn = [&] {
      qWarning("%s", c.warning);
      savedWhenReturned = ReadFile(window.nodeFile());
    };
    ::testing::internal::CaptureStderr();
    if (c.fromAnotherThread) {
      std::atomic<bool> returned = false;
      std::thread toolkit([&] {
        warn();
        returned = true;
      });
      EXPECT_TRUE(ProcessEventsUntil([&] { return returned.load(); }));
      toolkit.join();
    } else {
      warn();
    }
    const std::string printed = ::testing::internal::GetCapturedStderr();
    EXPECT_NE(printed.find(c.warning), std::string::npos) << printed;  // passed on
    EXPECT_EQ(savedWhenReturned, c.ends ? "7 undefined\r\n" : "(missing)");
    EXPECT_EQ(window->ComPort1->connected(), !c.ends);
    EXPECT_TRUE(window.errors().empty());
  }
}

TEST(ProgramEnd, AQuitAfterTheWindowClosedIsTheToolkitsOwn) {
  WindowHarness window;
  ShutdownRequests requests(window.form());
  window->ParsePacket("4;0;2;0;0;x");
  ASSERT_TRUE(window.closeWindow());
  ASSERT_TRUE(QFile::remove(window.nodeFile()));
  RequestQuit();
  QCoreApplication::processEvents();
  EXPECT_FALSE(QFile::exists(window.nodeFile()));  // not saved a second time
}

}  // namespace
}  // namespace nodeterm
