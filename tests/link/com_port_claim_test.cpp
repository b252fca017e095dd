// A port is ours alone, or the open fails with Error 16: a terminal whose exclusive flag another
// holder set (root passes the flag), another process that has the device open without any lock,
// a UUCP lock file of a live process. Our own flag and lock file are given back at close and when
// the process dies of a fatal signal, and only ours.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QProcess>
#include <QTemporaryDir>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>

#include "link/com_port.h"
#include "link/holder_scan.h"
#include "link/port_holders.h"
#include "support/file_bytes.h"
#include "support/port_checks.h"
#include "support/pty_pair.h"
#include "support/sanitized_build.h"

namespace nodeterm {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test::ErrorOf;
using test::ExclusiveFlag;
using test::ProcessEventsUntil;
using test::PtyPair;
using test::ReadFileBytes;
using test::WriteFileBytes;

const std::string kBusy = "Unable to open com port (Error: 16)";

std::string LockText(pid_t pid) {
  char text[16];
  std::snprintf(text, sizeof text, "%10d\n", static_cast<int>(pid));
  return text;
}

// The old form: the process number as the machine's own 4-byte integer.
std::string BinaryLockText(pid_t pid) {
  const int number = static_cast<int>(pid);
  return std::string(reinterpret_cast<const char*>(&number), sizeof number);
}

// A process number that is not in use: a child that has ended and been waited for.
pid_t EndedProcess() {
  const pid_t child = fork();
  if (child == 0) _exit(0);
  waitpid(child, nullptr, 0);
  return child;
}

// Another process that keeps `path` open (as its standard input) until it is ended.
class OtherHolder {
 public:
  explicit OtherHolder(const std::string& path) {
    process_.setStandardInputFile(QString::fromStdString(path));
    process_.start("sleep", {"600"});
    started_ = process_.waitForStarted(30000);
  }
  ~OtherHolder() { end(); }
  bool started() const { return started_; }
  void end() {
    if (process_.state() == QProcess::NotRunning) return;
    process_.kill();
    process_.waitForFinished(30000);
  }

 private:
  QProcess process_;
  bool started_ = false;
};

// A port on a pseudo-terminal whose lock files go to a directory of the test's own.
class PortClaim : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(lockDir.isValid());
    port.setPort(pty.path());
    port.setLockDirectories({lockDirPath()});
  }
  std::string lockDirPath() const { return lockDir.path().toStdString(); }
  std::string lockFile() const { return lockDirPath() + "/" + LockFileName(pty.path()); }
  std::string connect() {
    return ErrorOf([&] { port.setConnected(true); });
  }

  PtyPair pty;
  QTemporaryDir lockDir;
  TComPort port;
};

// Another program set the terminal's exclusive flag without taking the lock. Root passes the
// flag; the open must still fail, and must leave the flag to its holder.
TEST_F(PortClaim, ExclusiveFlagOfAnotherHolderRefusesTheOpenAndStaysSet) {
  ASSERT_EQ(ioctl(pty.nearFd(), TIOCEXCL), 0);
  EXPECT_EQ(connect(), kBusy);
  EXPECT_FALSE(port.connected());
  EXPECT_EQ(ExclusiveFlag(pty.nearFd()), 1);
  EXPECT_FALSE(fs::exists(lockFile()));

  ASSERT_EQ(ioctl(pty.nearFd(), TIOCNXCL), 0);  // the holder lets go
  EXPECT_EQ(connect(), "no error");
  EXPECT_EQ(ExclusiveFlag(pty.nearFd()), 1);
  port.setConnected(false);
  EXPECT_EQ(ExclusiveFlag(pty.nearFd()), 0);  // ours, and cleared
}

// A process that holds the device open without any lock (cat, another terminal, ModemManager),
// under the device's own name or through a link to it.
TEST_F(PortClaim, AnotherProcessWithTheDeviceOpenRefusesTheOpen) {
  QTemporaryDir dir;
  const std::string link = dir.path().toStdString() + "/ttyGateway";
  ASSERT_EQ(::symlink(pty.path().c_str(), link.c_str()), 0);
  ASSERT_EQ(::fcntl(pty.nearFd(), F_SETFD, FD_CLOEXEC), 0);  // the holder opens it itself
  for (const std::string& held : {pty.path(), link}) {
    SCOPED_TRACE(held);
    OtherHolder holder(held);
    ASSERT_TRUE(holder.started());
    ASSERT_TRUE(ProcessEventsUntil(
        [&] {
          struct stat st {};
          return ::stat(pty.path().c_str(), &st) == 0 &&
                 OtherProcessHolds(DeviceLinkNames(pty.path(), st.st_rdev));
        },
        30s));
    EXPECT_EQ(connect(), kBusy);
    EXPECT_FALSE(port.connected());
    EXPECT_EQ(ExclusiveFlag(pty.nearFd()), 0);
    EXPECT_FALSE(fs::exists(lockFile()));
    holder.end();
    EXPECT_EQ(connect(), "no error");
    port.setConnected(false);
  }
}

// This process's own descriptors (the test's near end) and the far end of the terminal (the
// master side, which a gateway simulator or a serial bridge holds) are no other holders.
TEST(OtherProcessHolds, NeitherThisProcessNorTheMasterSide) {
  PtyPair pty;
  struct stat near {};
  ASSERT_EQ(::stat(pty.path().c_str(), &near), 0);
  const std::vector<std::string> names = DeviceLinkNames(pty.path(), near.st_rdev);
  EXPECT_FALSE(OtherProcessHolds(names));
  const pid_t child = fork();  // holds the master side (and a copy of the near end, closed below)
  if (child == 0) {
    ::close(pty.nearFd());
    ::pause();
    _exit(0);
  }
  ASSERT_GT(child, 0);
  pty.closeNear();
  // The child's copy of the near end may still be open for a moment after fork.
  const bool freed = ProcessEventsUntil([&] { return !OtherProcessHolds(names); }, 30s);
  ::kill(child, SIGKILL);
  waitpid(child, nullptr, 0);
  EXPECT_TRUE(freed);
}

// Lock files in the UUCP convention, in the two lock directories.
TEST_F(PortClaim, UucpLockFiles) {
  QTemporaryDir second;
  ASSERT_TRUE(second.isValid());
  const std::string secondFile = second.path().toStdString() + "/" + LockFileName(pty.path());
  port.setLockDirectories({lockDirPath(), second.path().toStdString()});
  struct Case {
    const char* what;
    std::string file;  // where a lock is there before the open; empty: none
    std::string text;  // its contents
    std::string outcome;
  };
  const Case cases[] = {
      {"no lock", "", "", "no error"},
      {"live process", lockFile(), LockText(getppid()), kBusy},
      {"live process, second directory", secondFile, LockText(getppid()), kBusy},
      // Left by an earlier process of our number: killed with SIGKILL, or of another namespace.
      {"this process's number", lockFile(), LockText(getpid()), "no error"},
      {"binary form", lockFile(), BinaryLockText(getppid()), kBusy},
      {"ended process", lockFile(), LockText(EndedProcess()), "no error"},
      {"ended process, second directory", secondFile, LockText(EndedProcess()), "no error"},
      {"no number in it", lockFile(), "garbage\n", "no error"},
      {"empty", lockFile(), "", "no error"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    if (!c.file.empty()) WriteFileBytes(c.file, c.text);
    EXPECT_EQ(connect(), c.outcome);
    if (c.outcome == "no error") {
      // Ours, in the first directory; a stale one anywhere is gone.
      EXPECT_EQ(ReadFileBytes(lockFile()), LockText(getpid()));
      EXPECT_FALSE(fs::exists(secondFile));
      port.setConnected(false);
      EXPECT_FALSE(fs::exists(lockFile()));
    } else {
      // Refused: the holder's lock and its terminal left as they were.
      EXPECT_FALSE(port.connected());
      EXPECT_EQ(ReadFileBytes(c.file), c.text);
      EXPECT_EQ(ExclusiveFlag(pty.nearFd()), 0);
      fs::remove(c.file);
    }
  }
}

// A lock directory that is missing or that this user may not write to is no error: the open goes
// on without a lock file.
TEST_F(PortClaim, NoWritableLockDirectoryIsNoError) {
  port.setLockDirectories({"/nonexistent/lock", "/proc"});
  EXPECT_EQ(connect(), "no error");
  port.setConnected(false);
  port.setLockDirectories({});
  EXPECT_EQ(connect(), "no error");
}

// The system's lock directories, as the tool uses them: our lock there while connected, gone
// after, where this user may write to them.
TEST(PortClaimSystemLocks, LockInTheSystemLockDirectoryWhileConnected) {
  PtyPair pty;
  TComPort port;
  port.setPort(pty.path());
  const std::string name = LockFileName(pty.path());
  std::string writable;
  for (const std::string& dir : DefaultLockDirectories())
    if (writable.empty() && ::access(dir.c_str(), W_OK) == 0) writable = dir;
  ASSERT_EQ(ErrorOf([&] { port.setConnected(true); }), "no error");
  if (!writable.empty()) {
    EXPECT_EQ(ReadFileBytes(writable + "/" + name), LockText(getpid()));
  }
  port.setConnected(false);
  for (const std::string& dir : DefaultLockDirectories())
    EXPECT_FALSE(fs::exists(dir + "/" + name));
}

// Our own number refuses a lock only when this process made that file and holds it still: a
// second port of ours with the same lock name (two devices of one base name) is refused, and the
// file of an earlier process of our number is stale.
TEST(UucpLock, OurOwnNumberRefusesOnlyALockThisProcessHolds) {
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  const std::vector<std::string> directories = {dir.path().toStdString()};
  const std::string name = "LCK..ttyNodetermTest";
  const std::string path = directories[0] + "/" + name;
  std::string held;
  ASSERT_EQ(TakeUucpLock(directories, name, held), LockOutcome::kTaken);
  EXPECT_EQ(held, path);
  std::string second;
  EXPECT_EQ(TakeUucpLock(directories, name, second), LockOutcome::kBusy);
  EXPECT_EQ(second, "");
  EXPECT_EQ(ReadFileBytes(path), LockText(getpid()));

  ReleaseUucpLock(held);
  EXPECT_FALSE(fs::exists(path));

  // The file a process of our number left when it was killed with SIGKILL.
  WriteFileBytes(path, LockText(getpid()));
  EXPECT_EQ(TakeUucpLock(directories, name, second), LockOutcome::kTaken);
  EXPECT_EQ(second, path);
  EXPECT_EQ(ReadFileBytes(path), LockText(getpid()));
  EXPECT_EQ(TakeUucpLock(directories, name, held), LockOutcome::kBusy);  // and now held again
  ReleaseUucpLock(second);
  EXPECT_FALSE(fs::exists(path));
}

TEST(LockFileName, BaseNameOfTheDeviceLinksFollowed) {
  PtyPair pty;
  QTemporaryDir dir;
  const std::string link = dir.path().toStdString() + "/COM1";
  ASSERT_EQ(::symlink(pty.path().c_str(), link.c_str()), 0);
  const std::string base = pty.path().substr(pty.path().find_last_of('/') + 1);
  EXPECT_EQ(LockFileName(pty.path()), "LCK.." + base);
  EXPECT_EQ(LockFileName(link), "LCK.." + base);
  EXPECT_EQ(LockFileName("/dev/ttyNothingHere"), "LCK..ttyNothingHere");
}

// --- fatal signals ---

constexpr const char* kCrashPort = "NODETERM_TEST_CRASH_PORT";
constexpr const char* kCrashSignal = "NODETERM_TEST_CRASH_SIGNAL";
constexpr const char* kCrashLocks = "NODETERM_TEST_CRASH_LOCKS";

using test::SanitizedBuild;

// The crashing program: connects, says so, then dies of the signal the way a real fault would.
[[noreturn]] void ConnectThenDie(const char* path, int signal, const char* locks) {
  TComPort port;
  port.setPort(path);
  port.setLockDirectories({locks});
  port.setConnected(true);
  std::printf("connected\n");
  std::fflush(stdout);
  if (signal == SIGSEGV) {
    // A real invalid access, in the first page that is never mapped (not address 0, which the
    // undefined-behaviour checks would stop before it happens).
    volatile std::uintptr_t address = 64;
    *reinterpret_cast<volatile int*>(address) = 1;
  } else if (signal == SIGABRT) {
    std::abort();
  }
  ::raise(signal);
  std::_Exit(3);  // not reached: the signal ends the process
}

// Each fatal signal kills a process that holds the port: the terminal's exclusive flag is clear
// afterwards (an ordinary user can open it again) and the lock file is gone; the signal still
// ends the process (and, in a sanitizer build, a fault still gets the sanitizer's report).
TEST(PortClaimFatalSignals, FlagAndLockFileAreGivenBack) {
  if (const char* path = std::getenv(kCrashPort))
    ConnectThenDie(path, std::atoi(std::getenv(kCrashSignal)), std::getenv(kCrashLocks));
  const int fatalSignals[] = {SIGSEGV, SIGBUS, SIGABRT, SIGFPE, SIGILL, SIGTRAP, SIGSYS};
  for (int signal : fatalSignals) {
    SCOPED_TRACE(strsignal(signal));
    PtyPair pty;
    pty.closeNear();  // the crashing program is the only one with the near end open
    QTemporaryDir locks;
    const std::string lockFile = locks.path().toStdString() + "/" + LockFileName(pty.path());
    QProcess run;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(kCrashPort, QString::fromStdString(pty.path()));
    env.insert(kCrashSignal, QString::number(signal));
    env.insert(kCrashLocks, locks.path());
    run.setProcessEnvironment(env);
    run.setProcessChannelMode(QProcess::MergedChannels);
    const std::string self = fs::read_symlink("/proc/self/exe").string();
    run.start(QString::fromStdString(self),
              {"--gtest_filter=PortClaimFatalSignals.FlagAndLockFileAreGivenBack"});
    ASSERT_TRUE(run.waitForFinished(120000));
    const std::string output = run.readAll().toStdString();
    ASSERT_NE(output.find("connected\n"), std::string::npos) << output;
    // Died, not ended normally: by the signal, or by the sanitizer's exit after its report.
    EXPECT_TRUE(run.exitStatus() == QProcess::CrashExit || run.exitCode() != 0) << output;
    EXPECT_EQ(output.find("[       OK ]"), std::string::npos) << output;
    if (SanitizedBuild() && signal == SIGSEGV) {
      EXPECT_NE(output.find("AddressSanitizer"), std::string::npos) << output;
    }

    const int fd = ::open(pty.path().c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(fd, 0) << std::strerror(errno);
    EXPECT_EQ(ExclusiveFlag(fd), 0);
    ::close(fd);
    EXPECT_FALSE(fs::exists(lockFile));
  }
}

}  // namespace
}  // namespace nodeterm
