// The durable replace of a file, apart from what the file holds (node_file_test saves node.dat
// through it): what a failure names, and the file's own name for its temporary.
#include "nodes/durable_file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "support/file_bytes.h"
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

}  // namespace
}  // namespace nodeterm
