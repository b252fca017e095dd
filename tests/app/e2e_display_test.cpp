// The real program and its display: where there is no display to open the window on, one line on
// standard error and exit status 1; when the display ends under a connected window (the X server
// or the Wayland compositor killed), the tree is saved and the port given back, as at SIGTERM.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "link/port_holders.h"
#include "support/port_checks.h"
#include "support/program_run.h"
#include "support/pty_pair.h"
#include "support/wayland_compositor.h"
#include "support/x_server.h"

namespace nodeterm {
namespace {

using test::ExclusiveFlagOf;
using test::FileExists;
using test::ProgramStart;
using test::PtyPair;
using test::ReadFileBytes;
using test::RunningProgram;
using test::ScratchDirectory;

std::string Describe(const std::optional<int>& status) {
  if (!status) return "still running";
  if (WIFEXITED(*status)) return "exit " + std::to_string(WEXITSTATUS(*status));
  if (WIFSIGNALED(*status)) return "killed by signal " + std::to_string(WTERMSIG(*status));
  return "status " + std::to_string(*status);
}

// A display number that no X server of this machine has taken.
std::string FreeDisplay() {
  for (int number = 900;; ++number) {
    const std::string n = std::to_string(number);
    if (!FileExists("/tmp/.X11-unix/X" + n) && !FileExists("/tmp/.X" + n + "-lock")) {
      return ":" + n;
    }
  }
}

// --- no display ---

TEST(ProgramWithoutDisplay, OneLineOnStandardErrorAndExitStatusOne) {
  const std::string unanswered = FreeDisplay();
  const ScratchDirectory runtime(0700);
  struct Case {
    const char* what;
    std::vector<std::string> environment;
    std::string firstLine;
    bool onlyLine;  // nothing else is printed
  };
  const Case cases[] = {
      {"none named",
       {"QT_QPA_PLATFORM=", "DISPLAY=", "WAYLAND_DISPLAY=", "XDG_SESSION_TYPE="},
       "nodeterm: no display to open the window on (neither DISPLAY nor WAYLAND_DISPLAY is set)",
       true},
      // The Wayland client library, where Qt's plugin for it is installed, has its own word
      // on a runtime directory that is empty or missing.
      {"none named, no runtime directory",
       {"QT_QPA_PLATFORM=", "DISPLAY=", "WAYLAND_DISPLAY=", "XDG_SESSION_TYPE=",
        "XDG_RUNTIME_DIR="},
       "nodeterm: no display to open the window on (neither DISPLAY nor WAYLAND_DISPLAY is set)",
       true},
      {"none named, a runtime directory without a compositor",
       {"QT_QPA_PLATFORM=", "DISPLAY=", "WAYLAND_DISPLAY=", "XDG_SESSION_TYPE=",
        "XDG_RUNTIME_DIR=" + runtime.path()},
       "nodeterm: no display to open the window on (neither DISPLAY nor WAYLAND_DISPLAY is set)",
       true},
      {"a display that does not answer",
       {"QT_QPA_PLATFORM=", "DISPLAY=" + unanswered, "WAYLAND_DISPLAY=", "XDG_SESSION_TYPE="},
       "nodeterm: cannot open the window on the display \"" + unanswered + "\"",
       false},
      {"a platform that does not exist",
       {"QT_QPA_PLATFORM=nosuchplatform"},
       "nodeterm: cannot open the window with the platform \"nosuchplatform\"",
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ProgramStart start(NODETERM_BINARY, c.environment);
    start.probe = false;
    RunningProgram program(start);
    EXPECT_EQ(Describe(program.waitForExit()), "exit 1");
    const std::string& errors = program.errors();
    EXPECT_EQ(errors.substr(0, errors.find('\n')), c.firstLine) << errors;
    if (c.onlyLine) {
      EXPECT_EQ(errors, c.firstLine + "\n");
    }
    EXPECT_EQ(errors.find("Reinstalling"), std::string::npos) << errors;
  }
}

// --- the display ends ---

constexpr const char* kLines = "3;1;0;0;6;Outside\n3;1;1;0;0;21.5\n4;0;2;0;0;x\n";
constexpr const char* kTree =
    "3 undefined\r\n\t1 {S_TEMP} (Outside)\r\n\t\t1 {V_TEMP} (21.5)\r\n"
    "4 undefined\r\n";

// Starts the program on a display (`display`: its clients' environment), connects it to a pty
// and has it fill the tree, then ends the display with `endDisplay`: the toolkit ends the
// program itself with exit status 1 when its display's connection breaks, and before it does,
// the tree is saved and the port given back.
void ExpectTheDisplaysEndSavesAndGivesBack(std::vector<std::string> display,
                                           const std::function<void()>& endDisplay) {
  ScratchDirectory dir;
  PtyPair pty;
  pty.closeNear();
  display.push_back("NODETERM_PROBE_PORT=" + pty.path());
  const ProgramStart start(test::CopyProgram(NODETERM_BINARY, dir.path()), display);
  RunningProgram program(start);
  ASSERT_TRUE(program.waitForLine("shown rows=0 connected=1")) << program.errors();
  EXPECT_EQ(ExclusiveFlagOf(pty.path()), 1);
  ASSERT_TRUE(pty.writeFar(kLines));
  ASSERT_TRUE(program.waitForLine("rows 2")) << program.errors();
  std::string lockFile;
  for (const std::string& lockDir : DefaultLockDirectories()) {
    if (lockFile.empty() && ::access(lockDir.c_str(), W_OK) == 0) {
      lockFile = lockDir + "/" + LockFileName(pty.path());
    }
  }
  if (!lockFile.empty()) {
    EXPECT_TRUE(FileExists(lockFile)) << lockFile;
  }

  endDisplay();
  EXPECT_EQ(Describe(program.waitForExit()), "exit 1") << program.errors();
  EXPECT_EQ(ReadFileBytes(dir.path() + "/node.dat"), kTree) << program.errors();
  EXPECT_EQ(ExclusiveFlagOf(pty.path()), 0);
  if (!lockFile.empty()) {
    EXPECT_FALSE(FileExists(lockFile)) << lockFile;
  }
}

TEST(ProgramWhenTheDisplayEnds, TheXServersEndSavesTheTreeAndGivesThePortBack) {
  test::PrivateXServer display;
  if (!display.running()) GTEST_SKIP() << display.error();
  ExpectTheDisplaysEndSavesAndGivesBack(
      {"QT_QPA_PLATFORM=xcb", "DISPLAY=" + display.display(), "WAYLAND_DISPLAY="},
      [&] { display.kill(); });
}

// Qt's Wayland client ends the process with _exit() when the compositor's connection breaks: no
// exit handler runs then.
TEST(ProgramWhenTheDisplayEnds, TheWaylandCompositorsEndSavesTheTreeAndGivesThePortBack) {
  if (!test::PrivateWaylandCompositor::installed()) {
    GTEST_SKIP() << "weston is not installed (scripts/setup.sh test installs it)";
  }
  test::PrivateWaylandCompositor compositor;
  ASSERT_TRUE(compositor.running()) << compositor.error();
  ExpectTheDisplaysEndSavesAndGivesBack(compositor.clientEnvironment(), [&] { compositor.kill(); });
}

}  // namespace
}  // namespace nodeterm
