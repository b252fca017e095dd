// The real program, started as its own process on the offscreen platform with the window probe
// preloaded: where node.dat lives (beside the executable when it may write there, else in the
// user's data directory; a folder name that is not UTF-8), and the end on SIGTERM, SIGINT and
// SIGHUP taken as a close of the window: the tree saved, the port let go, a failed save reported
// on standard error with a non-zero exit status.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

#include "support/file_faults.h"
#include "support/port_checks.h"
#include "support/program_run.h"
#include "support/pty_pair.h"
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
                         ::testing::Values(SIGTERM, SIGINT, SIGHUP),
                         [](const ::testing::TestParamInfo<int>& info) {
                           return std::string(sigabbrev_np(info.param));
                         });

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
