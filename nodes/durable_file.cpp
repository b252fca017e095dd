#include "nodes/durable_file.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <csignal>
#include <utility>

#include "nodes/file_descriptor.h"
#include "nodes/file_path.h"

namespace nodeterm {

namespace {

// The extended attribute that holds a file's access ACL, in the kernel's own form.
constexpr const char* kAccessAcl = "system.posix_acl_access";

// What a new file takes over from the one it stands in for: owner, group, mode and access ACL.
struct Attributes {
  struct stat info {};
  std::string acl;  // empty: none, or a file system that keeps none
};

// The file's access ACL; empty when it has none or its file system keeps none.
std::string AccessAcl(int fd) {
  for (;;) {
    const ssize_t size = ::fgetxattr(fd, kAccessAcl, nullptr, 0);
    if (size <= 0) return {};
    std::string acl(static_cast<std::size_t>(size), '\0');
    const ssize_t got = ::fgetxattr(fd, kAccessAcl, acl.data(), acl.size());
    if (got >= 0) {
      acl.resize(static_cast<std::size_t>(got));
      return acl;
    }
    if (errno != ERANGE) return {};  // ERANGE: it grew meanwhile
  }
}

// The attributes of open file `fd`; gives 0 or the errno value.
int ReadAttributes(int fd, Attributes& attributes) {
  if (::fstat(fd, &attributes.info) != 0) return errno;
  attributes.acl = AccessAcl(fd);
  return 0;
}

// The old file's attributes (none when there is no file), or why this process may not write it.
struct OldFile {
  std::optional<Attributes> attributes;
  int error = 0;
};

// An existing file that this process may not write is not replaced behind its back: the replace
// fails as writing it in place would.
OldFile ExistingFile(const std::string& path) {
  FileDescriptor old(::open(path.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC));
  if (old.fd() < 0) return {std::nullopt, errno == ENOENT ? 0 : errno};
  Attributes attributes;
  if (const int error = ReadAttributes(old.fd(), attributes)) return {std::nullopt, error};
  return {std::move(attributes), 0};
}

// The temporary file of a replace by process `pid`: `path`.<pid>.tmp.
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

// A temporary whose process no longer runs was left by a replace that was killed; each holds a
// whole file, so they would pile up. Only regular files named exactly as a temporary of this
// `path` go, in its own directory, and no link is followed; a live process's temporary stays
// (ours is replaced by CreateTemporary). A failure here leaves the file to a later replace.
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
// from its user. The mode comes after, since a change of owner clears the set-id bits, and the
// ACL last, so that its mask and the mode's group bits agree as they did on the old file. The
// ACL is the old file's, or none when it had none (a folder's default ACL gives the new file one
// at its creation). An ACL that cannot be set (a file system without them) leaves the mode alone.
int TakeAttributes(int fd, const Attributes& old) {
  if (::fchown(fd, old.info.st_uid, old.info.st_gid) != 0 &&
      ::fchown(fd, static_cast<uid_t>(-1), old.info.st_gid) != 0) {
    // Neither could be given: the new file stays this process's own, as a new file would.
  }
  if (::fchmod(fd, old.info.st_mode & 07777) != 0) return errno;
  if (old.acl.empty()) {
    (void)::fremovexattr(fd, kAccessAcl);
  } else {
    (void)::fsetxattr(fd, kAccessAcl, old.acl.data(), old.acl.size(), 0);
  }
  return 0;
}

// Writes, syncs and closes the temporary file of `path`; gives 0 or the first error.
int FillTemporary(FileDescriptor& file, const std::string& path, std::string_view bytes,
                  const std::optional<Attributes>& old) {
  if (old) {
    if (const int error = TakeAttributes(file.fd(), *old)) return error;
  } else {
    GiveToFolderOwner(file.fd(), DirectoryOf(path));
  }
  if (const int error = WriteAll(file.fd(), bytes)) return error;
  if (::fsync(file.fd()) != 0) return errno;
  return file.close();
}

// Copies a regular file to the new file `to`, with its owner, mode and ACL; gives 0 or the
// error. Anything else (a device, a FIFO) holds no bytes of its own that a replace could lose.
int CopyRegularFile(const std::string& from, const std::string& to) {
  FileDescriptor in(::open(from.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
  if (in.fd() < 0) return errno == ENOENT ? 0 : errno;
  Attributes attributes;
  if (const int error = ReadAttributes(in.fd(), attributes)) return error;
  if (!S_ISREG(attributes.info.st_mode)) return 0;
  FileDescriptor out(::open(to.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
  if (out.fd() < 0) return errno;
  int error = TakeAttributes(out.fd(), attributes);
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
  FileDescriptor directory(::open(DirectoryOf(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (directory.fd() >= 0) ::fsync(directory.fd());
}

}  // namespace

void GiveToFolderOwner(int fd, const std::string& directory) {
  if (::geteuid() != 0) return;
  struct stat folder {};
  if (::stat(directory.c_str(), &folder) != 0 || folder.st_uid == 0) return;
  if (::fchown(fd, folder.st_uid, folder.st_gid) != 0) {
    // Not given: the file stays root's, as it would have been without this.
  }
}

std::optional<FileFailure> ReplaceFile(const std::string& path, std::string_view bytes,
                                       const std::string& backup) {
  const OldFile old = ExistingFile(path);
  if (old.error) return FileFailure{path, old.error};
  RemoveStaleTemporaries(path);
  const std::string temp = TemporaryPath(path, ::getpid());
  FileDescriptor file(CreateTemporary(temp));
  if (file.fd() < 0) return FileFailure{path, errno};
  int error = FillTemporary(file, path, bytes, old.attributes);
  // The backup comes once the new file is ready, so a replace that fails leaves none behind.
  if (!error && !backup.empty()) {
    if (const int backupError = KeepBackup(path, backup)) {
      ::unlink(temp.c_str());
      return FileFailure{backup, backupError};
    }
  }
  if (!error && ::rename(temp.c_str(), path.c_str()) != 0) error = errno;
  if (error) {
    ::unlink(temp.c_str());
    return FileFailure{path, error};
  }
  SyncDirectory(path);
  return std::nullopt;
}

}  // namespace nodeterm
