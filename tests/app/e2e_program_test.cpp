// The real program, started as its own process on the offscreen platform with the window probe
// preloaded: where node.dat lives (beside the executable when it may write there, else in the
// user's data directory; a folder name that is not UTF-8), and the end on a signal: SIGTERM,
// SIGINT, SIGHUP and SIGQUIT taken as a close of the window (the tree saved, the port let go, a
// failed save reported on standard error with a non-zero exit status), every other signal that
// ends a program giving the port back before it does, SIGPIPE ignored.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "link/port_holders.h"
#include "support/file_faults.h"
#include "support/port_checks.h"
#include "support/program_run.h"
#include "support/pty_pair.h"
#include "support/sanitized_build.h"
#include "support/user_home.h"

namespace nodeterm {
namespace {

using test::ExclusiveFlagOf;
using test::FileExists;
using test::kUnprivilegedId;
using test::ProgramStart;
using test::PtyPair;
using test::ReadFileBytes;
using test::RunningProgram;
using test::ScratchDirectory;
using test::UserHome;
using test::WriteFileBytes;

std::string Describe(const std::optional<int>& status) {
  if (!status) return "still running";
  if (WIFEXITED(*status)) return "exit " + std::to_string(WEXITSTATUS(*status));
  if (WIFSIGNALED(*status)) return "killed by signal " + std::to_string(WTERMSIG(*status));
  return "status " + std::to_string(*status);
}

// A clean end: the program exited by itself with status 0.
constexpr const char* kCleanExit = "exit 0";

constexpr const char* kLines = "3;1;0;0;6;Outside\n3;1;1;0;0;21.5\n4;0;2;0;0;x\n";
constexpr const char* kTree =
    "3 undefined\r\n\t1 {S_TEMP} (Outside)\r\n\t\t1 {V_TEMP} (21.5)\r\n"
    "4 undefined\r\n";

// A signal's short name, as the kill command knows it ("TERM", "RTMIN+1").
std::string SignalName(int number) {
  if (number >= SIGRTMIN && number <= SIGRTMAX) {
    if (number == SIGRTMAX) return "RTMAX";
    return number == SIGRTMIN ? "RTMIN" : "RTMINplus" + std::to_string(number - SIGRTMIN);
  }
  const char* name = sigabbrev_np(number);
  return name ? name : std::to_string(number);
}

std::string SignalParamName(const ::testing::TestParamInfo<int>& info) {
  return SignalName(info.param);
}

using test::SanitizedBuild;

// How a program ends that a signal kills: by the signal; in a sanitizer build the sanitizer takes
// the faults it reports and ends the program with its own status.
bool EndedBySignal(const std::optional<int>& status, int number) {
  if (status && WIFSIGNALED(*status) && WTERMSIG(*status) == number) return true;
  const bool reported = number == SIGSEGV || number == SIGBUS || number == SIGFPE;
  return SanitizedBuild() && reported && status && WIFEXITED(*status) && WEXITSTATUS(*status) != 0;
}

// Our UUCP lock file for `port` in the first system lock directory that this user may write to;
// empty when there is none.
std::string SystemLockFile(const std::string& port) {
  for (const std::string& dir : DefaultLockDirectories()) {
    if (::access(dir.c_str(), W_OK) == 0) return dir + "/" + LockFileName(port);
  }
  return {};
}

// The real program, copied into `directory` (a folder of its own when empty), connected to a
// pseudo-terminal that only it holds, with the tree of kLines received.
class ConnectedProgram {
 public:
  explicit ConnectedProgram(ProgramStart start, const std::string& directory = {})
      : dir_(directory.empty() ? ownDir_.path() : directory) {
    pty_.closeNear();
    if (start.user) {
      EXPECT_EQ(::chown(pty_.path().c_str(), *start.user, *start.user), 0);
    }
    start.binary = test::CopyProgram(NODETERM_BINARY, dir_);
    start.environment.push_back("NODETERM_PROBE_PORT=" + pty_.path());
    program_.emplace(start);
  }

  // Waits until the window shows the tree of kLines.
  void receiveTree() {
    ASSERT_TRUE(program_->waitForLine("shown rows=0 connected=1")) << program_->errors();
    EXPECT_EQ(ExclusiveFlagOf(pty_.path()), 1);  // the window holds the port for itself
    ASSERT_TRUE(pty_.writeFar(kLines));
    ASSERT_TRUE(program_->waitForLine("rows 2")) << program_->errors();
  }
  // A running program still takes what arrives: one more node.
  void receiveOneMoreNode() {
    ASSERT_TRUE(pty_.writeFar("5;0;2;0;0;x\n"));
    ASSERT_TRUE(program_->waitForLine("rows 3")) << program_->errors();
  }

  RunningProgram& program() { return *program_; }
  const std::string& port() const { return pty_.path(); }
  const std::string& directory() const { return dir_; }
  std::string nodeFile() const { return dir_ + "/node.dat"; }

 private:
  ScratchDirectory ownDir_;
  std::string dir_;
  PtyPair pty_;
  std::optional<RunningProgram> program_;
};

class ProgramEndsOnSignal : public ::testing::TestWithParam<int> {};

TEST_P(ProgramEndsOnSignal, AsAtACloseTheTreeIsSavedAndThePortLetGo) {
  ScratchDirectory dir;
  PtyPair pty;
  pty.closeNear();
  const ProgramStart start(test::CopyProgram(NODETERM_BINARY, dir.path()),
                           {"NODETERM_PROBE_PORT=" + pty.path()});
  RunningProgram program(start);
  ASSERT_TRUE(program.waitForLine("shown rows=0 connected=1")) << program.errors();
  EXPECT_EQ(ExclusiveFlagOf(pty.path()), 1);  // the window holds the port for itself
  ASSERT_TRUE(pty.writeFar(kLines));
  ASSERT_TRUE(program.waitForLine("rows 2")) << program.errors();

  program.sendSignal(GetParam());
  const std::optional<int> status = program.waitForExit();
  EXPECT_EQ(Describe(status), kCleanExit) << program.errors();
  EXPECT_EQ(ReadFileBytes(dir.path() + "/node.dat"), kTree);
  EXPECT_EQ(ExclusiveFlagOf(pty.path()), 0);
  EXPECT_EQ(program.errors().find("Cannot"), std::string::npos) << program.errors();
}

INSTANTIATE_TEST_SUITE_P(EndSignals, ProgramEndsOnSignal,
                         ::testing::Values(SIGTERM, SIGINT, SIGHUP, SIGQUIT), SignalParamName);

// Every other signal whose default action ends a program: the port is given back (the terminal's
// exclusive flag cleared, the lock file gone), and the signal ends the program as it would have,
// the tree unsaved.
class ProgramGivesThePortBackOnSignal : public ::testing::TestWithParam<int> {};

TEST_P(ProgramGivesThePortBackOnSignal, ThenTheSignalEndsIt) {
  ConnectedProgram connected(ProgramStart(NODETERM_BINARY));
  ASSERT_NO_FATAL_FAILURE(connected.receiveTree());
  const std::string lockFile = SystemLockFile(connected.port());
  if (!lockFile.empty()) {
    EXPECT_TRUE(FileExists(lockFile)) << lockFile;
  }

  connected.program().sendSignal(GetParam());
  const std::optional<int> status = connected.program().waitForExit();
  EXPECT_TRUE(EndedBySignal(status, GetParam())) << Describe(status) << "\n"
                                                 << connected.program().errors();
  EXPECT_EQ(ExclusiveFlagOf(connected.port()), 0);
  if (!lockFile.empty()) {
    EXPECT_FALSE(FileExists(lockFile)) << lockFile;
  }
  EXPECT_FALSE(FileExists(connected.nodeFile()));
}

INSTANTIATE_TEST_SUITE_P(OtherEndingSignals, ProgramGivesThePortBackOnSignal,
                         ::testing::Values(SIGALRM, SIGUSR1, SIGUSR2, SIGVTALRM, SIGPROF, SIGIO,
                                           SIGSTKFLT, SIGPWR, SIGSEGV, SIGBUS, SIGABRT, SIGFPE,
                                           SIGILL, SIGTRAP, SIGSYS, SIGXCPU, SIGXFSZ, SIGRTMIN,
                                           SIGRTMIN + 1, SIGRTMAX - 1, SIGRTMAX),
                         SignalParamName);

// SIGPIPE does not end the program: a write to a reader that has gone simply fails.
TEST(ProgramOnSignal, SigpipeIsIgnored) {
  ConnectedProgram connected(ProgramStart(NODETERM_BINARY));
  ASSERT_NO_FATAL_FAILURE(connected.receiveTree());
  connected.program().sendSignal(SIGPIPE);
  ASSERT_NO_FATAL_FAILURE(connected.receiveOneMoreNode());
  EXPECT_EQ(ExclusiveFlagOf(connected.port()), 1);
  connected.program().sendSignal(SIGTERM);
  EXPECT_EQ(Describe(connected.program().waitForExit()), kCleanExit)
      << connected.program().errors();
  EXPECT_EQ(ReadFileBytes(connected.nodeFile()), std::string(kTree) + "5 undefined\r\n");
}

// A request to stop that the program was started with ignored (nohup ignores SIGHUP; a shell
// without job control starts a background job with SIGINT and SIGQUIT ignored) stays ignored.
TEST(ProgramOnSignal, ARequestThatWasIgnoredAtTheStartStaysIgnored) {
  ProgramStart start(NODETERM_BINARY);
  start.ignoredSignals = {SIGHUP, SIGINT, SIGQUIT};
  ConnectedProgram connected(start);
  ASSERT_NO_FATAL_FAILURE(connected.receiveTree());
  for (const int number : start.ignoredSignals) connected.program().sendSignal(number);
  ASSERT_NO_FATAL_FAILURE(connected.receiveOneMoreNode());
  connected.program().sendSignal(SIGTERM);
  EXPECT_EQ(Describe(connected.program().waitForExit()), kCleanExit)
      << connected.program().errors();
  EXPECT_EQ(ExclusiveFlagOf(connected.port()), 0);
}

TEST(ProgramEndsOnSignal, AFailedSaveGoesToStandardErrorAndTheStatusIsNotZero) {
  ScratchDirectory dir;
  const std::string nodeFile = dir.path() + "/node.dat";
  ASSERT_EQ(::mkdir(nodeFile.c_str(), 0755), 0);  // no file can be made in its place
  RunningProgram program(ProgramStart(test::CopyProgram(NODETERM_BINARY, dir.path())));
  ASSERT_TRUE(program.waitForLine("shown rows=0")) << program.errors();

  program.sendSignal(SIGTERM);
  const std::optional<int> status = program.waitForExit();
  EXPECT_EQ(Describe(status), "exit 1");
  EXPECT_NE(program.errors().find("nodeterm: Cannot create file \"" + nodeFile + "\". "),
            std::string::npos)
      << program.errors();
  EXPECT_FALSE(program.waitForLine("box ", std::chrono::milliseconds(0)));  // no box at the end
}

// The error of that save goes to a standard error whose reader has gone: the write fails, and the
// program still ends with its status instead of being killed by SIGPIPE.
TEST(ProgramEndsOnSignal, AFailedSaveWithStandardErrorClosedStillEndsWithStatusOne) {
  ScratchDirectory dir;
  ASSERT_EQ(::mkdir((dir.path() + "/node.dat").c_str(), 0755), 0);
  ProgramStart start(test::CopyProgram(NODETERM_BINARY, dir.path()));
  start.errorsClosed = true;
  RunningProgram program(start);
  ASSERT_TRUE(program.waitForLine("shown rows=0"));
  program.sendSignal(SIGTERM);
  EXPECT_EQ(Describe(program.waitForExit()), "exit 1");
}

// --- a request to stop while the box of a failed save is open ---

int Occurrences(const std::string& text, const std::string& part) {
  int count = 0;
  for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
    ++count;
  return count;
}

// The user closed the window (the probe does, at the third node) and its save failed: while the
// box that says so waits for the user, a request to stop comes. The save is tried once more; its
// error goes to standard error and the program ends with status 1.
void StopWhileTheBoxOfAFailedSaveIsOpen(ConnectedProgram& connected,
                                        const std::function<void()>& spoil, int error) {
  ASSERT_NO_FATAL_FAILURE(connected.receiveTree());
  spoil();
  ASSERT_NO_FATAL_FAILURE(connected.receiveOneMoreNode());
  const std::string message =
      "Cannot create file \"" + connected.nodeFile() + "\". " + std::strerror(error) + ".";
  EXPECT_EQ(connected.program().waitForLine("box "), "box nodeterm\t" + message)
      << connected.program().errors();
  EXPECT_EQ(ExclusiveFlagOf(connected.port()), 0);  // the close let go of the port first

  connected.program().sendSignal(SIGTERM);
  EXPECT_EQ(Describe(connected.program().waitForExit()), "exit 1");
  EXPECT_EQ(Occurrences(connected.program().errors(), "nodeterm: " + message + "\n"), 1)
      << connected.program().errors();
  EXPECT_FALSE(FileExists(connected.nodeFile()));
}

ProgramStart ClosedAtTheThirdNodeBoxKept(std::optional<uid_t> user = {}) {
  return ProgramStart(NODETERM_BINARY,
                      {"NODETERM_PROBE_CLOSE_AT_ROWS=3", "NODETERM_PROBE_BOXES=keep"}, user);
}

// Writes to `path` until the file system is full.
void FillUp(const std::string& path) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  ASSERT_GE(fd, 0) << std::strerror(errno);
  const std::string chunk(64 * 1024, 'f');
  while (::write(fd, chunk.data(), chunk.size()) > 0) {
  }
  EXPECT_EQ(errno, ENOSPC);
  ::close(fd);
}

TEST(ProgramEndsOnSignal, WhileTheBoxOfASaveOnAFullFileSystemIsOpen) {
  ScratchDirectory dir;
  // Room for the program's copy and a little more, which the test then fills.
  test::TmpfsMount tmpfs(dir.path(), std::filesystem::file_size(NODETERM_BINARY) + 1024 * 1024);
  if (!tmpfs.mounted())
    GTEST_SKIP() << "cannot mount a tmpfs here: " << std::strerror(tmpfs.error());
  ConnectedProgram connected(ClosedAtTheThirdNodeBoxKept(), dir.path());
  StopWhileTheBoxOfAFailedSaveIsOpen(
      connected, [&] { FillUp(dir.path() + "/filler"); }, ENOSPC);
}

TEST(ProgramEndsOnSignal, WhileTheBoxOfASaveInAFolderThatCannotBeWrittenIsOpen) {
  // Root writes anywhere: as root the program runs as an ordinary user, in that user's folder.
  const std::optional<uid_t> user =
      ::geteuid() == 0 ? std::optional<uid_t>(kUnprivilegedId) : std::nullopt;
  ScratchDirectory dir;
  if (user) {
    ASSERT_EQ(::chown(dir.path().c_str(), *user, *user), 0);
  }
  ConnectedProgram connected(ClosedAtTheThirdNodeBoxKept(user), dir.path());
  StopWhileTheBoxOfAFailedSaveIsOpen(
      connected, [&] { ASSERT_EQ(::chmod(dir.path().c_str(), 0555), 0); }, EACCES);
}

TEST(ProgramEndsOnSignal, ASecondSignalWhileEndingChangesNothing) {
  ScratchDirectory dir;
  WriteFileBytes(dir.path() + "/node.dat", "8 undefined\n");
  RunningProgram program(ProgramStart(test::CopyProgram(NODETERM_BINARY, dir.path())));
  ASSERT_TRUE(program.waitForLine("shown rows=1")) << program.errors();
  program.sendSignal(SIGTERM);
  program.sendSignal(SIGINT);
  program.sendSignal(SIGHUP);
  EXPECT_EQ(Describe(program.waitForExit()), kCleanExit) << program.errors();
  EXPECT_EQ(ReadFileBytes(dir.path() + "/node.dat"), "8 undefined\r\n");
}

TEST(ProgramEndsOnSignal, AlsoWhileAnErrorBoxOfTheStartIsOpen) {
  ScratchDirectory dir;
  WriteFileBytes(dir.path() + "/node.dat", "1 a\r\n\t\t\tdeep\r\n");  // a level error at start
  RunningProgram program(
      ProgramStart(test::CopyProgram(NODETERM_BINARY, dir.path()), {"NODETERM_PROBE_BOXES=keep"}));
  ASSERT_TRUE(program.waitForLine("box ")) << program.errors();  // and nobody closes it
  program.sendSignal(SIGTERM);
  EXPECT_EQ(Describe(program.waitForExit()), kCleanExit) << program.errors();
  EXPECT_EQ(ReadFileBytes(dir.path() + "/node.dat").substr(0, 5), "1 a\r\n");
}

// --- where node.dat lives ---

TEST(ProgramNodeFile, AUserWhoCannotWriteBesideTheProgramKeepsTheTreeInTheDataDirectory) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to start the program as another user";
  ScratchDirectory dir;  // root's, 0755: the user may read and run, not write
  const std::string binary = test::CopyProgram(NODETERM_BINARY, dir.path());
  WriteFileBytes(dir.path() + "/node.dat", "9 beside\r\n");  // not the user's: never read
  UserHome user;
  EXPECT_TRUE(user.chowned);
  const ProgramStart start(binary, user.environment(), kUnprivilegedId);

  {
    RunningProgram first(start);
    ASSERT_TRUE(first.waitForLine("shown rows=0")) << first.errors();
    first.sendSignal(SIGTERM);
    EXPECT_EQ(Describe(first.waitForExit()), kCleanExit) << first.errors();
  }
  ASSERT_TRUE(FileExists(user.nodeFile()));
  EXPECT_EQ(ReadFileBytes(user.nodeFile()), "");
  struct stat info {};
  ASSERT_EQ(::stat(user.dataDirectory().c_str(), &info), 0);
  EXPECT_EQ(info.st_uid, kUnprivilegedId);
  EXPECT_EQ(info.st_mode & 0777, 0700u);
  EXPECT_EQ(ReadFileBytes(dir.path() + "/node.dat"), "9 beside\r\n");

  // The next run reads the tree from there and writes it back there.
  WriteFileBytes(user.nodeFile(), "5 undefined\n\t1 x\n6 undefined\n");
  RunningProgram second(start);
  ASSERT_TRUE(second.waitForLine("shown rows=2")) << second.errors();
  second.sendSignal(SIGTERM);
  EXPECT_EQ(Describe(second.waitForExit()), kCleanExit) << second.errors();
  EXPECT_EQ(ReadFileBytes(user.nodeFile()), "5 undefined\r\n\t1 x\r\n6 undefined\r\n");
  EXPECT_FALSE(second.waitForLine("box ", std::chrono::milliseconds(0)));
}

TEST(ProgramNodeFile, AFolderNameThatIsNotUtf8HoldsTheProgramsOwnFile) {
  ScratchDirectory base;
  const std::string dir = base.path() + "/nodes_\xff\xfe";
  ASSERT_EQ(::mkdir(dir.c_str(), 0755), 0);
  WriteFileBytes(dir + "/node.dat", "7 latin\r\n\t1 \xe9t\xe9\r\n");
  const bool rootFileBefore = FileExists("/node.dat");
  RunningProgram program(ProgramStart(test::CopyProgram(NODETERM_BINARY, dir)));
  ASSERT_TRUE(program.waitForLine("shown rows=1")) << program.errors();
  program.sendSignal(SIGTERM);
  EXPECT_EQ(Describe(program.waitForExit()), kCleanExit) << program.errors();
  EXPECT_EQ(ReadFileBytes(dir + "/node.dat"), "7 latin\r\n\t1 \xe9t\xe9\r\n");
  EXPECT_EQ(FileExists("/node.dat"), rootFileBefore);
}

TEST(ProgramNodeFile, TheErrorBoxOfAProgramInSuchAFolderHasItsCaption) {
  ScratchDirectory base;
  const std::string dir = base.path() + "/caption_\xff";
  ASSERT_EQ(::mkdir(dir.c_str(), 0755), 0);
  WriteFileBytes(dir + "/node.dat", "1 a\r\n\t\t\tdeep\r\n");
  RunningProgram program(ProgramStart(test::CopyProgram(NODETERM_BINARY, dir)));
  EXPECT_EQ(program.waitForLine("box "), "box nodeterm\tInvalid level (3) for item \"deep\"")
      << program.errors();
  ASSERT_TRUE(program.waitForLine("shown rows=1")) << program.errors();
  program.sendSignal(SIGTERM);
  EXPECT_EQ(Describe(program.waitForExit()), kCleanExit) << program.errors();
}

}  // namespace
}  // namespace nodeterm
