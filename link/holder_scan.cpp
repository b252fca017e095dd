#include "link/holder_scan.h"

#include <dirent.h>
#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <sstream>
#include <string_view>
#include <system_error>
#include <thread>

namespace nodeterm {

namespace {

using Clock = std::chrono::steady_clock;

constexpr unsigned kMostThreads = 8;             // the calling thread and at most 7 more
constexpr std::size_t kProcessesPerThread = 64;  // fewer processes are not worth another thread
constexpr int kLinksBetweenClockReads = 64;      // a process with many descriptors still stops soon

bool IsCharacterDevice(const std::string& path, dev_t device) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISCHR(st.st_mode) && st.st_rdev == device;
}

// The kernel's names for `device` from /proc/tty/drivers, whose lines read "driver /dev/name
// major minor" or "... major first-last": the device is the name followed by its index in the
// range (a pseudo-terminal's under /dev/pts/; the consoles count from 1, their minor), or the
// name itself for a driver of one device. The caller keeps those that lead to the device.
std::vector<std::string> DriverNames(dev_t device) {
  std::vector<std::string> names;
  std::ifstream drivers("/proc/tty/drivers");
  for (std::string line; std::getline(drivers, line);) {
    std::istringstream fields(line);
    std::string driver, name, minors;
    unsigned major = 0;
    if (!(fields >> driver >> name >> major >> minors) || major != ::major(device)) continue;
    const std::size_t dash = minors.find('-');
    const unsigned long first = std::strtoul(minors.c_str(), nullptr, 10);
    const unsigned long last =
        dash == std::string::npos ? first : std::strtoul(minors.c_str() + dash + 1, nullptr, 10);
    const unsigned long minor = ::minor(device);
    if (minor < first || minor > last) continue;
    const std::string index = std::to_string(minor - first);
    if (name == "/dev/pts") {
      names.push_back(name + "/" + index);
      continue;
    }
    names.push_back(name + index);
    names.push_back(name + std::to_string(minor));
    names.push_back(name);
  }
  return names;
}

std::optional<std::string> ResolvedPath(const std::string& path) {
  char* resolved = ::realpath(path.c_str(), nullptr);
  if (!resolved) return std::nullopt;
  std::string result(resolved);
  std::free(resolved);
  return result;
}

bool IsProcessNumber(const char* name) {
  if (*name < '1' || *name > '9') return false;
  while (*name >= '0' && *name <= '9') ++name;
  return *name == '\0';
}

// What the threads of one scan share.
struct Scan {
  const std::vector<std::string>& names;
  int procFd;
  std::vector<std::string> processes;  // their /proc entries
  Clock::time_point deadline;
  std::atomic<std::size_t> next{0};
  std::atomic<bool> found{false};
  std::atomic<bool> over{false};  // found, or out of time

  bool timeUp() {
    if (Clock::now() < deadline) return false;
    over.store(true, std::memory_order_relaxed);
    return true;
  }
  bool isOneOfTheNames(std::string_view link) const {
    return std::find(names.begin(), names.end(), link) != names.end();
  }
};

// Whether one of the descriptors of process `pid` leads to one of the names. A process that this
// user may not look into, or that ends meanwhile, holds nothing as far as we can tell.
bool Holds(Scan& scan, const std::string& pid) {
  const std::string fdPath = pid + "/fd";
  const int fdDir = ::openat(scan.procFd, fdPath.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fdDir < 0) return false;
  DIR* dir = ::fdopendir(fdDir);
  if (!dir) {
    ::close(fdDir);
    return false;
  }
  bool holds = false;
  char link[PATH_MAX];
  int sinceClockRead = 0;
  while (const dirent* entry = ::readdir(dir)) {
    if (entry->d_name[0] == '.') continue;
    const ssize_t length = ::readlinkat(fdDir, entry->d_name, link, sizeof link);
    if (length > 0 &&
        scan.isOneOfTheNames(std::string_view(link, static_cast<std::size_t>(length)))) {
      holds = true;
      break;
    }
    if (++sinceClockRead == kLinksBetweenClockReads) {
      sinceClockRead = 0;
      if (scan.over.load(std::memory_order_relaxed) || scan.timeUp()) break;
    }
  }
  ::closedir(dir);
  return holds;
}

// The entries of /proc that are processes, but for this one.
std::vector<std::string> ProcessEntries(int procFd) {
  std::vector<std::string> entries;
  const int listing = ::openat(procFd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (listing < 0) return entries;
  DIR* proc = ::fdopendir(listing);
  if (!proc) {
    ::close(listing);
    return entries;
  }
  const std::string self = std::to_string(::getpid());
  while (const dirent* entry = ::readdir(proc)) {
    if (IsProcessNumber(entry->d_name) && entry->d_name != self) {
      entries.emplace_back(entry->d_name);
    }
  }
  ::closedir(proc);
  return entries;
}

void Work(Scan& scan) {
  while (!scan.over.load(std::memory_order_relaxed) && !scan.timeUp()) {
    const std::size_t i = scan.next.fetch_add(1, std::memory_order_relaxed);
    if (i >= scan.processes.size()) return;
    if (Holds(scan, scan.processes[i])) {
      scan.found.store(true, std::memory_order_relaxed);
      scan.over.store(true, std::memory_order_relaxed);
    }
  }
}

}  // namespace

std::vector<std::string> DeviceLinkNames(const std::string& path, dev_t device) {
  std::vector<std::string> names;
  if (const std::optional<std::string> resolved = ResolvedPath(path)) names.push_back(*resolved);
  for (const std::string& name : DriverNames(device)) {
    if (std::find(names.begin(), names.end(), name) == names.end() &&
        IsCharacterDevice(name, device)) {
      names.push_back(name);
    }
  }
  return names;
}

bool OtherProcessHolds(const std::vector<std::string>& names, std::chrono::milliseconds budget,
                       const std::string& procRoot) {
  if (names.empty()) return false;
  const int procFd = ::open(procRoot.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (procFd < 0) return false;
  Scan scan{names, procFd, ProcessEntries(procFd), Clock::now() + budget};
  const unsigned hardware = std::max(1u, std::thread::hardware_concurrency());
  const std::size_t wanted = std::min<std::size_t>(
      {kMostThreads, hardware, scan.processes.size() / kProcessesPerThread + 1});
  std::vector<std::thread> helpers;
  try {
    while (helpers.size() + 1 < wanted) helpers.emplace_back(Work, std::ref(scan));
  } catch (const std::system_error&) {
    // No more threads now: the scan goes on with those it has.
  }
  Work(scan);
  for (std::thread& helper : helpers) helper.join();
  ::close(procFd);
  return scan.found.load(std::memory_order_relaxed);
}

}  // namespace nodeterm
