// The scan for other processes that hold a device: the names it looks for, a holder seen under
// the kernel's name of the device whatever name this process opens it by, a file on a stalled
// file system that does not hold the scan up, and its time budget.
#include "link/holder_scan.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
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
