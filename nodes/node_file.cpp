#include "nodes/node_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string_view>
#include <utility>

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

// Owns a file descriptor.
class File {
 public:
  explicit File(int fd) : fd_(fd) {}
  ~File() {
    if (fd_ >= 0) ::close(fd_);
  }
  File(const File&) = delete;
  File& operator=(const File&) = delete;
  int fd() const { return fd_; }
  // Closes now; gives 0 or the error of the close.
  int close() {
    const int result = ::close(std::exchange(fd_, -1));
    return result == 0 ? 0 : errno;
  }

 private:
  int fd_;
};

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

// An existing node.dat that this process may not write is not replaced behind its back: the save
// fails as creating it in place would. Gives the file's permission bits (or -1 when there is no
// file) and throws when it cannot be written.
int ExistingMode(const std::string& path) {
  File old(::open(path.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC));
  if (old.fd() < 0) {
    if (errno == ENOENT) return -1;
    ThrowFileError("Cannot create", path, errno);
  }
  struct stat info {};
  if (::fstat(old.fd(), &info) != 0) ThrowFileError("Cannot create", path, errno);
  return static_cast<int>(info.st_mode & 07777);
}

// Opens a new temporary file beside `path`; its name carries the process id, so a file of that
// name can only be left over from an earlier process and is replaced.
int CreateTemporary(const std::string& temp) {
  for (int attempt = 0; attempt < 2; ++attempt) {
    const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd >= 0 || errno != EEXIST) return fd;
    ::unlink(temp.c_str());
  }
  return -1;
}

int WriteAll(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t written = ::write(fd, bytes.data(), bytes.size());
    if (written < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    if (written == 0) return ENOSPC;
    bytes.remove_prefix(static_cast<std::size_t>(written));
  }
  return 0;
}

// Writes, syncs and closes the temporary file; gives 0 or the first error.
int FillTemporary(File& file, std::string_view bytes, int mode) {
  if (mode >= 0 && ::fchmod(file.fd(), static_cast<mode_t>(mode)) != 0) return errno;
  if (const int error = WriteAll(file.fd(), bytes)) return error;
  if (::fsync(file.fd()) != 0) return errno;
  return file.close();
}

// Makes the rename itself durable; the new file is in place already, so a failure here is not
// reported.
void SyncDirectory(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  const std::string dir = slash == std::string::npos ? "." : path.substr(0, slash + 1);
  File directory(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (directory.fd() >= 0) ::fsync(directory.fd());
}

// ----- reading

std::string ReadWholeFile(const std::string& path) {
  File file(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
  struct stat info {};
  if (file.fd() < 0 || ::fstat(file.fd(), &info) != 0) ThrowFileError("Cannot open", path, errno);
  if (S_ISDIR(info.st_mode)) ThrowFileError("Cannot open", path, EISDIR);
  std::string bytes(static_cast<std::size_t>(info.st_size > 0 ? info.st_size : 0) + 1, '\0');
  std::size_t size = 0;
  for (;;) {
    if (size == bytes.size()) bytes.resize(bytes.size() * 2);
    const ssize_t got = ::read(file.fd(), bytes.data() + size, bytes.size() - size);
    if (got == 0) break;
    if (got < 0) {
      if (errno == EINTR) continue;
      ThrowFileError("Cannot open", path, errno);
    }
    size += static_cast<std::size_t>(got);
  }
  bytes.resize(size);
  return bytes;
}

// Rebuilds the tree line by line: each line goes beside, below or up from the item before it.
class TreeBuilder {
 public:
  explicit TreeBuilder(NodeTree& tree) : tree_(tree) {}

  void add(std::string_view line) {
    const std::size_t level = FindFirst(line, IsNotIndent);
    const std::string_view text = line.substr(level);
    if (!current_) {
      current_ = &tree_.appendTopLevel(std::string(text));
      return;
    }
    const auto currentLevel = static_cast<std::size_t>(current_->level());
    if (level > currentLevel + 1) {
      throw NodeFileError("Invalid level (" + std::to_string(level) + ") for item \"" +
                          std::string(text) + "\"");
    }
    NodeItem* parent = level > currentLevel ? current_ : ParentAtLevel(level);
    current_ = parent ? &tree_.appendChild(*parent, std::string(text))
                      : &tree_.appendTopLevel(std::string(text));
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

// Lines end at CR, LF or CR LF; a byte 0 ends the text; a last line without a line end counts.
void BuildTree(NodeTree& tree, std::string_view bytes) {
  bytes = bytes.substr(0, bytes.find('\0'));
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

void ReadNodeText(NodeTree& tree, std::string_view bytes) {
  const NodeTreeBatch batch(tree);
  tree.clear();
  BuildTree(tree, bytes);
}

std::string NodeFilePath(const std::string& directory) {
  if (!directory.empty() && directory.back() == '/') return directory + kNodeFileName;
  return directory + '/' + kNodeFileName;
}

void SaveNodeFile(const NodeTree& tree, const std::string& path) {
  const std::string bytes = NodeFileText(tree);
  const int mode = ExistingMode(path);
  const std::string temp = path + '.' + std::to_string(::getpid()) + ".tmp";
  File file(CreateTemporary(temp));
  if (file.fd() < 0) ThrowFileError("Cannot create", path, errno);
  int error = FillTemporary(file, bytes, mode);
  if (!error && ::rename(temp.c_str(), path.c_str()) != 0) error = errno;
  if (error) {
    ::unlink(temp.c_str());
    ThrowFileError("Cannot create", path, error);
  }
  SyncDirectory(path);
}

void LoadNodeFile(NodeTree& tree, const std::string& path) {
  ReadNodeText(tree, ReadWholeFile(path));
}

}  // namespace nodeterm
