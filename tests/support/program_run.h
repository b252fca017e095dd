// The real nodeterm binary (or a copy of it) as a child process, for tests of the whole program:
// on the offscreen platform, with the window probe preloaded (tests/probe/window_probe.cpp), as
// root or as an unprivileged user, with its output read line by line and real signals sent to it.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "support/file_bytes.h"  // the files a program run leaves

namespace nodeterm::test {

using namespace std::chrono_literals;

struct ProgramStart {
  explicit ProgramStart(std::string binary_, std::vector<std::string> environment_ = {},
                        std::optional<uid_t> user_ = {})
      : binary(std::move(binary_)), environment(std::move(environment_)), user(user_) {}

  std::string binary;
  // "NAME=value" entries set for the child on top of the test's own environment.
  std::vector<std::string> environment;
  // When set (and the test runs as root), the child takes this user and group id before it
  // starts the program, so the program meets the permissions a user meets. The probe is then
  // preloaded from a copy beside the binary, since the build folder may lie in a folder that
  // only its owner may enter; a binary or probe that user cannot reach fails the start at once,
  // with the reason on standard error (errors()).
  std::optional<uid_t> user;
  bool probe = true;  // preload the window probe
  // Signals the program is started with ignored, as nohup starts it; every other signal has its
  // default action and none is blocked, whatever the test itself was started with.
  std::vector<int> ignoredSignals;
  // Standard error is a pipe whose reading end is closed before the program starts.
  bool errorsClosed = false;
};

class RunningProgram {
 public:
  // Throws std::runtime_error when the child cannot be started.
  explicit RunningProgram(const ProgramStart& start);
  ~RunningProgram();  // a program still running is killed
  RunningProgram(const RunningProgram&) = delete;
  RunningProgram& operator=(const RunningProgram&) = delete;

  pid_t pid() const { return pid_; }
  // Waits for the next line of standard output that begins with `prefix` (earlier lines are
  // passed over); nothing when the timeout passed or the output ended first.
  std::optional<std::string> waitForLine(std::string_view prefix,
                                         std::chrono::milliseconds timeout = 60s);
  void sendSignal(int number) const;
  // Waits for the program's end; its wait status, or nothing when the timeout passed.
  std::optional<int> waitForExit(std::chrono::milliseconds timeout = 60s);
  // Everything the program wrote to standard error so far (read while waiting).
  const std::string& errors() const { return errors_; }

 private:
  // Reads what is waiting on both pipes for at most `wait`; false when both have ended.
  bool readSome(std::chrono::milliseconds wait);

  pid_t pid_ = -1;
  int out_ = -1;
  int err_ = -1;
  std::string pending_;  // output not yet split into lines
  std::vector<std::string> lines_;
  std::size_t nextLine_ = 0;
  std::string errors_;
  std::optional<int> status_;
};

// A directory made for the test and removed with everything in it at the end; `mode` is given to
// the directory itself.
class ScratchDirectory {
 public:
  explicit ScratchDirectory(mode_t mode = 0755);
  ~ScratchDirectory();
  ScratchDirectory(const ScratchDirectory&) = delete;
  ScratchDirectory& operator=(const ScratchDirectory&) = delete;
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

// A copy of `binary` as `directory`/nodeterm, mode 0755; gives its path.
std::string CopyProgram(const std::string& binary, const std::string& directory);

}  // namespace nodeterm::test
