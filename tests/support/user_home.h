// A home directory of the unprivileged user for a test of the real program, and where nodeterm
// keeps node.dat in it when it may not write beside the executable.
#pragma once

#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "support/file_faults.h"
#include "support/program_run.h"

namespace nodeterm::test {

struct UserHome {
  ScratchDirectory home{0700};
  UserHome() { chowned = ::chown(home.path().c_str(), kUnprivilegedId, kUnprivilegedId) == 0; }
  std::string dataDirectory() const { return home.path() + "/.local/share/nodeterm"; }
  std::string nodeFile() const { return dataDirectory() + "/node.dat"; }
  // The program's environment: this home, and no data directory of its own.
  std::vector<std::string> environment() const { return {"HOME=" + home.path(), "XDG_DATA_HOME="}; }
  bool chowned = false;  // false when the home could not be given to the user (not root)
};

}  // namespace nodeterm::test
