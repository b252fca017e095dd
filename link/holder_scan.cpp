#include "link/holder_scan.h"

#include <dirent.h>
#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <sstream>
#include <string_view>
#include <system_error>
#include <thread>
#include <utility>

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

// The whole of a small file of /proc (a mount table, a descriptor's fdinfo), relative to `dirFd`;
// empty when it cannot be read.
std::string ProcText(int dirFd, const std::string& path) {
  std::string text;
  const int fd = ::openat(dirFd, path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return text;
  char buffer[8192];
  for (ssize_t n; (n = ::read(fd, buffer, sizeof buffer)) > 0;) {
    text.append(buffer, static_cast<std::size_t>(n));
  }
  ::close(fd);
  return text;
}

// The number after "key:" at the start of a line of `text` (an fdinfo file's lines read
// "mnt_id:\t34").
std::optional<unsigned long long> FieldOf(std::string_view text, std::string_view key) {
  for (std::size_t at = 0; at < text.size();) {
    const std::size_t end = std::min(text.find('\n', at), text.size());
    std::string_view line = text.substr(at, end - at);
    at = end + 1;
    if (line.size() <= key.size() || line.substr(0, key.size()) != key || line[key.size()] != ':') {
      continue;
    }
    line.remove_prefix(key.size() + 1);
    while (!line.empty() && (line.front() == ' ' || line.front() == '\t')) line.remove_prefix(1);
    unsigned long long value = 0;
    if (std::from_chars(line.data(), line.data() + line.size(), value).ec == std::errc()) {
      return value;
    }
  }
  return std::nullopt;
}

// A mount's file system: its device number and its type.
struct MountedFileSystem {
  dev_t device = 0;
  bool devpts = false;
};

// The file system of mount `mountId`, from a mount table whose lines read "ID PARENT
// MAJOR:MINOR ROOT MOUNT-POINT OPTIONS [TAGS] - TYPE SOURCE ...". Mount ids are unique across
// mount namespaces.
std::optional<MountedFileSystem> MountOf(const std::string& mountTable,
                                         unsigned long long mountId) {
  std::istringstream lines(mountTable);
  for (std::string line; std::getline(lines, line);) {
    unsigned long long id = 0, parent = 0;
    unsigned major = 0, minor = 0;
    if (std::sscanf(line.c_str(), "%llu %llu %u:%u", &id, &parent, &major, &minor) != 4 ||
        id != mountId) {
      continue;
    }
    const std::size_t separator = line.find(" - ");
    const bool devpts =
        separator != std::string::npos && line.compare(separator + 3, 7, "devpts ") == 0;
    return MountedFileSystem{::makedev(major, minor), devpts};
  }
  return std::nullopt;
}

// A file as the kernel tells files apart: its file system and, where the kernel names it, its
// inode. Two devpts instances (a sandbox's own, the host's) both have a /dev/pts/3, of the same
// device number even, but each its own file system.
struct FileIdentity {
  MountedFileSystem fileSystem;
  std::optional<unsigned long long> inode;
};

// The identity of the file behind descriptor `fd` of process `pid` ("self" for this one), from
// its fdinfo (mnt_id, ino) and the mount table of that process, or of this one for a mount that
// it no longer sees. Nothing when the kernel does not tell (before Linux 3.15), or the process
// ended meanwhile.
std::optional<FileIdentity> DescriptorIdentity(int procFd, const std::string& pid,
                                               const std::string& fd) {
  const std::string info = ProcText(procFd, pid + "/fdinfo/" + fd);
  const std::optional<unsigned long long> mountId = FieldOf(info, "mnt_id");
  if (!mountId) return std::nullopt;
  std::optional<MountedFileSystem> fileSystem =
      MountOf(ProcText(procFd, pid + "/mountinfo"), *mountId);
  if (!fileSystem && pid != "self") {
    fileSystem = MountOf(ProcText(procFd, "self/mountinfo"), *mountId);
  }
  if (!fileSystem) return std::nullopt;
  return FileIdentity{*fileSystem, FieldOf(info, "ino")};
}

// The identity of the file that `path` names here, taken through a descriptor of our own that
// opens nothing (O_PATH): the same way as another process's descriptor is looked at.
std::optional<FileIdentity> PathIdentity(int procFd, const std::string& path) {
  const int fd = ::open(path.c_str(), O_PATH | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  std::optional<FileIdentity> identity = DescriptorIdentity(procFd, "self", std::to_string(fd));
  ::close(fd);
  return identity;
}

bool IsProcessNumber(const char* name) {
  if (*name < '1' || *name > '9') return false;
  while (*name >= '0' && *name <= '9') ++name;
  return *name == '\0';
}

// What the threads of one scan share.
struct Scan {
  const std::vector<std::string>& names;
  std::vector<std::optional<FileIdentity>> identities;  // of each name, where known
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
  // The index of the name that `link` is, or -1.
  int nameIndex(std::string_view link) const {
    const auto found = std::find(names.begin(), names.end(), link);
    return found == names.end() ? -1 : static_cast<int>(found - names.begin());
  }
};

// Whether descriptor `fd` of process `pid`, whose link reads as name `index`, may lead to the
// device of that name here. A terminal of a devpts instance is that instance's alone: one of
// another instance (a sandbox's own /dev/pts), or another file of ours, is not the device. Any
// other file of the name is a device node (a container's own /dev, made for the device it was
// given), whose device number only a stat of the file would tell: it counts, the safe side. So
// does a descriptor whose identity the kernel does not tell.
bool MayBeTheNamedDevice(const Scan& scan, const std::string& pid, const char* fd, int index) {
  const std::optional<FileIdentity>& ours = scan.identities[static_cast<std::size_t>(index)];
  if (!ours) return true;
  const std::optional<FileIdentity> theirs = DescriptorIdentity(scan.procFd, pid, fd);
  if (!theirs || !theirs->fileSystem.devpts) return true;
  if (theirs->fileSystem.device != ours->fileSystem.device) return false;
  return !theirs->inode || !ours->inode || *theirs->inode == *ours->inode;
}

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
    const int index =
        length > 0 ? scan.nameIndex(std::string_view(link, static_cast<std::size_t>(length))) : -1;
    if (index >= 0 && MayBeTheNamedDevice(scan, pid, entry->d_name, index)) {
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
  const Clock::time_point deadline = Clock::now() + budget;
  std::vector<std::optional<FileIdentity>> identities;
  for (const std::string& name : names) identities.push_back(PathIdentity(procFd, name));
  Scan scan{names, std::move(identities), procFd, ProcessEntries(procFd), deadline};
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
