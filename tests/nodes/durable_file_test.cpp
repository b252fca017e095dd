// The durable replace of a file, apart from what the file holds (node_file_test saves node.dat
// through it): what a failure names, and the file's own name for its temporary.
#include "nodes/durable_file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "support/file_bytes.h"
#include "support/file_faults.h"
#include "support/program_run.h"

namespace nodeterm {

// How a failure shows in a test's message.
void PrintTo(const FileFailure& failure, std::ostream* out) {
  *out << failure.path << ": " << std::strerror(failure.error);
}

namespace {

namespace fs = std::filesystem;
using test::ReadFileBytes;
using test::ScratchDirectory;
using test::WriteFileBytes;

std::vector<std::string> Entries(const std::string& dir) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(dir))
    names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

TEST(ReplaceFile, NamesTheFileThatCouldNotBeMadeAndWhy) {
  ScratchDirectory dir;
  const std::string path = dir.path() + "/list.txt";
  const std::string backup = dir.path() + "/list.old";
  WriteFileBytes(path, "old");

  EXPECT_EQ(ReplaceFile(path, "new"), std::nullopt);
  EXPECT_EQ(ReadFileBytes(path), "new");
  EXPECT_EQ(Entries(dir.path()), std::vector<std::string>{"list.txt"});

  ASSERT_TRUE(fs::create_directory(backup));
  WriteFileBytes(backup + "/inside", "x");
  EXPECT_EQ(ReplaceFile(path, "newer", backup), (FileFailure{backup, EISDIR}));
  EXPECT_EQ(ReadFileBytes(path), "new");
  EXPECT_EQ(Entries(dir.path()), (std::vector<std::string>{"list.old", "list.txt"}));
  fs::remove_all(backup);

  EXPECT_EQ(ReplaceFile(path, "newer", backup), std::nullopt);
  EXPECT_EQ(ReadFileBytes(path), "newer");
  EXPECT_EQ(ReadFileBytes(backup), "new");

  const std::string nowhere = dir.path() + "/missing/list.txt";
  EXPECT_EQ(ReplaceFile(nowhere, "x"), (FileFailure{nowhere, ENOENT}));
}

// A file given by a bare name lies in the working folder, and so does its temporary.
TEST(ReplaceFile, ABareNameIsAFileOfTheWorkingFolder) {
  ScratchDirectory dir;
  const fs::path before = fs::current_path();
  fs::current_path(dir.path());
  const std::optional<FileFailure> failure = ReplaceFile("bare.txt", "bytes");
  fs::current_path(before);
  EXPECT_EQ(failure, std::nullopt);
  EXPECT_EQ(ReadFileBytes(dir.path() + "/bare.txt"), "bytes");
  EXPECT_EQ(Entries(dir.path()), std::vector<std::string>{"bare.txt"});
}

// A first run through sudo in a user's folder must not leave a file there that the user cannot
// replace: a new file of root's is the folder owner's. An old file keeps its own owner, and the
// backup is the old file under a second name.
TEST(ReplaceFile, ANewFileOfRootInAnotherUsersFolderIsThatUsers) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to give files to another user";
  constexpr uid_t kUser = test::kUnprivilegedId;
  constexpr gid_t kGroup = 100;
  struct Owner {
    uid_t user;
    gid_t group;
  };
  const struct {
    const char* name;
    Owner folder;
    std::optional<Owner> old;  // the file there before, if any
    Owner file;                // the file after the replace
  } cases[] = {
      {"new file in a user's folder", {kUser, kGroup}, std::nullopt, {kUser, kGroup}},
      {"new file in root's folder", {0, 0}, std::nullopt, {0, 0}},
      {"old file of the user's", {kUser, kGroup}, Owner{kUser, kUser}, {kUser, kUser}},
      {"old file of root's in a user's folder", {kUser, kGroup}, Owner{0, 0}, {0, 0}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ScratchDirectory dir;
    ASSERT_EQ(::chown(dir.path().c_str(), c.folder.user, c.folder.group), 0);
    const std::string path = dir.path() + "/node.dat";
    const std::string backup = path + ".bak";
    if (c.old) {
      WriteFileBytes(path, "old");
      ASSERT_EQ(::chown(path.c_str(), c.old->user, c.old->group), 0);
    }
    ASSERT_EQ(ReplaceFile(path, "new", backup), std::nullopt);
    EXPECT_EQ(ReadFileBytes(path), "new");
    for (const std::string& made : {path, backup}) {
      if (made == backup && !c.old) continue;
      struct stat info {};
      ASSERT_EQ(::stat(made.c_str(), &info), 0) << made;
      const Owner& expected = made == path ? c.file : *c.old;
      EXPECT_EQ(info.st_uid, expected.user) << made;
      EXPECT_EQ(info.st_gid, expected.group) << made;
    }
  }
}

}  // namespace
}  // namespace nodeterm
