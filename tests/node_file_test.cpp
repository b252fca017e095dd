/*
 * Checks how a node tree is written to and read back from its text file, and what stays behind
 * when either fails. Trees are written down as lists of TAB-indented lines: Build() turns such a
 * list into a tree and Flatten() turns a tree back into one, so expected and actual trees compare
 * as plain strings. The fixture gives each test a fresh temporary directory, and the tests write
 * or read raw bytes there to check the format apart from the code that loads and saves it.
 * Failures are compared by their whole message, system error text included.
 */
#include "nodes/node_file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "support/file_faults.h"

namespace nodeterm {
namespace {

namespace fs = std::filesystem;

using test::FileSizeLimit;
using test::UnprivilegedFiles;

// Walks the tree in the order of NextItem() and puts one TAB per level before each text. This is
// the form Build() takes, so a list that went through both comes back unchanged.
std::vector<std::string> Flatten(const NodeTree& tree) {
  std::vector<std::string> out;
  for (const NodeItem* item = FirstItem(tree); item; item = NextItem(tree, *item)) {
    out.push_back(std::string(static_cast<std::size_t>(item->level()), '\t') + item->text());
  }
  return out;
}

// Builds a tree from TAB-indented lines, each at most one level below the one before.
void Build(NodeTree& tree, const std::vector<std::string>& lines) {
  // The chain of items from the top level to the one added last: path[i] is the latest item at
  // level i.
  std::vector<NodeItem*> path;
  for (const auto& line : lines) {
    // A line of TABs alone, or an empty one, has no other character to find; the minimum then
    // makes its whole length the level and leaves the text empty. "\t" gives an empty item at
    // level 1.
    const std::size_t level = std::min(line.find_first_not_of('\t'), line.size());
    const std::string text = line.substr(level);
    // Drops the items at this level and below, so the last one left is the parent. After levels 0,
    // 1, 2 a line at level 1 cuts the path to one item. A line that skipped a level would grow the
    // path with null pointers instead, hence the rule above.
    path.resize(level);
    path.push_back(level == 0 ? &tree.appendTopLevel(text) : &tree.appendChild(*path.back(), text));
  }
}

std::string Message(const char* what, const std::string& path, int error) {
  return std::string(what) + " file \"" + path + "\". " + std::strerror(error);
}

class NodeFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Comes before the directory is made, and TearDown() ends it only after the directory is gone,
    // so both happen under the same identity.
    identity_ = std::make_unique<UnprivilegedFiles>();
    char pattern[] = "/tmp/nodeterm-node-file-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    dir = pattern;
    path = NodeFilePath(dir);
  }

  void TearDown() override {
    // A test may have stopped at a point where the directory was read-only; its entries could not
    // be removed then.
    fs::permissions(dir, fs::perms::owner_all);
    fs::remove_all(dir);
    identity_.reset();
  }

  // Binary mode keeps line ends as given. The stream is a temporary, closed at the end of the
  // statement, so the bytes are in the file when this returns.
  void Write(const std::string& bytes) const { std::ofstream(path, std::ios::binary) << bytes; }

  std::string Read() const {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
  }

  // The order is whatever the directory gives, which does not matter to tests that expect one name
  // or none. A helper file left beside node.dat would show up here.
  std::vector<std::string> DirectoryEntries() const {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(dir))
      names.push_back(entry.path().filename().string());
    return names;
  }

  // The message of the NodeFileError that `action` throws, or "" when it throws none.
  template <class Action>
  static std::string ErrorOf(Action action) {
    // Only NodeFileError is turned into text; an exception of another type passes through and
    // fails the test.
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

// Covers the same text on a parent and its child, an item without text that has children of its
// own, doubled and trailing blanks, and a step from level 3 straight back to level 0.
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
  EXPECT_EQ(NodeFilePath("/opt/nodeterm"), "/opt/nodeterm/node.dat");
  EXPECT_EQ(NodeFilePath("/opt/nodeterm/"), "/opt/nodeterm/node.dat");
}

TEST_F(NodeFileTest, SavesOneTabPerLevelAndCrLf) {
  NodeTree tree;
  Build(tree, {"3 (Weather)", "\t1 {S_TEMP} (Outside)", "\t\t1 {V_TEMP} (21.5)", "\t2 x", "5 y"});
  SaveNodeFile(tree, path);
  EXPECT_EQ(Read(),
            "3 (Weather)\r\n\t1 {S_TEMP} (Outside)\r\n\t\t1 {V_TEMP} (21.5)\r\n\t2 x\r\n5 y\r\n");
  EXPECT_EQ(DirectoryEntries(), std::vector<std::string>{"node.dat"});
}

TEST_F(NodeFileTest, EmptyTreeGivesAnEmptyFileThatLoadsEmpty) {
  Write("old contents\r\n");
  NodeTree tree;
  SaveNodeFile(tree, path);
  ASSERT_TRUE(fs::exists(path));
  EXPECT_EQ(fs::file_size(path), 0u);
  // Gives the load something to remove; on a tree already empty the check below would prove
  // nothing.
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
  // Far longer than the new contents (10002 bytes against 5), so a tail of the old file left in
  // place would be noticed.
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
  // The length is given because the text holds a zero byte, at which a plain C string would end: 7
  // characters, the zero included.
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

// Both results are checked for each case: a load that fails keeps the items read before the bad
// line, so `tree` is filled in beside an error too.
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
  EXPECT_EQ(ErrorOf([&] { LoadNodeFile(tree, path); }), c.error);
  EXPECT_EQ(Flatten(tree), c.tree);
}

using Lines = std::vector<std::string>;

// The rules these cases fix: CR, LF and CR LF each end a line; each leading blank or TAB counts
// one level; the first line is top level whatever its indentation; a later line may go at most one
// level below the one before; a zero byte ends the whole input. So in "\t\ta", "\t\tb" the first
// becomes level 0 and the second, at level 2, is refused.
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

// GoogleTest takes only letters, digits and underscores in these names, and each must be unique,
// so a new case needs such a name.
INSTANTIATE_TEST_SUITE_P(Files, NodeFileReadTest, ::testing::ValuesIn(kReadCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(NodeFileTest, LoadReplacesTheTree) {
  Write("9 new\r\n");
  NodeTree tree;
  Build(tree, {"1 a", "\t2 b"});
  LoadNodeFile(tree, path);
  EXPECT_EQ(Flatten(tree), Lines{"9 new"});
  EXPECT_EQ(FindNodeItem("1", tree), nullptr);
}

// Records the bracket and the count of appended items.
class BatchObserver : public NodeTreeObserver {
 public:
  // Appends are counted, not logged, and endBatch() writes the count reached so far; an item
  // appended after the batch ended would be missing from it.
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
    // The error itself is of no interest here: the second case goes from level 1 to level 3 and
    // fails, and its log must still close with the end of the batch after two appends.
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
  // A plain read-only open() of a directory succeeds on Linux, so the load has to notice that case
  // by other means, and before it touches the tree.
  const Case cases[] = {
      {"missing", false, [] {}, ENOENT},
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
    // Clears what the case before left at the path, which may be a directory.
    fs::remove_all(path);
    c.prepare();
    NodeTree tree;
    Build(tree, {"1 kept"});
    BatchObserver observer;
    tree.setObserver(&observer);
    EXPECT_EQ(ErrorOf([&] { LoadNodeFile(tree, path); }), Message("Cannot open", path, c.error))
        << c.name;
    EXPECT_EQ(Flatten(tree), Lines{"1 kept"}) << c.name;
    // An empty log shows that the file is opened before the batch begins and before anything is
    // cleared.
    EXPECT_TRUE(observer.log.empty()) << c.name;
  }
}

TEST_F(NodeFileTest, CannotCreateLeavesTheOldFileWhole) {
  const std::string old = "1 old\r\n\t2 tree\r\n";
  NodeTree tree;
  Build(tree, {"1 new"});

  // A read-only directory.
  if (UnprivilegedFiles::PermissionsApply()) {
    Write(old);
    // Without write permission the directory can still be searched and listed, but no entry can be
    // made, renamed or removed in it.
    fs::permissions(dir, fs::perms::owner_read | fs::perms::owner_exec);
    EXPECT_EQ(ErrorOf([&] { SaveNodeFile(tree, path); }), Message("Cannot create", path, EACCES));
    fs::permissions(dir, fs::perms::owner_all);
    EXPECT_EQ(Read(), old);
    // The same failure once more with no old file, after which the directory must still be empty.
    fs::remove(path);
    fs::permissions(dir, fs::perms::owner_read | fs::perms::owner_exec);
    EXPECT_EQ(ErrorOf([&] { SaveNodeFile(tree, path); }), Message("Cannot create", path, EACCES));
    fs::permissions(dir, fs::perms::owner_all);
    EXPECT_TRUE(DirectoryEntries().empty());
  }

  // A node.dat that may not be written, in a writable directory.
  if (UnprivilegedFiles::PermissionsApply()) {
    Write(old);
    // Replacing a file by renaming another over it needs write permission on the directory alone,
    // so this expects the save to respect the file's own permissions as well.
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
    // The limit lasts for this block only, so the save at the end of the test is free of it. The
    // tree needs about 5000 bytes, so the write fails partway.
    const FileSizeLimit limit(100);
    error = ErrorOf([&] { SaveNodeFile(tree, path); });
  }
  EXPECT_EQ(error, Message("Cannot create", path, EFBIG));
  EXPECT_EQ(Read(), old);
  EXPECT_EQ(DirectoryEntries(), std::vector<std::string>{"node.dat"});
  SaveNodeFile(tree, path);  // a later close tries again
  // The first line is 2 + 5000 characters and its CR LF 2 more; the second is a TAB, 6 characters
  // and CR LF, which makes 9.
  EXPECT_EQ(Read().size(), 5002u + 2 + 9);
}

}  // namespace
}  // namespace nodeterm
