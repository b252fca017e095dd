#include "nodes/node_file.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <csignal>
#include <cstring>
#include <optional>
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
// fails as creating it in place would. Gives the file's status (none when there is no file) and
// throws when it cannot be written.
std::optional<struct stat> ExistingFile(const std::string& path) {
  File old(::open(path.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC));
  if (old.fd() < 0) {
    if (errno == ENOENT) return std::nullopt;
    ThrowFileError("Cannot create", path, errno);
  }
  struct stat info {};
  if (::fstat(old.fd(), &info) != 0) ThrowFileError("Cannot create", path, errno);
  return info;
}

std::string DirectoryOf(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  return slash == std::string::npos ? "." : path.substr(0, slash + 1);
}

std::string NameOf(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// The temporary file of a save by process `pid`: `path`.<pid>.tmp.
std::string TemporaryPath(const std::string& path, pid_t pid) {
  return path + '.' + std::to_string(pid) + ".tmp";
}

// The process id in a directory entry named as TemporaryPath names one for `name`, if it is.
std::optional<pid_t> TemporaryPid(std::string_view entry, const std::string& name) {
  constexpr std::string_view kSuffix = ".tmp";
  if (!entry.starts_with(name) || entry.size() <= name.size() + 1 + kSuffix.size() ||
      entry[name.size()] != '.' || !entry.ends_with(kSuffix)) {
    return std::nullopt;
  }
  const std::string_view digits =
      entry.substr(name.size() + 1, entry.size() - name.size() - 1 - kSuffix.size());
  pid_t pid = 0;
  const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), pid);
  // Only the digits std::to_string writes: no sign, no leading zero.
  if (error != std::errc() || end != digits.data() + digits.size() || digits[0] == '0')
    return std::nullopt;
  return pid;
}

// A temporary whose process no longer runs was left by a save that was killed; each holds a whole
// tree, so they would pile up. Only regular files named exactly as a temporary of this `path` go,
// in its own directory, and no link is followed; a live process's temporary stays (ours is
// replaced by CreateTemporary). A failure here leaves the file to a later save.
void RemoveStaleTemporaries(const std::string& path) {
  DIR* directory = ::opendir(DirectoryOf(path).c_str());
  if (!directory) return;
  const std::string name = NameOf(path);
  const pid_t self = ::getpid();
  while (const dirent* entry = ::readdir(directory)) {
    const std::optional<pid_t> pid = TemporaryPid(entry->d_name, name);
    if (!pid || *pid == self || ::kill(*pid, 0) == 0 || errno != ESRCH) continue;
    struct stat info {};
    if (::fstatat(::dirfd(directory), entry->d_name, &info, AT_SYMLINK_NOFOLLOW) == 0 &&
        S_ISREG(info.st_mode)) {
      ::unlinkat(::dirfd(directory), entry->d_name, 0);
    }
  }
  ::closedir(directory);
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

// The new file takes the old one's owner and group where this process may give them (root may;
// an owner may give a group of its own), so one run through sudo does not take the file away
// from its user. The mode comes last, since a change of owner clears the set-id bits.
int TakeOwnerAndMode(int fd, const struct stat& old) {
  if (::fchown(fd, old.st_uid, old.st_gid) != 0 &&
      ::fchown(fd, static_cast<uid_t>(-1), old.st_gid) != 0) {
    // Neither could be given: the new file stays this process's own, as a new file would.
  }
  return ::fchmod(fd, old.st_mode & 07777) == 0 ? 0 : errno;
}

// Writes, syncs and closes the temporary file; gives 0 or the first error.
int FillTemporary(File& file, std::string_view bytes, const std::optional<struct stat>& old) {
  if (old) {
    if (const int error = TakeOwnerAndMode(file.fd(), *old)) return error;
  }
  if (const int error = WriteAll(file.fd(), bytes)) return error;
  if (::fsync(file.fd()) != 0) return errno;
  return file.close();
}

// Copies a regular file to the new file `to`, with its owner and mode; gives 0 or the error.
// Anything else (a device, a FIFO) holds no bytes of its own that a save could lose.
int CopyRegularFile(const std::string& from, const std::string& to) {
  File in(::open(from.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
  struct stat info {};
  if (in.fd() < 0 || ::fstat(in.fd(), &info) != 0) return errno == ENOENT ? 0 : errno;
  if (!S_ISREG(info.st_mode)) return 0;
  File out(::open(to.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
  if (out.fd() < 0) return errno;
  int error = TakeOwnerAndMode(out.fd(), info);
  std::string buffer(std::size_t{1} << 16, '\0');
  while (!error) {
    const ssize_t got = ::read(in.fd(), buffer.data(), buffer.size());
    if (got == 0) break;
    if (got < 0) {
      if (errno != EINTR) error = errno;
      continue;
    }
    error = WriteAll(out.fd(), std::string_view(buffer.data(), static_cast<std::size_t>(got)));
  }
  if (!error && ::fsync(out.fd()) != 0) error = errno;
  if (const int closed = out.close(); !error) error = closed;
  if (error) ::unlink(to.c_str());
  return error;
}

// Keeps the file at `path` under `backup`, replacing an older backup, and never takes `path`
// away: a second name for the same file where the file system allows it, else a copy. Gives 0 or
// the error that stopped it; no file at `path` needs no backup.
int KeepBackup(const std::string& path, const std::string& backup) {
  if (::unlink(backup.c_str()) != 0 && errno != ENOENT) return errno;
  if (::link(path.c_str(), backup.c_str()) == 0 || errno == ENOENT) return 0;
  return CopyRegularFile(path, backup);
}

// Makes the rename itself durable; the new file is in place already, so a failure here is not
// reported.
void SyncDirectory(const std::string& path) {
  File directory(::open(DirectoryOf(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (directory.fd() >= 0) ::fsync(directory.fd());
}

// ----- reading

// The file's bytes up to its first byte 0 and, when any follows, the byte after it: nothing
// beyond is used, so an endless source (a link to /dev/zero) ends the read at once. A regular
// file is read into one buffer of its size; other files grow the buffer as they deliver.
std::string ReadText(const std::string& path) {
  constexpr std::size_t kFirstBuffer = std::size_t{1} << 16;  // bytes, for files of unknown size
  File file(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
  struct stat info {};
  if (file.fd() < 0 || ::fstat(file.fd(), &info) != 0) ThrowFileError("Cannot open", path, errno);
  if (S_ISDIR(info.st_mode)) ThrowFileError("Cannot open", path, EISDIR);
  // One byte beyond a regular file's size finds its end without growing the buffer.
  const bool sized = S_ISREG(info.st_mode) && info.st_size > 0;
  std::string bytes(sized ? static_cast<std::size_t>(info.st_size) + 1 : kFirstBuffer, '\0');
  std::size_t size = 0;
  std::size_t zero = std::string::npos;
  while (zero == std::string::npos || size <= zero + 1) {
    if (size == bytes.size()) bytes.resize(bytes.size() * 2);
    const ssize_t got = ::read(file.fd(), bytes.data() + size, bytes.size() - size);
    if (got == 0) break;
    if (got < 0) {
      if (errno == EINTR) continue;
      ThrowFileError("Cannot open", path, errno);
    }
    if (zero == std::string::npos) {
      const void* found = std::memchr(bytes.data() + size, '\0', static_cast<std::size_t>(got));
      if (found) zero = static_cast<std::size_t>(static_cast<const char*>(found) - bytes.data());
    }
    size += static_cast<std::size_t>(got);
  }
  bytes.resize(zero == std::string::npos ? size : std::min(size, zero + 2));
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
  const std::string bytes = NodeFileText(tree);
  const std::optional<struct stat> existing = ExistingFile(path);
  RemoveStaleTemporaries(path);
  const std::string temp = TemporaryPath(path, ::getpid());
  File file(CreateTemporary(temp));
  if (file.fd() < 0) ThrowFileError("Cannot create", path, errno);
  int error = FillTemporary(file, bytes, existing);
  // The backup comes once the new file is ready, so a save that fails leaves none behind.
  if (!error && old == OldNodeFile::KeepAsBackup) {
    const std::string backup = path + kBackupSuffix;
    if (const int backupError = KeepBackup(path, backup)) {
      ::unlink(temp.c_str());
      ThrowFileError("Cannot create", backup, backupError);
    }
  }
  if (!error && ::rename(temp.c_str(), path.c_str()) != 0) error = errno;
  if (error) {
    ::unlink(temp.c_str());
    ThrowFileError("Cannot create", path, error);
  }
  SyncDirectory(path);
}

NodeFileUse LoadNodeFile(NodeTree& tree, const std::string& path) {
  return ReadNodeText(tree, ReadText(path));
}

}  // namespace nodeterm
