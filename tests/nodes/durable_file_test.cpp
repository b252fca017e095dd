// The durable replace of a file, apart from what the file holds (node_file_test saves node.dat
// through it): what a failure names, and the file's own name for its temporary.
#include "nodes/durable_file.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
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

constexpr const char* kAccessAcl = "system.posix_acl_access";
constexpr const char* kDefaultAcl = "system.posix_acl_default";

// An ACL in the kernel's form, as setfacl stores it: version 2, then one entry (tag, permissions,
// id) per line of `getfacl`, sorted by tag. This one is `setfacl -m u:USER:r` on a file of mode
// 0640: user::rw-, user:USER:r--, group::r--, mask::r--, other::---.
std::string AclWithReader(uid_t user) {
  struct Entry {
    std::uint16_t tag;
    std::uint16_t permissions;
    std::uint32_t id;
  };
  constexpr std::uint32_t kNoId = 0xFFFFFFFF;
  const std::uint32_t version = 2;
  const Entry entries[] = {
      {0x01, 6, kNoId},  // user::rw-
      {0x02, 4, user},   // user:USER:r--
      {0x04, 4, kNoId},  // group::r--
      {0x10, 4, kNoId},  // mask::r--
      {0x20, 0, kNoId},  // other::---
  };
  std::string acl(reinterpret_cast<const char*>(&version), sizeof version);
  for (const Entry& entry : entries)
    acl.append(reinterpret_cast<const char*>(&entry), sizeof entry);
  return acl;
}

// The extended attribute `name` of the file; empty when it has none.
std::string Attribute(const std::string& path, const char* name) {
  std::string value(4096, '\0');
  const ssize_t size = ::getxattr(path.c_str(), name, value.data(), value.size());
  value.resize(size > 0 ? static_cast<std::size_t>(size) : 0);
  return value;
}

// Sets the attribute; false when the file system keeps no ACLs (the test is then skipped).
bool SetAcl(const std::string& path, const char* name, const std::string& acl) {
  if (::setxattr(path.c_str(), name, acl.data(), acl.size(), 0) == 0) return true;
  EXPECT_TRUE(errno == ENOTSUP || errno == EOPNOTSUPP) << std::strerror(errno);
  return false;
}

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
      {"new file in root's folder", {0, kGroup}, std::nullopt, {0, 0}},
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

// setfacl -m u:USER:r node.dat, then a save: the entry stays, with the owner and the mode.
TEST(ReplaceFile, TheNewFileKeepsTheOldOnesAcl) {
  ScratchDirectory dir;
  const std::string path = dir.path() + "/node.dat";
  WriteFileBytes(path, "old");
  ASSERT_EQ(::chmod(path.c_str(), 0640), 0);
  if (!SetAcl(path, kAccessAcl, AclWithReader(test::kUnprivilegedId)))
    GTEST_SKIP() << "the file system of " << dir.path() << " keeps no ACLs";
  const std::string acl = Attribute(path, kAccessAcl);
  ASSERT_FALSE(acl.empty());

  ASSERT_EQ(ReplaceFile(path, "new", path + ".bak"), std::nullopt);
  EXPECT_EQ(ReadFileBytes(path), "new");
  EXPECT_EQ(Attribute(path, kAccessAcl), acl);
  EXPECT_EQ(Attribute(path + ".bak", kAccessAcl), acl);
  struct stat info {};
  ASSERT_EQ(::stat(path.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 07777, 0640u);

  // Where the folder's default ACL gives the new file one of its own, the old file's still wins.
  ASSERT_TRUE(SetAcl(dir.path(), kDefaultAcl, AclWithReader(4242)));
  ASSERT_EQ(ReplaceFile(path, "newer"), std::nullopt);
  EXPECT_EQ(Attribute(path, kAccessAcl), acl);
}

// A folder's default ACL goes to a file made there, but a file without an ACL is replaced by one
// without an ACL: the new file is the old one with new bytes.
TEST(ReplaceFile, AFileWithoutAclGetsNoneFromItsFolder) {
  ScratchDirectory dir;
  const std::string path = dir.path() + "/node.dat";
  WriteFileBytes(path, "old");
  ASSERT_EQ(::chmod(path.c_str(), 0640), 0);
  if (!SetAcl(dir.path(), kDefaultAcl, AclWithReader(test::kUnprivilegedId)))
    GTEST_SKIP() << "the file system of " << dir.path() << " keeps no ACLs";
  ASSERT_EQ(Attribute(path, kAccessAcl), "");

  ASSERT_EQ(ReplaceFile(path, "new"), std::nullopt);
  EXPECT_EQ(Attribute(path, kAccessAcl), "");
  struct stat info {};
  ASSERT_EQ(::stat(path.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 07777, 0640u);

  const std::string fresh = dir.path() + "/fresh.dat";  // no old file: the folder's rule applies
  ASSERT_EQ(ReplaceFile(fresh, "new"), std::nullopt);
  EXPECT_NE(Attribute(fresh, kAccessAcl), "");
}

// Where no second name may be given to the old file, the backup is a copy, with the ACL too (here
// the kernel's protected hard links refuse the user another owner's set-user-id file).
TEST(ReplaceFile, ABackupCopyKeepsTheAcl) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to give files to another user";
  if (ReadFileBytes("/proc/sys/fs/protected_hardlinks").substr(0, 1) != "1")
    GTEST_SKIP() << "hard links are not protected here";
  ScratchDirectory dir(0777);
  const std::string path = dir.path() + "/node.dat";
  const std::string backup = path + ".bak";
  WriteFileBytes(path, "old");
  ASSERT_EQ(::chmod(path.c_str(), 04666), 0);
  constexpr uid_t kReader = 4242;  // another user: the one who saves may write as "other"
  if (!SetAcl(path, kAccessAcl, AclWithReader(kReader)))
    GTEST_SKIP() << "the file system of " << dir.path() << " keeps no ACLs";
  ASSERT_EQ(::chmod(path.c_str(), 04666), 0);  // the ACL's mask follows the mode
  const std::string acl = Attribute(path, kAccessAcl);
  const int code = test::AsUnprivilegedChild(
      [&] { return ReplaceFile(path, "new", backup) == std::nullopt ? 0 : 1; });
  EXPECT_EQ(code, 0);
  EXPECT_EQ(ReadFileBytes(backup), "old");
  EXPECT_EQ(Attribute(backup, kAccessAcl), acl);
  struct stat info {};
  ASSERT_EQ(::stat(backup.c_str(), &info), 0);
  EXPECT_EQ(info.st_uid, test::kUnprivilegedId);  // a copy, not the old file itself
}

// A file system without extended attributes (ramfs) has no ACL to keep, and the save goes on.
TEST(ReplaceFile, AFileSystemWithoutAclsSavesAllTheSame) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to mount a file system";
  ScratchDirectory dir;
  if (::mount("ramfs", dir.path().c_str(), "ramfs", MS_NOSUID | MS_NODEV, nullptr) != 0)
    GTEST_SKIP() << "cannot mount a ramfs here: " << std::strerror(errno);
  const struct Unmount {
    std::string dir;
    ~Unmount() { ::umount2(dir.c_str(), MNT_DETACH); }
  } unmount{dir.path()};
  const std::string path = dir.path() + "/node.dat";
  WriteFileBytes(path, "old");
  ASSERT_EQ(::chmod(path.c_str(), 0640), 0);
  ASSERT_FALSE(SetAcl(path, kAccessAcl, AclWithReader(test::kUnprivilegedId)));
  EXPECT_EQ(ReplaceFile(path, "new", path + ".bak"), std::nullopt);
  EXPECT_EQ(ReplaceFile(dir.path() + "/fresh.dat", "new"), std::nullopt);
  EXPECT_EQ(ReadFileBytes(path), "new");
  struct stat info {};
  EXPECT_EQ(::stat(path.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 07777, 0640u);
}

// Set in the run of this test that strace traces: that run only makes the save, in this folder.
constexpr const char* kTracedSaveFolder = "NODETERM_TRACED_SAVE_FOLDER";
constexpr const char* kTracedSaveCopies = "NODETERM_TRACED_SAVE_COPIES";  // "1": as the user

// Runs a program found on the PATH, its output to /dev/null, with `environment` ("NAME=value")
// added; gives its exit code, 127 when it could not be started, -1 when it did not end normally.
int RunProgram(const std::vector<std::string>& argv,
               const std::vector<std::string>& environment = {}) {
  return test::InChild([&] {
    for (const std::string& entry : environment) ::putenv(const_cast<char*>(entry.c_str()));
    const int null = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
    ::dup2(null, STDOUT_FILENO);
    ::dup2(null, STDERR_FILENO);
    std::vector<char*> args;
    for (const std::string& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
    args.push_back(nullptr);
    ::execvp(args[0], args.data());
    return 127;
  });
}

// What makes the replace durable is the order of its system calls, which only a trace shows: the
// temporary (and a backup copy) reach the disk before the rename puts the temporary in place,
// and the folder, which holds the rename, after it. This test program runs again under strace to
// make the save.
TEST(ReplaceFile, SyncsTheNewFileBeforeTheRenameAndTheFolderAfter) {
  if (const char* folder = std::getenv(kTracedSaveFolder)) {
    const std::string path = std::string(folder) + "/node.dat";
    const auto save = [&] { return ReplaceFile(path, "new", path + ".bak") ? 1 : 0; };
    const char* copies = std::getenv(kTracedSaveCopies);
    EXPECT_EQ(copies && copies == std::string_view("1") ? test::AsUnprivilegedChild(save) : save(),
              0);
    return;
  }
  if (RunProgram({"strace", "-o", "/dev/null", "true"}) != 0)
    GTEST_SKIP() << "strace is not installed, or may not trace here";
  ScratchDirectory dir(0777);
  ScratchDirectory traceDir;
  const std::string path = dir.path() + "/node.dat";
  WriteFileBytes(path, "old");
  // As root where hard links are protected, the user's backup of root's set-user-id file is a
  // copy: its sync is seen too. Elsewhere the backup is a second name, made by no synced call.
  const bool copies =
      ::geteuid() == 0 && ReadFileBytes("/proc/sys/fs/protected_hardlinks").substr(0, 1) == "1";
  if (copies) {
    ASSERT_EQ(::chmod(path.c_str(), 04666), 0);
  }
  const std::string self = fs::read_symlink("/proc/self/exe").string();
  const ::testing::TestInfo& test = *::testing::UnitTest::GetInstance()->current_test_info();
  const std::string trace = traceDir.path() + "/trace";
  const int code = RunProgram(
      {"strace", "-f", "-qq", "-y", "-e", "trace=fsync,fdatasync,rename,renameat,renameat2", "-o",
       trace, self, std::string("--gtest_filter=") + test.test_suite_name() + "." + test.name()},
      {std::string(kTracedSaveFolder) + "=" + dir.path(),
       std::string(kTracedSaveCopies) + "=" + (copies ? "1" : "0"),
       "ASAN_OPTIONS=detect_leaks=0"});  // LeakSanitizer cannot run under a tracer
  ASSERT_EQ(code, 0) << "the traced save failed";
  EXPECT_EQ(ReadFileBytes(path), "new");
  EXPECT_EQ(ReadFileBytes(path + ".bak"), "old");

  // The calls on the folder and its files, by name, the temporary's process id as PID. A line
  // of the trace: `PID call(fd</path>) = 0` or `PID rename("/from", "/to") = 0` (renameat:
  // `AT_FDCWD</cwd>, "/from", AT_FDCWD</cwd>, "/to"`).
  const auto name = [&](std::string file) {
    if (file == dir.path()) return std::string(".");
    if (!file.starts_with(dir.path() + "/")) return std::string();
    file.erase(0, dir.path().size() + 1);
    const std::size_t digits = file.find_first_of("0123456789");
    if (file.ends_with(".tmp") && digits != std::string::npos)
      file.replace(digits, file.size() - 4 - digits, "PID");
    return file;
  };
  // The text between the `n`th `open` from `from` and the `close` after it; empty when none.
  const auto enclosed = [](const std::string& line, std::size_t from, char open, char close,
                           int n) {
    std::size_t begin = std::string::npos;
    std::size_t end = from;
    for (int i = 0; i < n; ++i) {
      begin = line.find(open, i == 0 ? from : end + 1);
      if (begin == std::string::npos) return std::string();
      end = line.find(close, begin + 1);
      if (end == std::string::npos) return std::string();
    }
    return line.substr(begin + 1, end - begin - 1);
  };
  std::vector<std::string> calls;
  std::istringstream lines(ReadFileBytes(trace));
  for (std::string line; std::getline(lines, line);) {
    const std::size_t paren = line.find('(');
    if (paren == std::string::npos) continue;
    const std::size_t space = line.rfind(' ', paren);  // after the process id
    const std::size_t begin = space == std::string::npos ? 0 : space + 1;
    const std::string call = line.substr(begin, paren - begin);
    if (call == "fsync" || call == "fdatasync") {
      const std::string file = name(enclosed(line, paren, '<', '>', 1));
      if (!file.empty()) calls.push_back("fsync " + file);
    } else if (call.starts_with("rename")) {
      const std::string to = name(enclosed(line, paren, '"', '"', 2));
      if (!to.empty())
        calls.push_back("rename " + name(enclosed(line, paren, '"', '"', 1)) + " " + to);
    }
  }
  std::vector<std::string> expected = {"fsync node.dat.PID.tmp"};
  if (copies) expected.push_back("fsync node.dat.bak");
  expected.insert(expected.end(), {"rename node.dat.PID.tmp node.dat", "fsync ."});
  EXPECT_EQ(calls, expected) << ReadFileBytes(trace);
}

}  // namespace
}  // namespace nodeterm
