// Where node.dat lives: in the directory of the running executable, found as bytes, when this
// user may write there (a build folder, a portable copy); otherwise in the user's data directory
// (~/.local/share/nodeterm), so that an installed copy in /usr/bin can keep its tree too. The
// place is chosen once, and the tree is read from and written to it.
#pragma once

#include <QString>
#include <string>
#include <string_view>

namespace nodeterm {

// The running program's executable as bytes: the target of /proc/self/exe, never decoded.
struct ExecutablePath {
  std::string path;  // empty when it cannot be read
  int error = 0;     // the errno value of the failure
};
ExecutablePath FindExecutable();

// The executable's file name for the window's caption: the bytes after its last '/', shown as
// UTF-8 when they are valid UTF-8 and one character per byte otherwise; the application's name
// when the executable cannot be found.
QString ExecutableFileName();

// nodeterm's directory in the user's data directory, as the XDG base directory rules name it:
// $XDG_DATA_HOME/nodeterm when that is an absolute path (a relative one is ignored), otherwise
// $HOME/.local/share/nodeterm, whatever the executable's file name. Taken as bytes; empty when
// neither names an absolute path.
std::string DataDirectoryFrom(std::string_view xdgDataHome, std::string_view home);
// The same for this process: its environment, and the home of its passwd entry when HOME is
// empty or relative.
std::string UserDataDirectory();

struct NodeFilePlace {
  std::string directory;  // empty when error is set
  bool besideExecutable = false;
  std::string error;  // why there is no place: the executable's folder cannot be found
};

// Beside the executable when this process may create files in its directory, else in
// `dataDirectory`. An executable (or data directory) that cannot be found gives no place, never
// another folder.
NodeFilePlace ChooseNodeFilePlace(const ExecutablePath& executable,
                                  const std::string& dataDirectory);
// The place of this process's node.dat.
NodeFilePlace FindNodeFilePlace();

// Creates the directory and its missing parents (mode 0700, as for a user's data; as root in
// another user's folder, that user's, as GiveToFolderOwner gives them); gives 0 or the errno value
// of the first failure.
int CreateDirectories(const std::string& directory);

}  // namespace nodeterm
