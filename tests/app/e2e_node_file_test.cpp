// The real program and the files it keeps for a user: a first run through sudo leaves node.dat
// to the user whose folder it is in; a relative XDG_DATA_HOME does not move it into the working
// folder.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <optional>
#include <string>

#include "support/file_faults.h"
#include "support/program_run.h"
#include "support/user_home.h"

namespace nodeterm {
namespace {

using test::kUnprivilegedId;
using test::ProgramStart;
using test::ReadFileBytes;
using test::RunningProgram;
using test::ScratchDirectory;
using test::UserHome;

// Starts the program, closes it with SIGTERM as a shutdown would, and gives whether it ended by
// itself with status 0; `errors` gets what it wrote to standard error.
bool RunAndClose(const ProgramStart& start, std::string& errors) {
  RunningProgram program(start);
  const bool shown = program.waitForLine("shown ").has_value();
  program.sendSignal(SIGTERM);
  const std::optional<int> status = program.waitForExit();
  errors = program.errors();
  return shown && status && WIFEXITED(*status) && WEXITSTATUS(*status) == 0;
}

TEST(ProgramNodeFileOwner, AFirstRunThroughSudoLeavesNodeDatToTheFoldersUser) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to run the program as root and as a user";
  ScratchDirectory dir;
  ASSERT_EQ(::chown(dir.path().c_str(), kUnprivilegedId, kUnprivilegedId), 0);
  const std::string binary = test::CopyProgram(NODETERM_BINARY, dir.path());
  const std::string nodeFile = dir.path() + "/node.dat";

  std::string errors;
  EXPECT_TRUE(RunAndClose(ProgramStart(binary), errors)) << errors;  // as root
  struct stat info {};
  ASSERT_EQ(::stat(nodeFile.c_str(), &info), 0);
  EXPECT_EQ(info.st_uid, kUnprivilegedId);
  EXPECT_EQ(info.st_gid, kUnprivilegedId);

  // The user's own run saves there as before.
  EXPECT_TRUE(RunAndClose(ProgramStart(binary, {}, kUnprivilegedId), errors)) << errors;
  EXPECT_EQ(errors.find("Cannot"), std::string::npos) << errors;
  EXPECT_EQ(ReadFileBytes(nodeFile), "");
  ASSERT_EQ(::stat(nodeFile.c_str(), &info), 0);
  EXPECT_EQ(info.st_uid, kUnprivilegedId);
}

// A relative XDG_DATA_HOME is ignored, as the base directory rules say: the tree goes to
// ~/.local/share/nodeterm, not below whatever folder the program was started in.
TEST(ProgramNodeFilePlace, ARelativeXdgDataHomeIsIgnored) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to start the program as another user";
  ScratchDirectory dir;  // root's, 0755: the user may run the program, not write beside it
  const std::string binary = test::CopyProgram(NODETERM_BINARY, dir.path());
  UserHome user;
  ASSERT_TRUE(user.chowned);
  ScratchDirectory workingFolder(0777);  // where a relative path would lead
  const ProgramStart start(binary, {"HOME=" + user.home.path(), "XDG_DATA_HOME=relative/data"},
                           kUnprivilegedId);
  const std::filesystem::path before = std::filesystem::current_path();
  std::filesystem::current_path(workingFolder.path());  // the program's, from the start
  std::string errors;
  const bool closed = RunAndClose(start, errors);
  std::filesystem::current_path(before);
  EXPECT_TRUE(closed) << errors;
  EXPECT_TRUE(test::FileExists(user.nodeFile())) << errors;
  EXPECT_FALSE(test::FileExists(workingFolder.path() + "/relative"));
}

}  // namespace
}  // namespace nodeterm
