// The real program and the files it keeps for a user: a first run through sudo leaves node.dat
// to the user whose folder it is in.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <optional>
#include <string>

#include "support/file_faults.h"
#include "support/program_run.h"

namespace nodeterm {
namespace {

using test::kUnprivilegedId;
using test::ProgramStart;
using test::ReadFileBytes;
using test::RunningProgram;
using test::ScratchDirectory;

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

}  // namespace
}  // namespace nodeterm
