// The real program and its display: where there is no display to open the window on, one line on
// standard error and exit status 1.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <optional>
#include <string>
#include <vector>

#include "support/program_run.h"

namespace nodeterm {
namespace {

using test::FileExists;
using test::ProgramStart;
using test::RunningProgram;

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

}  // namespace
}  // namespace nodeterm
