#include "nodes/node_file.h"

#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "support/file_bytes.h"
#include "support/file_faults.h"
#include "support/process_memory.h"

namespace nodeterm {
namespace {

namespace fs = std::filesystem;

using test::AsUnprivilegedChild;
using test::FileSizeLimit;
using test::InChild;
using test::ReadFileBytes;
using test::UnprivilegedFiles;
using test::WriteFileBytes;

// Gives the items in the order of NextItem, each with level() TABs before its text, which is the
// form Build takes. The two can thus be compared directly: an item "x" at level 2 gives "\t\tx".
std::vector<std::string> Flatten(const NodeTree& tree) {
  std::vector<std::string> out;
  for (const NodeItem* item = FirstItem(tree); item; item = NextItem(tree, *item)) {
    out.push_back(std::string(static_cast<std::size_t>(item->level()), '\t').append(item->text()));
  }
  return out;
}

// Builds a tree from TAB-indented lines, each at most one level below the one before.
void Build(NodeTree& tree, const std::vector<std::string>& lines) {
  // The element at index n is the latest item of level n. After "a", "\tb", "\t\tc" it holds a, b
  // and c; a line "\td" cuts it to a alone, so d becomes a child of a.
  std::vector<NodeItem*> path;
  for (const auto& line : lines) {
    // A line that is empty or holds only TABs has no other character, and the search gives npos.
    // The minimum turns that into the line's length, so "\t" is an item with empty text at level
    // 1.
    const std::size_t level = std::min(line.find_first_not_of('\t'), line.size());
    const std::string text = line.substr(level);
    // Going two levels deeper at once would make resize add a null pointer, which back() would
    // then hand on as the parent. Hence the rule that a line goes at most one level deeper.
    path.resize(level);
    path.push_back(level == 0 ? &tree.appendTopLevel(text) : &tree.appendChild(*path.back(), text));
  }
}

// For ENOENT, for example: Cannot open file "/tmp/x/node.dat". No such file or directory.
std::string Message(const char* what, const std::string& path, int error) {
  return std::string(what) + " file \"" + path + "\". " + std::strerror(error);
}

// The id of a process that has ended.
pid_t EndedProcessId() {
  // Once waitpid has reaped the child, its id names no process, not even a zombie, until the
  // kernel gives the number out again. _exit keeps the child from running the exit handlers and
  // flushing the buffers it inherited from the test program.
  const pid_t child = ::fork();
  if (child == 0) ::_exit(0);
  ::waitpid(child, nullptr, 0);
  return child;
}

// A child process that runs until it is killed and that a SIGHUP would end: to a save, any live
// process whose id a temporary carries.
class LiveProcess {
 public:
  LiveProcess() {
    int ready[2];
    if (::pipe(ready) != 0) return;
    pid_ = ::fork();
    if (pid_ == 0) {
      ::signal(SIGHUP, SIG_DFL);  // the test may run with it ignored, as under nohup
      sigset_t none;
      ::sigemptyset(&none);
      ::sigprocmask(SIG_SETMASK, &none, nullptr);
      (void)!::write(ready[1], "r", 1);
      for (;;) ::pause();
    }
    ::close(ready[1]);
    char byte = 0;
    (void)!::read(ready[0], &byte, 1);
    ::close(ready[0]);
  }
  ~LiveProcess() { ended(); }
  LiveProcess(const LiveProcess&) = delete;
  LiveProcess& operator=(const LiveProcess&) = delete;

  pid_t pid() const { return pid_; }
  // Ends the process with SIGKILL; gives the signal that ended it: a fatal signal sent to it
  // before decides its end at once, so a SIGHUP sent earlier shows here as SIGHUP.
  int ended() {
    if (pid_ <= 0) return 0;
    ::kill(pid_, SIGKILL);
    int status = 0;
    ::waitpid(std::exchange(pid_, -1), &status, 0);
    return WIFSIGNALED(status) ? WTERMSIG(status) : 0;
  }

 private:
  pid_t pid_ = -1;
};

// Gives each test an empty directory of its own. `path` names the node.dat in it, which does not
// exist until the test writes or saves it.
class NodeFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    identity_ = std::make_unique<UnprivilegedFiles>();
    // mkdtemp writes the unique name over the X characters, so this has to be a writable array and
    // not a pointer to a literal.
    char pattern[] = "/tmp/nodeterm-node-file-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    dir = pattern;
    path = NodeFilePath(dir);
  }

  void TearDown() override {
    // A test may end while the directory is still read-only, and remove_all could then not delete
    // the entries in it.
    fs::permissions(dir, fs::perms::owner_all);
    fs::remove_all(dir);
    identity_.reset();
  }

  void Write(const std::string& bytes) const { WriteFileBytes(path, bytes); }

  std::string Read() const { return ReadFileBytes(path); }

  std::vector<std::string> DirectoryEntries() const {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(dir))
      names.push_back(entry.path().filename().string());
    return names;
  }

  // The message of the NodeFileError that `action` throws, or "" when it throws none.
  template <class Action>
  static std::string ErrorOf(Action action) {
    // Only a NodeFileError becomes a text. An exception of another type passes through and fails
    // the test.
    try {
      action();
    } catch (const NodeFileError& error) {
      return error.what();
    }
    return "";
  }

  std::string dir;
  std::string path;

 private:
  std::unique_ptr<UnprivilegedFiles> identity_;
};

// Texts a round trip could damage: runs of blanks, a trailing blank, an empty text that has
// children, a parent and child with the same text, and a jump from level 3 back to the top. No
// text starts with a blank, because the reader would count it as indentation and put the item a
// level deeper.
const std::vector<std::string> kSampleTree = {
    "3 (Weather)",
    "\t11 {I_SKETCH_NAME} (Weather)",
    "\t1 {S_TEMP} (Outside)",
    "\t\t1 {V_TEMP} (21.5)",
    "\t2 {V_TEMP} (19.0)",
    "\t\t2 {V_TEMP} (19.0)",
    "5 undefined",
    "7 (two  blanks  and trailing ) ",
    "\t",
    "\t\t0 {x} ( )",
    "\t\t\tdeep",
    "8 up three levels",
};

TEST(NodeFilePathTest, IsTheDirectoryAndNodeDat) {
  // The slash is added only where the directory has none at its end, so the second case must not
  // give "//node.dat".
  EXPECT_EQ(NodeFilePath("/opt/nodeterm"), "/opt/nodeterm/node.dat");
  EXPECT_EQ(NodeFilePath("/opt/nodeterm/"), "/opt/nodeterm/node.dat");
}

TEST_F(NodeFileTest, SavesOneTabPerLevelAndCrLf) {
  NodeTree tree;
  Build(tree, {"3 (Weather)", "\t1 {S_TEMP} (Outside)", "\t\t1 {V_TEMP} (21.5)", "\t2 x", "5 y"});
  SaveNodeFile(tree, path);
  EXPECT_EQ(Read(),
            "3 (Weather)\r\n\t1 {S_TEMP} (Outside)\r\n\t\t1 {V_TEMP} (21.5)\r\n\t2 x\r\n5 y\r\n");
  // No temporary may remain beside the file after a save that succeeds.
  EXPECT_EQ(DirectoryEntries(), std::vector<std::string>{"node.dat"});
}

TEST_F(NodeFileTest, EmptyTreeGivesAnEmptyFileThatLoadsEmpty) {
  Write("old contents\r\n");
  NodeTree tree;
  SaveNodeFile(tree, path);
  ASSERT_TRUE(fs::exists(path));
  EXPECT_EQ(fs::file_size(path), 0u);
  // With an item in memory first, the count of 0 shows that loading an empty file clears the tree,
  // not merely that it adds nothing.
  Build(tree, {"1 a"});
  LoadNodeFile(tree, path);
  EXPECT_EQ(tree.count(), 0u);
}

TEST_F(NodeFileTest, RoundTripKeepsTextsOrderAndNesting) {
  NodeTree tree;
  Build(tree, kSampleTree);
  SaveNodeFile(tree, path);
  NodeTree loaded;
  LoadNodeFile(loaded, path);
  EXPECT_EQ(Flatten(loaded), kSampleTree);
  // Loaded items are ordinary items, found by their keys.
  EXPECT_EQ(FindNodeItem("5", loaded), loaded.topLevel()[1].get());
}

TEST_F(NodeFileTest, SaveReplacesTheOldFileAndKeepsItsPermissions) {
  // The old file is far longer than the new one, so old bytes left behind by writing over it in
  // place would show in Read.
  Write(std::string(10000, 'o') + "\r\n");
  ASSERT_EQ(::chmod(path.c_str(), 0640), 0);
  NodeTree tree;
  Build(tree, {"1 a"});
  SaveNodeFile(tree, path);
  EXPECT_EQ(Read(), "1 a\r\n");
  EXPECT_EQ(fs::status(path).permissions(),
            fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
  EXPECT_EQ(DirectoryEntries(), std::vector<std::string>{"node.dat"});
}

TEST_F(NodeFileTest, WriterLeavesOutLineBreaksInsideTexts) {
  NodeTree tree;
  // A payload "a;b" that arrived with its CR, and texts a hand edit or a port could hold.
  Build(tree,
        {"1 undefined", "\t1 {V_TEXT} (a;b\r)", "\t\t1 {V_TEXT} (x\ny\r\nz)", "\t2 {V_TEXT} (c)"});
  // The length is needed because the literal holds a byte 0, at which the string would otherwise
  // end. The writer leaves this byte out too: the reader would take it as the end of the whole
  // tree and lose the items after it.
  NodeItem& odd = tree.appendChild(*tree.topLevel()[0], std::string("3 (n\0l)", 7));
  SaveNodeFile(tree, path);
  EXPECT_EQ(Read(),
            "1 undefined\r\n\t1 {V_TEXT} (a;b)\r\n\t\t1 {V_TEXT} (xyz)\r\n\t2 {V_TEXT} (c)\r\n"
            "\t3 (nl)\r\n");
  EXPECT_EQ(tree.topLevel()[0]->children()[0]->text(), "1 {V_TEXT} (a;b\r)");  // memory unchanged
  EXPECT_EQ(odd.text().size(), 7u);
  NodeTree loaded;
  LoadNodeFile(loaded, path);
  EXPECT_EQ(Flatten(loaded),
            (std::vector<std::string>{"1 undefined", "\t1 {V_TEXT} (a;b)", "\t\t1 {V_TEXT} (xyz)",
                                      "\t2 {V_TEXT} (c)", "\t3 (nl)"}));
}

// `tree` is the flattened result. When `error` is set, it holds the items of the lines before the
// bad one, which stay loaded.
struct ReadCase {
  const char* name;
  std::string bytes;
  std::vector<std::string> tree;
  std::string error;  // "" when the load succeeds
};

class NodeFileReadTest : public NodeFileTest, public ::testing::WithParamInterface<ReadCase> {};

TEST_P(NodeFileReadTest, Loads) {
  const ReadCase& c = GetParam();
  Write(c.bytes);
  NodeTree tree;
  // The tree is compared after a failure as well, since a load that stops at a bad level keeps
  // what it has read so far.
  EXPECT_EQ(ErrorOf([&] { LoadNodeFile(tree, path); }), c.error);
  EXPECT_EQ(Flatten(tree), c.tree);
}

using Lines = std::vector<std::string>;

// CR LF counts as one line end, and so does a CR or LF alone. The level is the number of leading
// blanks, spaces and TABs alike, and may exceed the level of the item before by one at most. The
// first line goes to the top whatever its indentation, and the next is measured from there: after
// "\t\ta", a line "\tb" is a child of a, while "\t\tb" is refused as level 2. Cases with a byte 0
// give their length, because a plain literal would end at it.
const ReadCase kReadCases[] = {
    {"CrLf", "a\r\n\tb\r\n", Lines{"a", "\tb"}, ""},
    {"LfOnly", "a\n\tb\n\t\tc\n", Lines{"a", "\tb", "\t\tc"}, ""},
    {"CrOnly", "a\r\tb\r\t\tc\r", Lines{"a", "\tb", "\t\tc"}, ""},
    {"MixedLineEnds", "a\r\tb\n\tc\r\nd", Lines{"a", "\tb", "\tc", "d"}, ""},
    {"LfCrIsTwoLineEnds", "a\n\rb", Lines{"a", "", "b"}, ""},
    {"CrCrLfIsTwoLineEnds", "a\r\r\nb", Lines{"a", "", "b"}, ""},
    {"LastLineWithoutLineEnd", "a\r\n\tb", Lines{"a", "\tb"}, ""},
    {"FinalLineEndAddsNoLine", "a\r\n", Lines{"a"}, ""},
    {"OnlyALineEnd", "\r\n", Lines{""}, ""},
    {"EmptyFile", "", Lines{}, ""},
    {"ZeroByteEndsTheText", std::string("a\r\n\tb\0\r\n\t\tc\r\n", 13), Lines{"a", "\tb"}, ""},
    {"ZeroByteFirst", std::string("\0a\r\n", 4), Lines{}, ""},
    {"BlanksCountLevels", "a\r\n b\r\n  c\r\n \td\r\n", Lines{"a", "\tb", "\t\tc", "\t\td"}, ""},
    {"TrailingBlanksStay", "a  \r\n\tb \t\r\n", Lines{"a  ", "\tb \t"}, ""},
    {"InnerBlanksStay", "1 {S_TEMP} (a b)\r\n", Lines{"1 {S_TEMP} (a b)"}, ""},
    {"BlankLinesGiveEmptyItems", "a\r\n\r\n\r\nb\r\n", Lines{"a", "", "", "b"}, ""},
    {"WhitespaceLineGivesEmptyItem", "a\r\n\t\r\n", Lines{"a", "\t"}, ""},
    {"NoIndentationGivesTopLevelItems", "3 x\r\n1 y\r\n2 z\r\n", Lines{"3 x", "1 y", "2 z"}, ""},
    {"IndentedFirstLineIsTopLevel", "\t\ta\r\n\tb\r\nc\r\n", Lines{"a", "\tb", "c"}, ""},
    {"IndentedFirstLineThenLevelTwo", "\t\ta\r\n\t\tb\r\n", Lines{"a"},
     "Invalid level (2) for item \"b\""},
    {"UpSeveralLevels", "a\n\tb\n\t\tc\n\t\t\td\n\te\nf\n\tg\n",
     Lines{"a", "\tb", "\t\tc", "\t\t\td", "\te", "f", "\tg"}, ""},
    {"TopThenLevelTwo", "a\r\n\t\tb\r\nc\r\n", Lines{"a"}, "Invalid level (2) for item \"b\""},
    {"DeeperByThree", "a\n\tb\n\t\t\t\tc  x\n\tz\n", Lines{"a", "\tb"},
     "Invalid level (4) for item \"c  x\""},
    {"WhitespaceLineTooDeep", "a\r\n   \r\n", Lines{"a"}, "Invalid level (3) for item \"\""},
    {"LeadingBlankInTextGoesDeeper", "a\r\n\t b\r\n", Lines{"a"},
     "Invalid level (2) for item \"b\""},
    // A CR kept inside a text by an older writer cuts the line: the rest is an item of its own.
    {"OldFileWithCrInsideAText", "1 x\r\n\t1 {V} (a;b\r)\r\n\t2 y\r\n",
     Lines{"1 x", "\t1 {V} (a;b", ")", "\t2 y"}, ""},
    {"Bytes8Bit", "1 \xe9\xff\x01\r\n", Lines{"1 \xe9\xff\x01"}, ""},
};

// gtest builds the test names from these, so each must be unique and made of letters, digits or
// underscores only.
INSTANTIATE_TEST_SUITE_P(Files, NodeFileReadTest, ::testing::ValuesIn(kReadCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(NodeFileTest, LoadReplacesTheTree) {
  Write("9 new\r\n");
  NodeTree tree;
  Build(tree, {"1 a", "\t2 b"});
  LoadNodeFile(tree, path);
  EXPECT_EQ(Flatten(tree), Lines{"9 new"});
  // The lookup by key has to forget the old items together with the list, not only gain the new
  // one.
  EXPECT_EQ(FindNodeItem("1", tree), nullptr);
}

// Records the bracket and the count of appended items.
class BatchObserver : public NodeTreeObserver {
 public:
  // Appends are counted and not logged one by one, so that endBatch can state the number in its
  // own entry. Two appended items give "end appends 2".
  void beforeAppend(const NodeItem*, int) override { ++appends; }
  void afterAppend(NodeItem&) override {}
  void textChanged(NodeItem&) override { log.push_back("text"); }
  void beforeClear() override { log.push_back("before clear"); }
  void afterClear() override { log.push_back("after clear"); }
  void beginBatch() override { log.push_back("begin"); }
  void endBatch() override { log.push_back("end appends " + std::to_string(appends)); }
  std::vector<std::string> log;
  int appends = 0;
};

// The second file breaks at its third line, which is at level 3 below b at level 1. By then a and
// b are appended, so both cases give the same log. The end of the batch must come on the failing
// path too, or an observer would wait for it for ever.
TEST_F(NodeFileTest, LoadIsOneBatchAlsoWhenItFails) {
  const struct {
    std::string bytes;
    std::vector<std::string> log;
  } cases[] = {
      {"a\r\n\tb\r\n", {"begin", "before clear", "after clear", "end appends 2"}},
      {"a\r\n\tb\r\n\t\t\tc\r\n", {"begin", "before clear", "after clear", "end appends 2"}},
  };
  for (const auto& c : cases) {
    Write(c.bytes);
    NodeTree tree;
    BatchObserver observer;
    tree.setObserver(&observer);
    // The message is dropped on purpose: the first case throws nothing, the second throws, and
    // only the log matters here.
    ErrorOf([&] { LoadNodeFile(tree, path); });
    EXPECT_EQ(observer.log, c.log) << c.bytes;
  }
}

TEST_F(NodeFileTest, CannotOpenLeavesTheTreeAlone) {
  struct Case {
    const char* name;
    bool needsPermissions;
    std::function<void()> prepare;
    int error;
  };
  int writer = -1;  // of a FIFO that holds nothing yet: a read fails with EAGAIN
  const Case cases[] = {
      {"missing", false, [] {}, ENOENT},
      {"empty FIFO with a writer", false,
       [&] {
         ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0);
         writer = ::open(path.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
         ASSERT_GE(writer, 0);
       },
       EAGAIN},
      {"directory", false, [&] { fs::create_directory(path); }, EISDIR},
      {"unreadable", true,
       [&] {
         Write("1 a\r\n");
         fs::permissions(path, fs::perms::none);
       },
       EACCES},
  };
  for (const auto& c : cases) {
    if (c.needsPermissions && !UnprivilegedFiles::PermissionsApply()) continue;
    fs::remove_all(path);
    c.prepare();
    NodeTree tree;
    Build(tree, {"1 kept"});
    BatchObserver observer;
    tree.setObserver(&observer);
    EXPECT_EQ(ErrorOf([&] { LoadNodeFile(tree, path); }), Message("Cannot open", path, c.error))
        << c.name;
    EXPECT_EQ(Flatten(tree), Lines{"1 kept"}) << c.name;
    EXPECT_TRUE(observer.log.empty()) << c.name;
  }
  ::close(writer);
}

TEST_F(NodeFileTest, CannotCreateLeavesTheOldFileWhole) {
  const std::string old = "1 old\r\n\t2 tree\r\n";
  NodeTree tree;
  Build(tree, {"1 new"});

  // A read-only directory.
  if (UnprivilegedFiles::PermissionsApply()) {
    Write(old);
    // Without write permission on the directory no new file can be made in it, although the old
    // node.dat itself is writable.
    fs::permissions(dir, fs::perms::owner_read | fs::perms::owner_exec);
    EXPECT_EQ(ErrorOf([&] { SaveNodeFile(tree, path); }), Message("Cannot create", path, EACCES));
    fs::permissions(dir, fs::perms::owner_all);
    EXPECT_EQ(Read(), old);
    // The same again without an old file: the error stays the same and nothing may be left behind.
    // Write permission had to come back first, because removing a file needs it on the directory.
    fs::remove(path);
    fs::permissions(dir, fs::perms::owner_read | fs::perms::owner_exec);
    EXPECT_EQ(ErrorOf([&] { SaveNodeFile(tree, path); }), Message("Cannot create", path, EACCES));
    fs::permissions(dir, fs::perms::owner_all);
    EXPECT_TRUE(DirectoryEntries().empty());
  }

  // A node.dat that may not be written, in a writable directory.
  if (UnprivilegedFiles::PermissionsApply()) {
    Write(old);
    // A rename needs write permission on the directory only and would replace this file without
    // complaint. The save has to refuse a read-only node.dat all the same.
    fs::permissions(path, fs::perms::owner_read);
    EXPECT_EQ(ErrorOf([&] { SaveNodeFile(tree, path); }), Message("Cannot create", path, EACCES));
    EXPECT_EQ(Read(), old);
    EXPECT_EQ(DirectoryEntries(), std::vector<std::string>{"node.dat"});
    fs::remove(path);
  }

  // A directory in node.dat's place, and a directory that does not exist.
  fs::create_directory(path);
  EXPECT_EQ(ErrorOf([&] { SaveNodeFile(tree, path); }), Message("Cannot create", path, EISDIR));
  EXPECT_EQ(DirectoryEntries(), std::vector<std::string>{"node.dat"});
  const std::string nowhere = dir + "/missing/node.dat";
  // The error quotes the path the caller gave, not the name of a temporary.
  EXPECT_EQ(ErrorOf([&] { SaveNodeFile(tree, nowhere); }),
            Message("Cannot create", nowhere, ENOENT));
}

TEST_F(NodeFileTest, FailingWriteLeavesTheOldFileWhole) {
  const std::string old = "1 old\r\n\t2 tree\r\n";
  Write(old);
  NodeTree tree;
  Build(tree, {"1 " + std::string(5000, 'n'), "\t2 more"});
  std::string error;
  {
    // The block ends the limit before the second save below, which must succeed. The text of 5,000
    // bytes takes the first save well past 100.
    const FileSizeLimit limit(100);
    error = ErrorOf([&] { SaveNodeFile(tree, path); });
  }
  EXPECT_EQ(error, Message("Cannot create", path, EFBIG));
  EXPECT_EQ(Read(), old);
  EXPECT_EQ(DirectoryEntries(), std::vector<std::string>{"node.dat"});
  SaveNodeFile(tree, path);  // a later close tries again
  // The first line is 5,002 bytes and its CR LF. The second is a TAB, the 6 bytes of "2 more" and
  // CR LF, so 9. Together that is 5,013.
  EXPECT_EQ(Read().size(), 5002u + 2 + 9);
}

// --- how much of the file a load uses

TEST_F(NodeFileTest, LoadTellsWhetherAByteZeroLeftBytesUnused) {
  const struct {
    std::string bytes;
    NodeFileUse use;
  } cases[] = {
      {"a\r\n\tb\r\n", NodeFileUse::Whole},
      {"", NodeFileUse::Whole},
      {std::string("a\r\n\0", 4), NodeFileUse::Whole},  // nothing after the byte 0
      {std::string("\0", 1), NodeFileUse::Whole},
      {std::string("a\r\n\0b\r\n", 7), NodeFileUse::Part},
      {std::string("a\0\0", 3), NodeFileUse::Part},
      {std::string("\0\r\n", 3), NodeFileUse::Part},
      // The byte 0 ends a piece of the read (64 KiB): the byte after it comes in the next.
      {std::string(65535, 'a') + '\0' + 'b', NodeFileUse::Part},
      {std::string(65535, 'a') + '\0', NodeFileUse::Whole},
  };
  for (const auto& c : cases) {
    Write(c.bytes);
    NodeTree tree;
    EXPECT_EQ(LoadNodeFile(tree, path), c.use) << testing::PrintToString(c.bytes);
    NodeTree inMemory;
    EXPECT_EQ(ReadNodeText(inMemory, c.bytes), c.use) << testing::PrintToString(c.bytes);
  }
}

// A source that never ends is read only up to its first byte 0.
TEST_F(NodeFileTest, EndlessSourcesStopAtTheFirstByteZero) {
  fs::create_symlink("/dev/zero", path);
  NodeTree tree;
  Build(tree, {"1 replaced"});
  // The very first byte of /dev/zero is 0, so the load succeeds with no items, and the tree built
  // above is gone.
  EXPECT_EQ(LoadNodeFile(tree, path), NodeFileUse::Part);
  EXPECT_EQ(tree.count(), 0u);
  // Its backup is the link itself, not an endless copy.
  tree.appendTopLevel("1 a");
  SaveNodeFile(tree, path, OldNodeFile::KeepAsBackup);
  EXPECT_EQ(Read(), "1 a\r\n");
  // read_symlink throws for anything but a link, so a backup made by copying would fail here.
  EXPECT_EQ(fs::read_symlink(path + kBackupSuffix), "/dev/zero");
  fs::remove(path + kBackupSuffix);

  // A FIFO whose writer never closes it: it holds the tree, then byte 0s, and never ends.
  fs::remove(path);
  ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0);
  // On Linux, opening a FIFO with O_RDWR returns at once although nobody reads yet. It also keeps
  // a write end open, so the loader never meets the end of the file. With O_NONBLOCK a write to a
  // full pipe fails instead of hanging the test.
  const int writer = ::open(path.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
  ASSERT_GE(writer, 0);
  const std::string head = "1 a\r\n\t2 b\r\n";
  ASSERT_EQ(::write(writer, head.data(), head.size()), static_cast<ssize_t>(head.size()));
  const std::string zeros(4096, '\0');
  ASSERT_EQ(::write(writer, zeros.data(), zeros.size()), static_cast<ssize_t>(zeros.size()));
  // The pipe holds 11 bytes of tree and 4,096 zeros and stays open, so a loader that waited for
  // more after the first byte 0 would hang here. The outer check turns a NodeFileError into a
  // readable failure.
  EXPECT_EQ(ErrorOf([&] { EXPECT_EQ(LoadNodeFile(tree, path), NodeFileUse::Part); }), "");
  EXPECT_EQ(Flatten(tree), (Lines{"1 a", "\t2 b"}));
  ::close(writer);
}

// Large files without a byte 0 are read to their end, one line of megabytes included.
TEST_F(NodeFileTest, FiftyMegabytesAreReadWhole) {
  constexpr std::size_t kTotal = 50u << 20;  // bytes
  const std::string longText = "2 " + std::string(5u << 20, 'x');
  std::string bytes = "1 first\r\n\t" + longText + "\r\n";
  int lines = 0;
  while (bytes.size() < kTotal) {
    // Two TABs make all of these children of the long item, which itself lies at level 1 under "1
    // first".
    bytes += "\t\t" + std::to_string(lines++) + " " + std::string(1000, 'v') + "\r\n";
  }
  bytes += "9 last";
  Write(bytes);
  NodeTree tree;
  EXPECT_EQ(LoadNodeFile(tree, path), NodeFileUse::Whole);
  // The three beyond the counted lines are "1 first", the long item and "9 last".
  ASSERT_EQ(tree.count(), static_cast<std::size_t>(lines) + 3);
  EXPECT_EQ(tree.topLevel()[0]->children()[0]->text(), longText);
  EXPECT_EQ(tree.topLevel()[0]->children()[0]->children().size(), static_cast<std::size_t>(lines));
  EXPECT_EQ(tree.topLevel()[1]->text(), "9 last");
  SaveNodeFile(tree, path);
  // The save ends each line with CR LF, so the file gains the one that "9 last" was read without.
  EXPECT_EQ(Read(), bytes + "\r\n");
}

// A sparse node.dat of gigabytes (truncate -s 4G) is read only up to its first byte 0: the load
// runs in a child whose address space has no room for a buffer of the file's size.
TEST_F(NodeFileTest, ASparseFileOfGigabytesIsReadOnlyToItsFirstByteZero) {
  constexpr off_t kSize = off_t{4} << 30;                // bytes
  constexpr std::size_t kRoom = std::size_t{256} << 20;  // bytes of address space for the load
  const std::string tail = "9 after the hole\r\n";
  Write("1 a\r\n\t2 b\r\n");
  if (::truncate(path.c_str(), kSize) != 0)
    GTEST_SKIP() << "no file of 4 GiB in " << dir << ": " << std::strerror(errno);
  const int fd = ::open(path.c_str(), O_WRONLY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  // Written over the last 18 bytes, which leaves the size at 4 GiB and the hole before it. A load
  // that skipped the zeros would find this item.
  ASSERT_EQ(::pwrite(fd, tail.data(), tail.size(), kSize - static_cast<off_t>(tail.size())),
            static_cast<ssize_t>(tail.size()));
  ::close(fd);
  struct stat info {};
  ASSERT_EQ(::stat(path.c_str(), &info), 0);
  // st_blocks counts units of 512 bytes. More than 1 MiB in use means that the zeros are really
  // stored and the file is not sparse.
  if (info.st_blocks * 512 > (1 << 20))
    GTEST_SKIP() << "the file system of " << dir << " keeps no sparse files";

  // Checks made by gtest in a child would not reach this process, so each step has an exit code:
  // 102 for a limit that could not be set, 1 for a load that was not Part, 2 for a wrong tree.
  const int code = InChild([&] {
    // The limit covers what the process has mapped already and 256 MiB more. That is ample for
    // reading two short lines, but a buffer of 4 GiB cannot be had.
    const rlim_t room = test::AddressSpaceBytes() + kRoom;
    const rlimit limit{room, room};
    if (::setrlimit(RLIMIT_AS, &limit) != 0) return 102;
    NodeTree tree;
    if (LoadNodeFile(tree, path) != NodeFileUse::Part) return 1;
    return Flatten(tree) == Lines{"1 a", "\t2 b"} ? 0 : 2;
  });
  EXPECT_EQ(code, 0) << "101: the load threw; -1: the child died";
}

// --- the level error quotes a bounded prefix

TEST_F(NodeFileTest, LevelErrorQuotesAtMostABoundedPrefixOfTheText) {
  const std::string euro = "\xE2\x82\xAC";  // three bytes
  const std::string ellipsis = "\xE2\x80\xA6";
  const struct {
    const char* name;
    std::string text;
    std::string quoted;
  } cases[] = {
      {"short", "b c", "b c"},
      {"at the bound", std::string(kQuotedTextMax, 'x'), std::string(kQuotedTextMax, 'x')},
      {"one beyond", std::string(kQuotedTextMax + 1, 'x'),
       std::string(kQuotedTextMax, 'x') + ellipsis},
      {"megabytes", std::string(3u << 20, 'y'), std::string(kQuotedTextMax, 'y') + ellipsis},
      {"latin-1", std::string(1000, '\xe9'), std::string(kQuotedTextMax, '\xe9') + ellipsis},
      // The cut goes back to the start of the UTF-8 sequence it would split.
      {"utf-8 cut after a lead byte", std::string(kQuotedTextMax - 1, 'a') + euro + "tail",
       std::string(kQuotedTextMax - 1, 'a') + ellipsis},
      {"utf-8 cut after two bytes", std::string(kQuotedTextMax - 2, 'a') + euro + euro,
       std::string(kQuotedTextMax - 2, 'a') + ellipsis},
      {"utf-8 cut at a boundary", std::string(kQuotedTextMax - 3, 'a') + euro + euro,
       std::string(kQuotedTextMax - 3, 'a') + euro + ellipsis},
      // No sequence is longer than four bytes: at most three continuation bytes are gone back.
      {"continuation bytes only", std::string(1000, '\x80'),
       std::string(kQuotedTextMax - 3, '\x80') + ellipsis},
  };
  for (const auto& c : cases) {
    const std::string file = "1 a\r\n\t\t" + c.text + "\r\n2 b\r\n";
    Write(file);
    NodeTree tree;
    EXPECT_EQ(ErrorOf([&] { LoadNodeFile(tree, path); }),
              "Invalid level (2) for item \"" + c.quoted + "\"")
        << c.name;
    EXPECT_EQ(Flatten(tree), Lines{"1 a"}) << c.name;
    EXPECT_EQ(Read(), file) << c.name;  // the file keeps every byte
  }
}

// --- the old file's owner and mode

// One run as root must not take the file away from its user: the new file is the user's again.
TEST(NodeFileOwnerTest, RootKeepsTheOwnerGroupAndModeOfTheFileItReplaces) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to give files to another user";
  char pattern[] = "/tmp/nodeterm-node-owner-XXXXXX";
  ASSERT_NE(::mkdtemp(pattern), nullptr);
  const std::string dir = pattern;
  const std::string path = NodeFilePath(dir);
  constexpr gid_t kGroup = 100;
  WriteFileBytes(path, "1 old\r\n");
  ASSERT_EQ(::chown(path.c_str(), test::kUnprivilegedId, kGroup), 0);
  ASSERT_EQ(::chmod(path.c_str(), 0640), 0);
  NodeTree tree;
  Build(tree, {"1 new"});
  SaveNodeFile(tree, path);
  struct stat info {};
  ASSERT_EQ(::stat(path.c_str(), &info), 0);
  EXPECT_EQ(info.st_uid, test::kUnprivilegedId);
  EXPECT_EQ(info.st_gid, kGroup);
  EXPECT_EQ(info.st_mode & 07777, 0640u);
  EXPECT_EQ(ReadFileBytes(path), "1 new\r\n");

  // The user saves again in a process of its own: the group it may not give falls back to its
  // own, the rest is kept.
  ASSERT_EQ(::chmod(dir.c_str(), 0777), 0);
  const int code = AsUnprivilegedChild([&] {
    NodeTree mine;
    Build(mine, {"1 mine"});
    SaveNodeFile(mine, path);
    return 0;
  });
  EXPECT_EQ(code, 0);
  ASSERT_EQ(::stat(path.c_str(), &info), 0);
  EXPECT_EQ(info.st_uid, test::kUnprivilegedId);
  EXPECT_EQ(info.st_gid, test::kUnprivilegedId);
  EXPECT_EQ(info.st_mode & 07777, 0640u);
  EXPECT_EQ(ReadFileBytes(path), "1 mine\r\n");

  // A member of the group of root's group-writable file keeps that group, not the owner.
  ASSERT_EQ(::chown(path.c_str(), 0, kGroup), 0);
  ASSERT_EQ(::chmod(path.c_str(), 0664), 0);
  const int member = InChild([&] {
    const gid_t groups[] = {kGroup};
    if (::setgroups(1, groups) != 0 || ::setgid(test::kUnprivilegedId) != 0 ||
        ::setuid(test::kUnprivilegedId) != 0)
      return 100;
    NodeTree mine;
    Build(mine, {"1 member"});
    SaveNodeFile(mine, path);
    return 0;
  });
  EXPECT_EQ(member, 0);
  ASSERT_EQ(::stat(path.c_str(), &info), 0);
  EXPECT_EQ(info.st_uid, test::kUnprivilegedId);
  EXPECT_EQ(info.st_gid, kGroup);
  EXPECT_EQ(info.st_mode & 07777, 0664u);
  EXPECT_EQ(ReadFileBytes(path), "1 member\r\n");
  fs::remove_all(dir);
}

// --- temporaries left by killed saves

TEST_F(NodeFileTest, SaveRemovesOnlyTheStaleTemporariesOfItsOwnFile) {
  const std::string ended = std::to_string(EndedProcessId());
  LiveProcess liveProcess;
  ASSERT_GT(liveProcess.pid(), 0);
  const std::string live = std::to_string(liveProcess.pid());
  const std::string own = std::to_string(::getpid());
  const std::vector<std::string> stale = {"node.dat." + ended + ".tmp"};
  const std::vector<std::string> kept = {
      "node.dat." + live + ".tmp",
      "node.dat.0" + ended + ".tmp",
      "node.dat.+" + ended + ".tmp",
      "node.dat." + ended + ".tmp.x",
      "node.dat." + ended + ".TMP",
      "node.dat.." + ended + ".tmp",
      "xnode.dat." + ended + ".tmp",
      "other.dat." + ended + ".tmp",
      "abcd.dat." + ended + ".tmp",  // as long as node.dat
      "node.dat_" + ended + ".tmp",
      "node.dat..tmp",
      "node.dat." + ended + "x.tmp",
      "node.dat.99999999999999999999.tmp",
  };
  for (const auto& name : stale) WriteFileBytes(dir + "/" + name, "1 stale\r\n");
  for (const auto& name : kept) WriteFileBytes(dir + "/" + name, "1 kept\r\n");
  WriteFileBytes(dir + "/node.dat." + own + ".tmp", "1 ours, from before\r\n");
  // Never followed: a link and a directory of that name, and the same name in another folder.
  const std::string outside = dir + "/outside";
  fs::create_directory(outside);
  WriteFileBytes(outside + "/target", "1 elsewhere\r\n");
  WriteFileBytes(outside + "/node.dat." + ended + ".tmp", "1 elsewhere\r\n");
  const std::string endedToo = std::to_string(EndedProcessId());
  fs::create_symlink(outside + "/target", dir + "/node.dat." + endedToo + ".tmp");
  fs::create_directory(dir + "/node.dat.1" + ended + ".tmp");

  NodeTree tree;
  Build(tree, {"1 new"});
  SaveNodeFile(tree, path);
  EXPECT_EQ(Read(), "1 new\r\n");
  std::vector<std::string> expected = kept;
  expected.insert(expected.end(), {"node.dat", "outside", "node.dat." + endedToo + ".tmp",
                                   "node.dat.1" + ended + ".tmp"});
  std::vector<std::string> entries = DirectoryEntries();
  std::sort(entries.begin(), entries.end());
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(entries, expected);
  EXPECT_EQ(ReadFileBytes(outside + "/target"), "1 elsewhere\r\n");
  EXPECT_TRUE(fs::exists(outside + "/node.dat." + ended + ".tmp"));
  EXPECT_EQ(liveProcess.ended(), SIGKILL) << "the live process was sent a signal by the save";
}

// --- the backup of a file loaded in part

TEST_F(NodeFileTest, KeepAsBackupKeepsTheOldFileBesideTheNewOne) {
  const std::string backup = path + kBackupSuffix;
  const struct {
    const char* name;
    std::string old;
  } cases[] = {
      {"level error", "1 a\r\n\t\t\tdeep\r\n2 rest\r\n"},
      {"byte 0", std::string("1 a\r\n\0\r\n2 rest\r\n", 16)},
  };
  for (const auto& c : cases) {
    Write(c.old);
    // A backup from an earlier save must give way to the file being replaced now.
    WriteFileBytes(backup, "an older backup");
    NodeTree tree;
    // The first file throws at level 3 and the second ends quietly at its byte 0. Both leave only
    // "1 a" in the tree, so "2 rest" would be lost without the backup.
    ErrorOf([&] { LoadNodeFile(tree, path); });
    tree.appendTopLevel("3 received");
    SaveNodeFile(tree, path, OldNodeFile::KeepAsBackup);
    EXPECT_EQ(Read(), "1 a\r\n3 received\r\n") << c.name;
    EXPECT_EQ(ReadFileBytes(backup), c.old) << c.name;
    std::vector<std::string> entries = DirectoryEntries();
    std::sort(entries.begin(), entries.end());
    EXPECT_EQ(entries, (std::vector<std::string>{"node.dat", "node.dat.bak"})) << c.name;
  }
  // Without a file there is nothing to keep; Replace keeps nothing.
  fs::remove(path);
  fs::remove(backup);
  NodeTree tree;
  Build(tree, {"1 a"});
  // The first save finds no old file and so makes no backup. The second does find one, but was not
  // asked to keep it.
  SaveNodeFile(tree, path, OldNodeFile::KeepAsBackup);
  SaveNodeFile(tree, path);
  EXPECT_EQ(DirectoryEntries(), std::vector<std::string>{"node.dat"});
}

// The only whole copy of the user's tree is never given up for a backup that fails.
TEST_F(NodeFileTest, BackupThatCannotBeMadeFailsTheSaveAndKeepsTheFile) {
  const std::string old = "1 a\r\n\t\t\tdeep\r\n";
  const std::string backup = path + kBackupSuffix;
  Write(old);
  fs::create_directory(backup);
  // With an entry inside, the directory can be neither replaced by a rename nor removed as an
  // empty one.
  WriteFileBytes(backup + "/inside", "x");
  NodeTree tree;
  Build(tree, {"1 a"});
  // The error has to name the backup, as node.dat itself is not what stands in the way.
  EXPECT_EQ(ErrorOf([&] { SaveNodeFile(tree, path, OldNodeFile::KeepAsBackup); }),
            Message("Cannot create", backup, EISDIR));
  EXPECT_EQ(Read(), old);
  std::vector<std::string> entries = DirectoryEntries();
  std::sort(entries.begin(), entries.end());
  EXPECT_EQ(entries, (std::vector<std::string>{"node.dat", "node.dat.bak"}));
  fs::remove_all(backup);
  SaveNodeFile(tree, path, OldNodeFile::KeepAsBackup);
  EXPECT_EQ(ReadFileBytes(backup), old);
  EXPECT_EQ(Read(), "1 a\r\n");
}

// Where no second name may be given to the file (here: the kernel's protected hard links refuse
// another owner's set-user-id file), it is copied; one that cannot be read fails the save.
TEST(NodeFileBackupTest, FileThatCannotBeLinkedIsCopiedOrTheSaveFails) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to give files to another user";
  if (ReadFileBytes("/proc/sys/fs/protected_hardlinks").substr(0, 1) != "1")
    GTEST_SKIP() << "hard links are not protected here";
  char pattern[] = "/tmp/nodeterm-node-backup-XXXXXX";
  ASSERT_NE(::mkdtemp(pattern), nullptr);
  const std::string dir = pattern;
  ASSERT_EQ(::chmod(dir.c_str(), 0777), 0);
  const std::string path = NodeFilePath(dir);
  const std::string backup = path + kBackupSuffix;
  const std::string old = "1 a\r\n\t\t\tdeep\r\n";
  const struct {
    mode_t mode;
    rlim_t fileSizeLimit;  // bytes; 0: none
    std::string error;
  } cases[] = {
      {04666, 0, ""},
      {0602, 0, Message("Cannot create", backup, EACCES)},
      {04666, 10, Message("Cannot create", backup, EFBIG)},  // the copy fails part way
  };
  for (const auto& c : cases) {
    fs::remove(path);
    fs::remove(backup);
    WriteFileBytes(path, old);
    ASSERT_EQ(::chmod(path.c_str(), c.mode), 0);
    const int code = AsUnprivilegedChild([&] {
      NodeTree tree;
      tree.appendTopLevel("1 a");
      std::optional<FileSizeLimit> limit;
      if (c.fileSizeLimit != 0) limit.emplace(c.fileSizeLimit);
      try {
        SaveNodeFile(tree, path, OldNodeFile::KeepAsBackup);
      } catch (const NodeFileError& error) {
        return error.what() == c.error ? 0 : 1;
      }
      return c.error.empty() ? 0 : 2;
    });
    EXPECT_EQ(code, 0) << c.mode;
    if (c.error.empty()) {
      EXPECT_EQ(ReadFileBytes(backup), old);
      EXPECT_EQ(ReadFileBytes(path), "1 a\r\n");
    } else {
      EXPECT_EQ(ReadFileBytes(path), old);
      EXPECT_FALSE(fs::exists(backup));
    }
  }
  // A FIFO holds no bytes of its own: no backup is made of it, and nothing is read from it.
  fs::remove(path);
  fs::remove(backup);
  ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0);
  ASSERT_EQ(::chmod(path.c_str(), 0666), 0);
  // A reader, without which the save could not open the FIFO to write.
  const int reader = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  ASSERT_GE(reader, 0);
  const int code = AsUnprivilegedChild([&] {
    NodeTree tree;
    tree.appendTopLevel("1 a");
    SaveNodeFile(tree, path, OldNodeFile::KeepAsBackup);
    return 0;
  });
  ::close(reader);
  EXPECT_EQ(code, 0);
  // Read only once replaced: a FIFO left in place would block the read.
  EXPECT_EQ(fs::is_regular_file(path) ? ReadFileBytes(path) : "still the FIFO", "1 a\r\n");
  EXPECT_FALSE(fs::exists(backup));
  fs::remove_all(dir);
}

}  // namespace
}  // namespace nodeterm
