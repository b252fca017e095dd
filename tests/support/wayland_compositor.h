// A private Wayland compositor (weston on its headless back end) for tests of the real program on
// a real Wayland display: started by the constructor in a runtime directory of its own (mode 0700,
// made for it, as the XDG rules want one: a test run as root or from a service has none), ended
// with the object or at once when the test asks.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

namespace nodeterm::test {

class PrivateWaylandCompositor {
 public:
  PrivateWaylandCompositor();  // running() tells whether it started; error() why not
  ~PrivateWaylandCompositor();
  PrivateWaylandCompositor(const PrivateWaylandCompositor&) = delete;
  PrivateWaylandCompositor& operator=(const PrivateWaylandCompositor&) = delete;

  bool running() const { return pid_ > 0; }
  const std::string& error() const { return error_; }
  // Whether weston is installed at all (scripts/setup.sh test installs it).
  static bool installed();
  // The environment of its clients: XDG_RUNTIME_DIR and WAYLAND_DISPLAY, the Wayland platform
  // of the toolkit, and no X display to fall back on.
  std::vector<std::string> clientEnvironment() const;
  // Kills the compositor (SIGKILL), as a crash of the compositor or of the desktop session does,
  // and waits for its end.
  void kill();

 private:
  pid_t pid_ = -1;
  std::string runtimeDir_;
  std::string error_;
};

}  // namespace nodeterm::test
