// Faults of the file system for tests of node.dat: a file-system identity that permissions apply
// to (root passes every check), a child process that is the unprivileged user, a file-size limit
// that makes writes fail part way, and a small tmpfs that fills up.
#pragma once

#include <sys/resource.h>
#include <sys/types.h>

#include <cstddef>
#include <functional>
#include <string>

namespace nodeterm::test {

constexpr uid_t kUnprivilegedId = 65534;  // nobody

// As root, takes the unprivileged file-system identity on the calling thread for its lifetime, so
// read-only directories and files refuse it as they refuse a user; does nothing otherwise.
class UnprivilegedFiles {
 public:
  UnprivilegedFiles();
  ~UnprivilegedFiles();
  UnprivilegedFiles(const UnprivilegedFiles&) = delete;
  UnprivilegedFiles& operator=(const UnprivilegedFiles&) = delete;

  // Whether permission checks apply to the calling thread now.
  static bool PermissionsApply();

 private:
  bool dropped_ = false;
};

// Runs `job` in a child process; gives its exit code, 101 when it threw, or -1 when it did not
// end normally.
int InChild(const std::function<int()>& job);

// Runs `job` in a child process that has become the unprivileged user entirely (real, effective
// and file-system ids, no supplementary groups); gives its exit code, 100 when the child could
// not become the user, or -1 when it did not end normally. Needs root.
int AsUnprivilegedChild(const std::function<int()>& job);

// Limits the size of files this process writes, for its lifetime: writes beyond it fail with
// EFBIG (SIGXFSZ ignored), the way a full disk stops a write part way.
class FileSizeLimit {
 public:
  explicit FileSizeLimit(rlim_t bytes);
  ~FileSizeLimit();
  FileSizeLimit(const FileSizeLimit&) = delete;
  FileSizeLimit& operator=(const FileSizeLimit&) = delete;

 private:
  rlimit saved_{};
  void (*oldHandler_)(int) = nullptr;
};

// A tmpfs of `bytes` mounted on the existing directory `dir` for its lifetime. Mounting needs
// root and a system that allows it; error() tells why it did not happen.
class TmpfsMount {
 public:
  TmpfsMount(std::string dir, std::size_t bytes);
  ~TmpfsMount();
  TmpfsMount(const TmpfsMount&) = delete;
  TmpfsMount& operator=(const TmpfsMount&) = delete;

  bool mounted() const { return error_ == 0; }
  int error() const { return error_; }
  // Gives the mounted file system a new size; false when the system refuses.
  bool resize(std::size_t bytes);

 private:
  std::string dir_;
  int error_ = 0;
};

}  // namespace nodeterm::test
