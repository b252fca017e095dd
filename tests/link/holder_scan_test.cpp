// The scan for other processes that hold a device: the names it looks for, a holder seen under
// the kernel's name of the device whatever name this process opens it by, a sandbox's own
// terminal of the same name that is no holder, a file on a stalled file system that does not hold
// the scan up, and its time budget.
#include "link/holder_scan.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QProcess>
#include <QTemporaryDir>
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <future>
#include <optional>
#include <string>
#include <vector>

#include "support/pty_pair.h"
#include "support/stalled_fuse.h"

namespace nodeterm {
namespace {

using namespace std::chrono_literals;
using test::ProcessEventsUntil;
using test::PtyPair;

dev_t DeviceNumber(const std::string& path) {
  struct stat st {};
  EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
  return st.st_rdev;
}

// Another process that keeps `path` open as its standard input until it is ended.
class Holder {
 public:
  explicit Holder(const std::string& path) {
    process_.setStandardInputFile(QString::fromStdString(path));
    process_.start("sleep", {"600"});
    started_ = process_.waitForStarted(30000);
  }
  ~Holder() {
    process_.kill();
    process_.waitForFinished(30000);
  }
  bool started() const { return started_; }
  // Waits until its standard input is the file `path` leads to.
  bool holds(const std::string& path) {
    const std::string link = "/proc/" + std::to_string(process_.processId()) + "/fd/0";
    char* resolved = ::realpath(path.c_str(), nullptr);
    const std::string target = resolved ? resolved : path;
    std::free(resolved);
    return ProcessEventsUntil(
        [&] {
          char text[4096];
          const ssize_t n = ::readlink(link.c_str(), text, sizeof text);
          return n > 0 && std::string(text, static_cast<std::size_t>(n)) == target;
        },
        30s);
  }

 private:
  QProcess process_;
  bool started_ = false;
};

// A process in a mount namespace of its own, as a sandbox (Flatpak, toolbox, rootless podman) or
// a container runs: it mounts a devpts instance of its own over /dev/pts and holds that instance's
// terminal of the same number as `path` (/dev/pts/N), or, opened before all that, `path` itself.
// Made with unshare(CLONE_NEWNS) and mount(), which need root; refused() then says why not.
class SandboxHolder {
 public:
  enum class Holds { kItsOwnTerminal, kOurTerminal };

  SandboxHolder(const std::string& path, Holds what) {
    const std::string prefix = "/dev/pts/";
    if (path.compare(0, prefix.size(), prefix) != 0) {
      refused_ = path + " is no terminal of /dev/pts";
      return;
    }
    const int number = std::stoi(path.substr(prefix.size()));
    int report[2], stay[2];
    if (::pipe2(report, O_CLOEXEC) != 0 || ::pipe2(stay, O_CLOEXEC) != 0) {
      refused_ = std::string("pipe: ") + std::strerror(errno);
      return;
    }
    pid_ = ::fork();
    if (pid_ == 0) {
      ::close(report[0]);
      ::close(stay[1]);
      const int error = Hold(path.c_str(), number, what);
      if (::write(report[1], &error, sizeof error) == sizeof error && error == 0) {
        char byte;
        [[maybe_unused]] const ssize_t ignored = ::read(stay[0], &byte, 1);  // until the test ends
      }
      ::_exit(0);
    }
    ::close(report[1]);
    ::close(stay[0]);
    stay_ = stay[1];
    int error = ECHILD;
    pollfd ready{report[0], POLLIN, 0};
    if (pid_ < 0 || ::poll(&ready, 1, 30000) != 1 ||
        ::read(report[0], &error, sizeof error) != sizeof error) {
      refused_ = "the sandbox did not start";
    } else if (error != 0) {
      refused_ =
          std::string("the kernel refuses a devpts instance in a private mount namespace: ") +
          std::strerror(error);
    }
    ::close(report[0]);
  }
  ~SandboxHolder() {
    if (stay_ >= 0) ::close(stay_);
    if (pid_ > 0) ::waitpid(pid_, nullptr, 0);
  }
  const std::string& refused() const { return refused_; }

 private:
  // In the child: 0 once it holds what it should, or the error of the step that failed. Only
  // system calls, as fits a child of a process with threads.
  static int Hold(const char* path, int number, Holds what) {
    const int ours = what == Holds::kOurTerminal ? ::open(path, O_RDWR | O_NOCTTY) : -1;
    if (what == Holds::kOurTerminal && ours < 0) return errno;
    if (::unshare(CLONE_NEWNS) != 0) return errno;
    if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) return errno;
    if (::mount("devpts", "/dev/pts", "devpts", MS_NOSUID | MS_NOEXEC,
                "newinstance,ptmxmode=0666,mode=0620") != 0) {
      return errno;
    }
    if (what == Holds::kOurTerminal) return 0;
    // The new instance numbers its terminals from 0: masters are opened until it has one of
    // the number wanted, whose terminal side is then held.
    for (int index = -1; index < number;) {
      const int master = ::open("/dev/pts/ptmx", O_RDWR | O_NOCTTY);
      if (master < 0) return errno;
      int unlock = 0;
      if (::ioctl(master, TIOCSPTLCK, &unlock) != 0 || ::ioctl(master, TIOCGPTN, &index) != 0) {
        return errno;
      }
      if (index == number && ::open(path, O_RDWR | O_NOCTTY) < 0) return errno;
    }
    return 0;
  }

  pid_t pid_ = -1;
  int stay_ = -1;
  std::string refused_;
};

// A device node of the number of `device` made elsewhere (a chroot's or a container's /dev), as
// root alone may; empty otherwise.
std::string DeviceCopy(const QTemporaryDir& dir, const std::string& device,
                       const std::string& name = "gateway-node") {
  const std::string copy = dir.path().toStdString() + "/" + name;
  if (::geteuid() != 0 || ::mknod(copy.c_str(), S_IFCHR | 0600, DeviceNumber(device)) != 0)
    return {};
  return copy;
}

TEST(DeviceLinkNames, TheResolvedPathAndTheKernelsNameOfTheNumber) {
  PtyPair pty;
  QTemporaryDir dir;
  const std::string link = dir.path().toStdString() + "/ttyGateway";
  ASSERT_EQ(::symlink(pty.path().c_str(), link.c_str()), 0);
  const std::string copy = DeviceCopy(dir, pty.path());
  struct Case {
    std::string opened;
    std::vector<std::string> names;
  };
  std::vector<Case> cases = {{pty.path(), {pty.path()}}, {link, {pty.path()}}};
  if (!copy.empty()) cases.push_back({copy, {copy, pty.path()}});
  // The first virtual console: its driver counts from 1.
  const std::string console = "/dev/tty1";
  if (struct stat st{}; ::stat(console.c_str(), &st) == 0 && S_ISCHR(st.st_mode)) {
    if (const std::string consoleCopy = DeviceCopy(dir, console, "console-node");
        !consoleCopy.empty()) {
      cases.push_back({consoleCopy, {consoleCopy, console}});
    }
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(c.opened);
    EXPECT_EQ(DeviceLinkNames(c.opened, DeviceNumber(c.opened)), c.names);
  }
  // A device the kernel's tty drivers do not name is known by its path alone.
  EXPECT_EQ(DeviceLinkNames("/dev/null", DeviceNumber("/dev/null")),
            std::vector<std::string>{"/dev/null"});
}

// Reached through a device node of its own (a USB adapter's node in a chroot), the device's
// holder is still seen under the kernel's name. (A pseudo-terminal itself opens only through
// /dev/pts, so its copy stands in for such a device here.)
TEST(HolderScan, AHolderOfTheKernelsNameIsSeenThroughAnotherNodeOfTheDevice) {
  PtyPair pty;
  QTemporaryDir dir;
  const std::string copy = DeviceCopy(dir, pty.path());
  if (copy.empty()) GTEST_SKIP() << "making a device node needs root";
  pty.closeNear();
  Holder holder(pty.path());
  ASSERT_TRUE(holder.started());
  ASSERT_TRUE(holder.holds(pty.path()));
  EXPECT_TRUE(OtherProcessHolds(DeviceLinkNames(copy, DeviceNumber(copy))));
}

// A sandbox's own terminal has the same name (/dev/pts/N, even the same device number) as ours,
// but is another devpts instance's: it does not refuse our terminal. Our terminal held from
// within a sandbox still does.
TEST(HolderScan, ASandboxsOwnTerminalOfTheSameNameHoldsNothingOfOurs) {
  PtyPair pty;
  pty.closeNear();
  const std::vector<std::string> names = DeviceLinkNames(pty.path(), DeviceNumber(pty.path()));
  ASSERT_FALSE(OtherProcessHolds(names));
  struct Case {
    const char* what;
    SandboxHolder::Holds holds;
    bool seen;
  };
  const Case cases[] = {
      {"its own terminal", SandboxHolder::Holds::kItsOwnTerminal, false},
      {"our terminal", SandboxHolder::Holds::kOurTerminal, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    SandboxHolder sandbox(pty.path(), c.holds);
    if (!sandbox.refused().empty()) GTEST_SKIP() << sandbox.refused();
    EXPECT_EQ(OtherProcessHolds(names), c.seen);
  }
}

// With no time at all the scan looks at nothing, and a holder goes unseen: the budget bounds it.
TEST(HolderScan, TheBudgetBoundsTheScan) {
  PtyPair pty;
  pty.closeNear();
  Holder holder(pty.path());
  ASSERT_TRUE(holder.started());
  ASSERT_TRUE(holder.holds(pty.path()));
  const std::vector<std::string> names = DeviceLinkNames(pty.path(), DeviceNumber(pty.path()));
  EXPECT_TRUE(OtherProcessHolds(names));
  EXPECT_FALSE(OtherProcessHolds(names, 0ms));
}

// Another process holds a file on a file system that has stopped answering (a hung FUSE or
// network mount): the scan reads that descriptor's link, never the file, and answers at once.
TEST(HolderScan, AFileOnAStalledFileSystemDoesNotHoldTheScanUp) {
  std::future<bool> scan;  // ends before the file system goes: a scan stuck in it ends with it
  QTemporaryDir mountPoint;
  test::StalledFuse fuse(mountPoint.path().toStdString());
  if (!fuse.mounted()) GTEST_SKIP() << "cannot mount a FUSE file system here: " << fuse.error();
  Holder holder(fuse.file());
  ASSERT_TRUE(holder.started());
  ASSERT_TRUE(holder.holds(fuse.file()));
  PtyPair pty;  // after the holder started: it holds nothing of the terminal
  fuse.stall();
  const std::vector<std::string> names = DeviceLinkNames(pty.path(), DeviceNumber(pty.path()));
  scan = std::async(std::launch::async, [&] { return OtherProcessHolds(names); });
  ASSERT_EQ(scan.wait_for(test::kEventWait), std::future_status::ready)
      << "the scan waits for the stalled file system";
  EXPECT_FALSE(scan.get());
}

}  // namespace
}  // namespace nodeterm
