/*
 * Opens a raw pseudo-terminal, tells whether a program has its far side open, and keeps a symlink
 * to it. OpenSimPty() hands out only the master and closes its own slave, and HasListener()
 * depends on that: a slave left open here would look like a listener. A SimLink owns its link from
 * a successful create() until its destructor.
 */
#include "tools/sim_pty.h"

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace nodeterm::sim {

namespace {

std::string Reason(const std::string& what) {
  return what + ": " + std::strerror(errno);
}

// Without raw mode the terminal would echo sent lines back as input and translate line ends.
bool MakeRaw(int fd) {
  termios t{};
  if (tcgetattr(fd, &t) != 0) return false;
  cfmakeraw(&t);
  return tcsetattr(fd, TCSANOW, &t) == 0;
}

// Run through sudo (to link into /dev), the terminal goes to the user who asked for it, so that
// the tool started by that user can open it.
void GiveToSudoUser(const char* path) {
  const char* uid = std::getenv("SUDO_UID");
  const char* gid = std::getenv("SUDO_GID");
  if (!uid || !gid ||
      chown(path, static_cast<uid_t>(std::strtoul(uid, nullptr, 10)),
            static_cast<gid_t>(std::strtoul(gid, nullptr, 10))) != 0)
    return;
  chmod(path, 0620);
}

// Gives an empty string when the path is missing or not a link. readlink() adds no terminating
// zero, so the length comes from its result.
std::string ReadLink(const std::string& path) {
  std::vector<char> buffer(4096);
  const ssize_t n = readlink(path.c_str(), buffer.data(), buffer.size());
  return n > 0 ? std::string(buffer.data(), static_cast<std::size_t>(n)) : std::string();
}

// Made beside the final name, then renamed over the old link: replaced in one step.
bool ReplaceLink(const std::string& path, const std::string& target) {
  const std::string temporary = path + ".gateway-sim-" + std::to_string(getpid());
  if (symlink(target.c_str(), temporary.c_str()) != 0) return false;
  if (rename(temporary.c_str(), path.c_str()) == 0) return true;
  // unlink() may change errno, which the caller turns into its error text.
  const int error = errno;
  unlink(temporary.c_str());
  errno = error;
  return false;
}

}  // namespace

bool OpenSimPty(SimPty& pty, std::string& error) {
  int master = -1;
  int slave = -1;
  char name[256] = {};
  if (openpty(&master, &slave, name, nullptr, nullptr) != 0) {
    error = Reason("openpty");
    return false;
  }
  const bool ready = MakeRaw(master) && MakeRaw(slave) &&
                     fcntl(master, F_SETFL, fcntl(master, F_GETFL) | O_NONBLOCK) == 0 &&
                     fcntl(master, F_SETFD, FD_CLOEXEC) == 0;
  // Composed before the close() calls, which may overwrite errno.
  if (!ready) error = Reason("setting up the terminal");
  close(slave);
  if (!ready) {
    close(master);
    return false;
  }
  GiveToSudoUser(name);
  pty.master = master;
  pty.path = name;
  return true;
}

bool HasListener(int master) {
  // No events are asked for because poll() reports a hang-up regardless; the zero timeout makes it
  // return at once.
  pollfd p{master, 0, 0};
  return poll(&p, 1, 0) >= 0 && (p.revents & POLLHUP) == 0;
}

SimLink::~SimLink() {
  // A link that now points elsewhere, say to another simulator's terminal, is left alone.
  if (!path_.empty() && ReadLink(path_) == target_) unlink(path_.c_str());
}

bool SimLink::create(const std::string& path, const std::string& target, std::string& error) {
  struct stat st {};
  // lstat() looks at the link itself, so a dangling link counts as existing and can be replaced.
  const bool exists = lstat(path.c_str(), &st) == 0;
  if (exists && !S_ISLNK(st.st_mode)) {
    error = "refusing to replace " + path + ": it exists and is not a symbolic link";
    return false;
  }
  if (!(exists ? ReplaceLink(path, target) : symlink(target.c_str(), path.c_str()) == 0)) {
    error = Reason("making the link " + path);
    return false;
  }
  path_ = path;
  target_ = target;
  return true;
}

}  // namespace nodeterm::sim
