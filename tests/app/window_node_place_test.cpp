// Where node.dat lives: the executable's folder found by its bytes, beside it when this user may
// write there, else the user's data directory; never another folder when the executable cannot
// be found. The real program in such places is tested in e2e_program_test.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>

#include "app/node_file_place.h"
#include "support/file_faults.h"
#include "support/program_run.h"

namespace nodeterm {
namespace {

namespace fs = std::filesystem;
using test::ScratchDirectory;
using test::UnprivilegedFiles;

TEST(NodeFilePlace, TheExecutableIsFoundAsBytes) {
  const ExecutablePath executable = FindExecutable();
  EXPECT_EQ(executable.error, 0);
  EXPECT_EQ(executable.path, fs::read_symlink("/proc/self/exe").string());
}

TEST(NodeFilePlace, BesideTheExecutableWhenItsFolderIsWritable) {
  ScratchDirectory dir;
  const NodeFilePlace place = ChooseNodeFilePlace({dir.path() + "/nodeterm", 0}, "/data");
  EXPECT_EQ(place.directory, dir.path());
  EXPECT_TRUE(place.besideExecutable);
  EXPECT_EQ(place.error, "");
}

TEST(NodeFilePlace, InTheDataDirectoryWhenTheUserCannotWriteBesideIt) {
  ScratchDirectory dir;  // root's, 0755
  const UnprivilegedFiles user;
  if (!UnprivilegedFiles::PermissionsApply()) GTEST_SKIP() << "permissions do not apply";
  const NodeFilePlace place = ChooseNodeFilePlace({dir.path() + "/nodeterm", 0}, "/data/nodeterm");
  EXPECT_EQ(place.directory, "/data/nodeterm");
  EXPECT_FALSE(place.besideExecutable);
  EXPECT_EQ(place.error, "");
}

TEST(NodeFilePlace, NoFolderWhenTheExecutableOrTheDataDirectoryCannotBeFound) {
  const NodeFilePlace lost = ChooseNodeFilePlace({"", ENOENT}, "/data/nodeterm");
  EXPECT_EQ(lost.directory, "");
  EXPECT_EQ(lost.error,
            "Cannot find the program's folder for \"node.dat\". No such file or directory");

  ScratchDirectory dir;
  const UnprivilegedFiles user;
  if (!UnprivilegedFiles::PermissionsApply()) GTEST_SKIP() << "permissions do not apply";
  const NodeFilePlace noData = ChooseNodeFilePlace({dir.path() + "/nodeterm", 0}, "");
  EXPECT_EQ(noData.directory, "");
  EXPECT_EQ(noData.error, "Cannot find the user's data folder for \"node.dat\".");
}

TEST(NodeFilePlace, TheDataDirectoryIsNodetermsOwnWhateverTheExecutablesName) {
  EXPECT_TRUE(UserDataDirectory().ends_with("/nodeterm")) << UserDataDirectory();
}

// The XDG base directory rules: an absolute XDG_DATA_HOME names the data directory, a relative
// one is ignored as if it were not set; both are taken byte for byte.
TEST(NodeFilePlace, TheDataDirectoryFollowsTheBaseDirectoryRules) {
  const struct {
    const char* xdgDataHome;
    const char* home;
    std::string directory;
  } cases[] = {
      {"/data/xdg", "/home/user", "/data/xdg/nodeterm"},
      {"", "/home/user", "/home/user/.local/share/nodeterm"},
      {"relative/data", "/home/user", "/home/user/.local/share/nodeterm"},
      {"./data", "/home/user", "/home/user/.local/share/nodeterm"},
      {"~/data", "/home/user", "/home/user/.local/share/nodeterm"},
      {"/data_\xff", "/home/user", "/data_\xff/nodeterm"},
      {"", "/home/\xe9", "/home/\xe9/.local/share/nodeterm"},
      {"relative/data", "", ""},
      {"", "relative/home", ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(DataDirectoryFrom(c.xdgDataHome, c.home), c.directory)
        << c.xdgDataHome << " / " << c.home;
  }
}

TEST(NodeFilePlace, CreateDirectoriesMakesTheMissingOnesForTheUserAlone) {
  ScratchDirectory dir;
  const std::string data = dir.path() + "/home/.local/share/nodeterm";
  EXPECT_EQ(CreateDirectories(data), 0);
  struct stat info {};
  ASSERT_EQ(::stat(data.c_str(), &info), 0);
  EXPECT_TRUE(S_ISDIR(info.st_mode));
  EXPECT_EQ(info.st_mode & 0777, 0700u);
  EXPECT_EQ(CreateDirectories(data), 0);  // there already

  test::WriteFileBytes(dir.path() + "/file", "x");
  EXPECT_EQ(CreateDirectories(dir.path() + "/file"), ENOTDIR);
  EXPECT_EQ(CreateDirectories(dir.path() + "/file/below"), ENOTDIR);
}

// As root (sudo with the user's HOME), the data directory made in the user's home is the user's,
// or the user's own run could not save there.
TEST(NodeFilePlace, CreateDirectoriesOfRootInAUsersHomeAreTheUsers) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to give files to another user";
  ScratchDirectory home(0700);
  constexpr gid_t kGroup = 100;
  ASSERT_EQ(::chown(home.path().c_str(), test::kUnprivilegedId, kGroup), 0);
  EXPECT_EQ(CreateDirectories(home.path() + "/.local/share/nodeterm"), 0);
  for (const char* made : {"/.local", "/.local/share", "/.local/share/nodeterm"}) {
    struct stat info {};
    ASSERT_EQ(::stat((home.path() + made).c_str(), &info), 0) << made;
    EXPECT_EQ(info.st_uid, test::kUnprivilegedId) << made;
    EXPECT_EQ(info.st_gid, kGroup) << made;
    EXPECT_EQ(info.st_mode & 0777, 0700u) << made;
  }
  // Made in root's own folder, a directory stays root's.
  ScratchDirectory own;
  EXPECT_EQ(CreateDirectories(own.path() + "/data"), 0);
  struct stat info {};
  ASSERT_EQ(::stat((own.path() + "/data").c_str(), &info), 0);
  EXPECT_EQ(info.st_uid, 0u);
}

}  // namespace
}  // namespace nodeterm
