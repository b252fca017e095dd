/*
 * Works out a directory for node.dat and makes directory chains. FindNodeFilePlace reads the
 * process's own values through FindExecutable and UserDataDirectory and hands them to
 * ChooseNodeFilePlace, which decides from its arguments and the folder's permissions. Choosing
 * creates nothing, so the data directory it returns may not exist until CreateDirectories makes
 * it.
 */
#include "app/node_file_place.h"

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QCoreApplication>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "app/text.h"
#include "nodes/durable_file.h"
#include "nodes/file_descriptor.h"
#include "nodes/file_path.h"

namespace nodeterm {

ExecutablePath FindExecutable() {
  std::string path(256, '\0');
  for (;;) {
    // readlink cuts silently, so only a length below the buffer's proves a whole path: 255 bytes
    // fit the first round, 256 take a second one with 512.
    const ssize_t length = ::readlink("/proc/self/exe", path.data(), path.size());
    if (length < 0) return {{}, errno};
    if (static_cast<std::size_t>(length) < path.size()) {
      path.resize(static_cast<std::size_t>(length));
      break;
    }
    path.resize(path.size() * 2);  // it may have been cut: try again with more room
  }
  // A target that is not absolute would be looked up from the working directory, so it counts as
  // not found.
  if (path.empty() || path.front() != '/') return {{}, ENOENT};
  return {path, 0};
}

QString ExecutableFileName() {
  const ExecutablePath executable = FindExecutable();
  if (executable.path.empty()) return QCoreApplication::applicationName();
  return FromMixedBytes(NameOf(executable.path));
}

std::string DataDirectoryFrom(std::string_view xdgDataHome, std::string_view home) {
  if (xdgDataHome.starts_with('/')) return std::string(xdgDataHome) + "/nodeterm";
  if (home.starts_with('/')) return std::string(home) + "/.local/share/nodeterm";
  return {};
}

std::string UserDataDirectory() {
  const char* xdgDataHome = std::getenv("XDG_DATA_HOME");
  const char* home = std::getenv("HOME");
  if (!home || home[0] != '/') {
    // The entry lies in storage that a later passwd call may overwrite; pw_dir is copied into the
    // result before this function returns.
    const passwd* entry = ::getpwuid(::getuid());
    home = entry ? entry->pw_dir : nullptr;
  }
  return DataDirectoryFrom(xdgDataHome ? xdgDataHome : "", home ? home : "");
}

NodeFilePlace ChooseNodeFilePlace(const ExecutablePath& executable,
                                  const std::string& dataDirectory) {
  if (executable.path.empty()) {
    // An empty path with error 0 is reported as ENOENT, since strerror(0) would describe a
    // success.
    return {{},
            false,
            std::string("Cannot find the program's folder for \"node.dat\". ") +
                std::strerror(executable.error != 0 ? executable.error : ENOENT)};
  }
  std::string beside = DirectoryOf(executable.path);
  // Creating and renaming files in a directory needs write and search permission on it; the
  // effective identity decides, as it does for the save itself.
  if (::faccessat(AT_FDCWD, beside.c_str(), W_OK | X_OK, AT_EACCESS) == 0) {
    return {std::move(beside), true, {}};
  }
  if (dataDirectory.empty()) {
    return {{}, false, "Cannot find the user's data folder for \"node.dat\"."};
  }
  return {dataDirectory, false, {}};
}

NodeFilePlace FindNodeFilePlace() {
  return ChooseNodeFilePlace(FindExecutable(), UserDataDirectory());
}

int CreateDirectories(const std::string& directory) {
  // Each prefix that ends before a '/' or at the end is made in turn: "/a/b" gives "/a", then
  // "/a/b". Starting at 1 skips the empty prefix before a leading '/'.
  for (std::size_t end = 1; end <= directory.size(); ++end) {
    if (end < directory.size() && directory[end] != '/') continue;
    const std::string part = directory.substr(0, end);
    if (::mkdir(part.c_str(), 0700) == 0) {
      const FileDescriptor made(
          ::open(part.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
      if (made.fd() >= 0) GiveToFolderOwner(made.fd(), DirectoryOf(part));
      continue;
    }
    if (errno != EEXIST) return errno;
  }
  struct stat info {};
  // EEXIST also comes for a plain file, so the last part must prove to be a directory; stat lets a
  // link to one pass.
  if (::stat(directory.c_str(), &info) != 0) return errno;
  return S_ISDIR(info.st_mode) ? 0 : ENOTDIR;
}

}  // namespace nodeterm
