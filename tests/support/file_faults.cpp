/*
 * Sets up file-system faults for the lifetime of an object or a child process. Destructors put
 * back what constructors changed, so a test's scope bounds the fault; work in a child needs no
 * undoing, because its identity ends with it.
 */
#include "file_faults.h"

#include <grp.h>
#include <sys/fsuid.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <utility>

namespace nodeterm::test {

UnprivilegedFiles::UnprivilegedFiles() {
  // Only the file-system ids change; the effective id stays root, which lets the destructor switch
  // back.
  if (::geteuid() != 0) return;
  ::setfsgid(kUnprivilegedId);
  ::setfsuid(kUnprivilegedId);
  dropped_ = true;
}

UnprivilegedFiles::~UnprivilegedFiles() {
  if (!dropped_) return;
  ::setfsuid(0);
  ::setfsgid(0);
}

// setfsuid with an invalid id changes nothing and gives the current one.
bool UnprivilegedFiles::PermissionsApply() {
  return ::geteuid() != 0 ||
         ::setfsuid(static_cast<uid_t>(-1)) == static_cast<int>(kUnprivilegedId);
}

int InChild(const std::function<int()>& job) {
  const pid_t child = ::fork();
  if (child == 0) {
    // Stays 101 when the job throws. Leaving through _exit skips the exit handlers and stream
    // buffers copied from the parent.
    int code = 101;
    try {
      code = job();
    } catch (...) {
    }
    ::_exit(code);
  }
  int status = 0;
  if (child < 0 || ::waitpid(child, &status, 0) != child || !WIFEXITED(status)) return -1;
  return WEXITSTATUS(status);
}

int AsUnprivilegedChild(const std::function<int()>& job) {
  return InChild([&] {
    const gid_t group = kUnprivilegedId;
    // Groups go first: once the user ids are given up, the process may no longer change them.
    if (::setgroups(0, nullptr) != 0 || ::setresgid(group, group, group) != 0 ||
        ::setresuid(kUnprivilegedId, kUnprivilegedId, kUnprivilegedId) != 0) {
      return 100;
    }
    return job();
  });
}

FileSizeLimit::FileSizeLimit(rlim_t bytes) {
  ::getrlimit(RLIMIT_FSIZE, &saved_);
  // By default this signal kills the process before write can return an error.
  oldHandler_ = std::signal(SIGXFSZ, SIG_IGN);
  rlimit limit = saved_;
  // Lowers only the soft limit, so raising it again needs no privilege.
  limit.rlim_cur = bytes;
  ::setrlimit(RLIMIT_FSIZE, &limit);
}

FileSizeLimit::~FileSizeLimit() {
  ::setrlimit(RLIMIT_FSIZE, &saved_);
  std::signal(SIGXFSZ, oldHandler_);
}

namespace {

std::string SizeOption(std::size_t bytes) {
  return "size=" + std::to_string(bytes);
}

}  // namespace

TmpfsMount::TmpfsMount(std::string dir, std::size_t bytes) : dir_(std::move(dir)) {
  const std::string options = SizeOption(bytes) + ",mode=0755";
  if (::mount("tmpfs", dir_.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, options.c_str()) != 0)
    error_ = errno;
}

bool TmpfsMount::resize(std::size_t bytes) {
  // A remount replaces the flags, so they are repeated.
  return mounted() && ::mount("tmpfs", dir_.c_str(), "tmpfs", MS_REMOUNT | MS_NOSUID | MS_NODEV,
                              SizeOption(bytes).c_str()) == 0;
}

TmpfsMount::~TmpfsMount() {
  // Detaching works even while files there are open.
  if (mounted()) ::umount2(dir_.c_str(), MNT_DETACH);
}

}  // namespace nodeterm::test
