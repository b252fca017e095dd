/*
 * Runs a headless weston as a child process, with its socket and log in a temporary directory of
 * its own, so that tests can point Wayland clients at it. The constructor returns once the socket
 * takes a connection, or with the reason in error_ when a step fails or the wait runs out. The
 * environment for clients names the same directory and socket. The destructor ends the process
 * first and then removes the directory.
 */
#include "wayland_compositor.h"

#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

namespace nodeterm::test {

namespace {

using namespace std::chrono_literals;

constexpr auto kStartWait = 30s;  // a guard against a hang, not a measure
constexpr const char* kSocket = "wayland-nodeterm-test";

// Whether a client can connect to the socket at `path` now.
bool Accepts(const std::string& path) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  // The path must fit with its terminating null: the one used here has 50 characters, and sun_path
  // holds 108 bytes on Linux.
  if (path.size() >= sizeof address.sun_path) return false;
  std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  // Connecting tells more than the file's existence, since a socket that is bound but not yet
  // listening refuses.
  const bool accepted =
      ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
  ::close(fd);
  return accepted;
}

// Gives an empty text when the file cannot be opened.
std::string FileText(const std::string& path) {
  std::ifstream file(path);
  std::ostringstream text;
  text << file.rdbuf();
  return text.str();
}

}  // namespace

bool PrivateWaylandCompositor::installed() {
  const char* path = std::getenv("PATH");
  std::istringstream dirs(path ? path : "/usr/bin:/bin");
  for (std::string dir; std::getline(dirs, dir, ':');) {
    if (!dir.empty() && ::access((dir + "/weston").c_str(), X_OK) == 0) return true;
  }
  return false;
}

// weston creates its socket once its back end runs; a client that connects then is served.
PrivateWaylandCompositor::PrivateWaylandCompositor() {
  char dir[] = "/tmp/nodeterm-wayland-XXXXXX";
  if (!::mkdtemp(dir) || ::chmod(dir, 0700) != 0) {
    error_ = std::string("cannot make a runtime directory: ") + std::strerror(errno);
    return;
  }
  runtimeDir_ = dir;
  const std::string log = runtimeDir_ + "/weston.log";
  pid_ = ::fork();
  if (pid_ == 0) {
    ::setenv("XDG_RUNTIME_DIR", runtimeDir_.c_str(), 1);
    ::unsetenv("WAYLAND_DISPLAY");
    ::unsetenv("WAYLAND_SOCKET");
    ::unsetenv("DISPLAY");
    const int null = ::open("/dev/null", O_RDONLY);
    const int out = ::open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ::dup2(null, STDIN_FILENO);
    ::dup2(out, STDOUT_FILENO);
    ::dup2(out, STDERR_FILENO);
    const std::string socket = std::string("--socket=") + kSocket;
    ::execlp("weston", "weston", "--backend=headless-backend.so", "--no-config", socket.c_str(),
             "--idle-time=0", static_cast<char*>(nullptr));
    ::_exit(127);
  }
  if (pid_ < 0) {
    error_ = std::string("fork: ") + std::strerror(errno);
    return;
  }
  const std::string socket = runtimeDir_ + "/" + kSocket;
  const auto deadline = std::chrono::steady_clock::now() + kStartWait;
  while (!Accepts(socket)) {
    int status = 0;
    // WNOHANG gives 0 while weston still runs, so an early exit ends the wait at once instead of
    // after 30 s.
    const bool ended = ::waitpid(pid_, &status, WNOHANG) == pid_;
    if (!ended && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(10ms);
      continue;
    }
    if (ended) {
      // The child is already reaped and its number may be reused, so kill() must not signal it.
      pid_ = -1;
    } else {
      kill();
    }
    // 127 is the status the child exits with when execlp fails; otherwise the log tells more.
    error_ = ended && WIFEXITED(status) && WEXITSTATUS(status) == 127
                 ? "weston did not start (is it installed? scripts/setup.sh test)"
                 : "weston did not take clients:\n" + FileText(log);
    return;
  }
}

PrivateWaylandCompositor::~PrivateWaylandCompositor() {
  kill();
  if (!runtimeDir_.empty()) {
    std::error_code ignored;
    std::filesystem::remove_all(runtimeDir_, ignored);
  }
}

std::vector<std::string> PrivateWaylandCompositor::clientEnvironment() const {
  return {"QT_QPA_PLATFORM=wayland", "XDG_RUNTIME_DIR=" + runtimeDir_,
          std::string("WAYLAND_DISPLAY=") + kSocket, "DISPLAY="};
}

void PrivateWaylandCompositor::kill() {
  // A pid of -1 would make the system call signal every process it may reach, and 0 the test's own
  // group.
  if (pid_ <= 0) return;
  ::kill(pid_, SIGKILL);
  ::waitpid(pid_, nullptr, 0);
  pid_ = -1;
}

}  // namespace nodeterm::test
