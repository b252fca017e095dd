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
    const std::optional<pid_t> owner = LockOwner(path);
    if (owner && IsAlive(*owner)) return LockOutcome::kBusy;
    unlink(path.c_str());  // stale; a directory that keeps it refuses our own lock below as well
  }
  for (const std::string& dir : places) {
    const std::string path = dir + "/" + name;
    switch (CreateLock(path)) {
      case Created::kYes:
        lockFile = path;
        return LockOutcome::kTaken;
      case Created::kExists: {  // another opener got there meanwhile, or a stale lock stayed
        const std::optional<pid_t> owner = LockOwner(path);
        if (owner && IsAlive(*owner)) return LockOutcome::kBusy;
        break;
      }
      case Created::kNoRoom:
        break;
    }
  }
  return LockOutcome::kNotTaken;
}

void ReleaseUucpLock(const std::string& lockFile) {
  if (lockFile.empty()) return;
  if (LockOwner(lockFile) == getpid()) unlink(lockFile.c_str());
}

}  // namespace nodeterm
