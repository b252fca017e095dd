#include "nodes/node_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <string_view>

#include "nodes/durable_file.h"
#include "nodes/file_descriptor.h"

namespace nodeterm {

namespace {

constexpr std::string_view kLineEnd = "\r\n";
constexpr auto IsLineBreak = [](char c) { return c == '\r' || c == '\n'; };
constexpr auto IsNotIndent = [](char c) { return c != ' ' && c != '\t'; };  // each counts a level
// Would cut the item's line on reading, so the writer leaves it out.
constexpr auto IsLeftOut = [](char c) { return c == '\r' || c == '\n' || c == '\0'; };

// Position of the first character of `text` that satisfies `is`, or its size when none does.
template <class Predicate>
std::size_t FindFirst(std::string_view text, Predicate is) {
  return static_cast<std::size_t>(std::find_if(text.begin(), text.end(), is) - text.begin());
}

[[noreturn]] void ThrowFileError(const char* what, const std::string& path, int error) {
  throw NodeFileError(std::string(what) + " file \"" + path + "\". " + std::strerror(error));
}

// ----- writing

void AppendLine(std::string& out, const NodeItem& item) {
  out.append(static_cast<std::size_t>(item.level()), '\t');
  std::string_view text = item.text();
  for (std::size_t cut; (cut = FindFirst(text, IsLeftOut)) < text.size();) {
    out.append(text.substr(0, cut));
    text.remove_prefix(cut + 1);
  }
  out.append(text).append(kLineEnd);
}

// ----- reading

// The file's bytes up to its first byte 0 and, when any follows, the byte after it. The file is
// read in pieces and nothing beyond that is read, so memory follows the text, never the file's
// size: a sparse file of gigabytes of byte 0s, or a link to /dev/zero, ends the read at once.
std::string ReadText(const std::string& path) {
  constexpr std::size_t kPiece = std::size_t{1} << 16;  // bytes read at a time
  FileDescriptor file(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
  struct stat info {};
  if (file.fd() < 0 || ::fstat(file.fd(), &info) != 0) ThrowFileError("Cannot open", path, errno);
  if (S_ISDIR(info.st_mode)) ThrowFileError("Cannot open", path, EISDIR);
  std::string bytes;
  const auto piece = std::make_unique<char[]>(kPiece);
  for (bool zeroRead = false;;) {
    const ssize_t got = ::read(file.fd(), piece.get(), kPiece);
    if (got == 0) break;
    if (got < 0) {
      if (errno == EINTR) continue;
      ThrowFileError("Cannot open", path, errno);
    }
    const std::string_view part(piece.get(), static_cast<std::size_t>(got));
    if (zeroRead) {  // the byte after the first byte 0 was all that was missing
      bytes.push_back(part.front());
      break;
    }
    const std::size_t zero = part.find('\0');
    if (zero == std::string_view::npos) {
      bytes.append(part);
      continue;
    }
    bytes.append(part.substr(0, std::min(part.size(), zero + 2)));
    if (zero + 1 < part.size()) break;
    zeroRead = true;
  }
  return bytes;
}

// The item's text as a message quotes it: a long text (a file can hold megabytes in one line) is
// cut to kQuotedTextMax bytes, never inside a UTF-8 sequence, and ends in "…", in UTF-8 like all of
// the program's own texts.
std::string QuotedText(std::string_view text) {
  if (text.size() <= kQuotedTextMax) return std::string(text);
  constexpr auto IsContinuation = [](char c) {
    return (static_cast<unsigned char>(c) & 0xC0) == 0x80;
  };
  std::size_t cut = kQuotedTextMax;
  for (int back = 0; back < 3 && IsContinuation(text[cut]); ++back) --cut;
  return std::string(text.substr(0, cut)) + "\xE2\x80\xA6";
}

// Rebuilds the tree line by line: each line goes beside, below or up from the item before it.
class TreeBuilder {
 public:
  explicit TreeBuilder(NodeTree& tree) : tree_(tree) {}

  void add(std::string_view line) {
    const std::size_t level = FindFirst(line, IsNotIndent);
    const std::string_view text = line.substr(level);
    if (!current_) {
      current_ = &tree_.appendTopLevel(text);
      return;
    }
    const auto currentLevel = static_cast<std::size_t>(current_->level());
    if (level > currentLevel + 1) {
      throw NodeFileError("Invalid level (" + std::to_string(level) + ") for item \"" +
                          QuotedText(text) + "\"");
    }
    NodeItem* parent = level > currentLevel ? current_ : ParentAtLevel(level);
    current_ = parent ? &tree_.appendChild(*parent, text) : &tree_.appendTopLevel(text);
  }

 private:
  // The parent of the current item's ancestor at `level` (or of the current item itself).
  NodeItem* ParentAtLevel(std::size_t level) const {
    NodeItem* at = current_;
    while (static_cast<std::size_t>(at->level()) > level) at = at->parent();
    return at->parent();
  }

  NodeTree& tree_;
  NodeItem* current_ = nullptr;
};

// Lines end at CR, LF or CR LF; a last line without a line end counts.
void BuildTree(NodeTree& tree, std::string_view bytes) {
  TreeBuilder builder(tree);
  while (!bytes.empty()) {
    const std::size_t end = FindFirst(bytes, IsLineBreak);
    builder.add(bytes.substr(0, end));
    const bool crLf = end + 1 < bytes.size() && bytes[end] == '\r' && bytes[end + 1] == '\n';
    bytes.remove_prefix(std::min(bytes.size(), end + (crLf ? 2 : 1)));
  }
}

}  // namespace

std::string NodeFileText(const NodeTree& tree) {
  std::string out;
  for (const NodeItem* item = FirstItem(tree); item; item = NextItem(tree, *item)) {
    AppendLine(out, *item);
  }
  return out;
}

// A byte 0 ends the text: the rest is not used.
NodeFileUse ReadNodeText(NodeTree& tree, std::string_view bytes) {
  const NodeTreeBatch batch(tree);
  tree.clear();
  const std::size_t zero = bytes.find('\0');
  BuildTree(tree, bytes.substr(0, zero));
  return zero != std::string_view::npos && zero + 1 < bytes.size() ? NodeFileUse::Part
                                                                   : NodeFileUse::Whole;
}

std::string NodeFilePath(const std::string& directory) {
  if (!directory.empty() && directory.back() == '/') return directory + kNodeFileName;
  return directory + '/' + kNodeFileName;
}

void SaveNodeFile(const NodeTree& tree, const std::string& path, OldNodeFile old) {
  const std::string backup = old == OldNodeFile::KeepAsBackup ? path + kBackupSuffix : "";
  if (const std::optional<FileFailure> failure = ReplaceFile(path, NodeFileText(tree), backup))
    ThrowFileError("Cannot create", failure->path, failure->error);
}

NodeFileUse LoadNodeFile(NodeTree& tree, const std::string& path) {
  return ReadNodeText(tree, ReadText(path));
}

}  // namespace nodeterm
