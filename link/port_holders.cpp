#include "link/port_holders.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <optional>

namespace nodeterm {

namespace {

// The process number in a lock file: ten ASCII digits in the usual convention, any blanks
// around them accepted; the old binary form (a 4-byte number) as well.
std::optional<pid_t> LockOwner(const std::string& path) {
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) return std::nullopt;
  char text[64] = {};
  const ssize_t n = read(fd, text, sizeof text - 1);
  close(fd);
  if (n <= 0) return std::nullopt;
  const bool textLike = std::all_of(text, text + n, [](char c) {
    return (c >= '0' && c <= '9') || c == ' ' || c == '\n' || c == '\t';
  });
  if (n == sizeof(int) && !textLike) {
    int number = 0;
    std::memcpy(&number, text, sizeof number);
    return number > 0 ? std::optional<pid_t>(number) : std::nullopt;
  }
  char* end = nullptr;
  const long number = std::strtol(text, &end, 10);
  if (end == text || number <= 0 || number > INT_MAX) return std::nullopt;
  return static_cast<pid_t>(number);
}

bool IsAlive(pid_t pid) {
  return kill(pid, 0) == 0 || errno == EPERM;
}

// The lock files this process has made and not yet released, by the file each name led to when
// it was made. Our own process number in any other lock file was written by an earlier process
// of that number (one killed with SIGKILL whose number came round again, or one of another pid
// namespace), which holds nothing of ours. (Should our file be removed behind our back and its
// inode go to a new file with our number, that file would count as ours and refuse the port: the
// safe side.)
class HeldLocks {
 public:
  void remember(const std::string& path) {
    struct stat st {};
    if (lstat(path.c_str(), &st) != 0) return;
    const std::lock_guard lock(mutex_);
    locks_.push_back({path, st.st_dev, st.st_ino});
  }
  void forget(const std::string& path) {
    const std::lock_guard lock(mutex_);
    std::erase_if(locks_, [&](const Held& held) { return held.path == path; });
  }
  // Whether the file at `path` is one of ours, under this name or another.
  bool holds(const std::string& path) const {
    struct stat st {};
    if (lstat(path.c_str(), &st) != 0) return false;
    const std::lock_guard lock(mutex_);
    return std::any_of(locks_.begin(), locks_.end(), [&](const Held& held) {
      return held.device == st.st_dev && held.inode == st.st_ino;
    });
  }

 private:
  struct Held {
    std::string path;
    dev_t device;
    ino_t inode;
  };
  mutable std::mutex mutex_;
  std::vector<Held> locks_;
};

// Never destroyed: a port is still closed, and its lock released, by exit handlers that run after
// the static objects are gone (the display's end ends the program through exit()).
HeldLocks& OurLocks() {
  static HeldLocks& locks = *new HeldLocks;
  return locks;
}

// Whether the lock file at `path` refuses the port: one whose process runs, or one this process
// holds; our own number in a file we did not make is stale.
bool LockInForce(const std::string& path) {
  const std::optional<pid_t> owner = LockOwner(path);
  if (!owner) return false;
  return *owner == getpid() ? OurLocks().holds(path) : IsAlive(*owner);
}

// A directory of the same place counts once (/var/lock is often a link to /run/lock).
bool SamePlaceSeen(const std::vector<std::string>& seen, const std::string& dir) {
  struct stat a {};
  if (stat(dir.c_str(), &a) != 0) return false;
  for (const std::string& other : seen) {
    struct stat b {};
    if (stat(other.c_str(), &b) == 0 && a.st_dev == b.st_dev && a.st_ino == b.st_ino) return true;
  }
  return false;
}

enum class Created { kYes, kExists, kNoRoom };

Created CreateLock(const std::string& path) {
  const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0644);
  if (fd < 0) return errno == EEXIST ? Created::kExists : Created::kNoRoom;
  char text[16];
  const int length = std::snprintf(text, sizeof text, "%10d\n", static_cast<int>(getpid()));
  const bool written = write(fd, text, static_cast<std::size_t>(length)) == length;
  if (close(fd) != 0 || !written) {
    unlink(path.c_str());
    return Created::kNoRoom;
  }
  return Created::kYes;
}

}  // namespace

std::vector<std::string> DefaultLockDirectories() {
  return {"/run/lock", "/var/lock"};
}

std::string LockFileName(const std::string& devicePath) {
  std::string path = devicePath;
  if (char* resolved = realpath(devicePath.c_str(), nullptr)) {
    path = resolved;
    std::free(resolved);
  }
  const std::size_t slash = path.find_last_of('/');
  return "LCK.." + (slash == std::string::npos ? path : path.substr(slash + 1));
}

LockOutcome TakeUucpLock(const std::vector<std::string>& directories, const std::string& name,
                         std::string& lockFile) {
  std::vector<std::string> places;
  for (const std::string& dir : directories) {
    if (SamePlaceSeen(places, dir)) continue;
    places.push_back(dir);
    const std::string path = dir + "/" + name;
    struct stat st {};
    if (lstat(path.c_str(), &st) != 0) continue;
    if (LockInForce(path)) return LockOutcome::kBusy;
    unlink(path.c_str());  // stale; a directory that keeps it refuses our own lock below as well
  }
  for (const std::string& dir : places) {
    const std::string path = dir + "/" + name;
    switch (CreateLock(path)) {
      case Created::kYes:
        OurLocks().remember(path);
        lockFile = path;
        return LockOutcome::kTaken;
      case Created::kExists:  // another opener got there meanwhile, or a stale lock stayed
        if (LockInForce(path)) return LockOutcome::kBusy;
        break;
      case Created::kNoRoom:
        break;
    }
  }
  return LockOutcome::kNotTaken;
}

void ReleaseUucpLock(const std::string& lockFile) {
  if (lockFile.empty()) return;
  if (LockOwner(lockFile) == getpid()) unlink(lockFile.c_str());
  OurLocks().forget(lockFile);
}

}  // namespace nodeterm
