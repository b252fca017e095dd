#include "program_run.h"

#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <stdexcept>

namespace nodeterm::test {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

void SetEntry(const std::string& entry) {
  const std::size_t equals = entry.find('=');
  ::setenv(entry.substr(0, equals).c_str(), entry.substr(equals + 1).c_str(), 1);
}

constexpr int kCannotStart = 126;  // the child's exit status when the program cannot start

// What the child reports before it gives up; made before the fork, which must not allocate.
struct StartFailures {
  std::string noUser;
  std::string unreachable;
};

void Report(const std::string& text) {
  if (::write(STDERR_FILENO, text.data(), text.size()) < 0) return;  // nothing left to tell
}

// Signal actions and the signal mask are inherited through exec: the program starts with those
// its test asks for, and leaves no core file when a signal ends it.
void PrepareSignals(const ProgramStart& start) {
  for (int number = 1; number < NSIG; ++number) ::signal(number, SIG_DFL);
  for (const int number : start.ignoredSignals) ::signal(number, SIG_IGN);
  sigset_t none;
  ::sigemptyset(&none);
  ::sigprocmask(SIG_SETMASK, &none, nullptr);
  const rlimit noCore{0, 0};
  ::setrlimit(RLIMIT_CORE, &noCore);
}

// In the child, between fork and exec: only calls that are safe there.
[[noreturn]] void StartChild(const ProgramStart& start, const std::string& probe,
                             const StartFailures& failures, int out, int err) {
  ::dup2(out, STDOUT_FILENO);
  ::dup2(err, STDERR_FILENO);
  PrepareSignals(start);
  if (start.user && ::geteuid() == 0) {
    const gid_t group = static_cast<gid_t>(*start.user);
    if (::setgroups(0, nullptr) != 0 || ::setgid(group) != 0 || ::setuid(*start.user) != 0) {
      Report(failures.noUser);
      ::_exit(kCannotStart);
    }
    if (::access(start.binary.c_str(), X_OK) != 0 ||
        (!probe.empty() && ::access(probe.c_str(), R_OK) != 0)) {
      Report(failures.unreachable);
      ::_exit(kCannotStart);
    }
  }
  ::execl(start.binary.c_str(), start.binary.c_str(), static_cast<char*>(nullptr));
  ::_exit(127);
}

// The probe as the program's user may load it: the build's own, or for another user a copy
// beside the binary, in the folder the test made for it.
std::string ProbeFor(const ProgramStart& start) {
  if (!start.probe) return {};
  if (!start.user) return NODETERM_WINDOW_PROBE;
  const std::string copy = fs::path(start.binary).parent_path() / "window_probe.so";
  fs::copy_file(NODETERM_WINDOW_PROBE, copy, fs::copy_options::overwrite_existing);
  ::chmod(copy.c_str(), 0644);
  return copy;
}

}  // namespace

RunningProgram::RunningProgram(const ProgramStart& start) {
  int out[2], err[2];
  if (::pipe2(out, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
  if (::pipe2(err, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
  // The environment is prepared before the fork: setenv allocates.
  std::vector<std::string> environment = {"QT_QPA_PLATFORM=offscreen",
                                          // a preloaded probe comes before the sanitizers'
                                          // runtime; the toolkit's own leaks are not ours
                                          "ASAN_OPTIONS=detect_leaks=0:verify_asan_link_order=0"};
  const std::string probe = ProbeFor(start);
  if (!probe.empty()) environment.push_back("LD_PRELOAD=" + probe);
  environment.insert(environment.end(), start.environment.begin(), start.environment.end());
  std::vector<std::pair<std::string, std::optional<std::string>>> saved;
  for (const std::string& entry : environment) {
    const std::string name = entry.substr(0, entry.find('='));
    const char* old = std::getenv(name.c_str());
    saved.emplace_back(name, old ? std::optional<std::string>(old) : std::nullopt);
    SetEntry(entry);
  }
  const std::string user = start.user ? std::to_string(*start.user) : std::string();
  const StartFailures failures{"cannot become user " + user + " to start " + start.binary + "\n",
                               "user " + user + " cannot run " + start.binary +
                                   (probe.empty() ? "" : " or read " + probe) +
                                   ": put them in a folder that user may enter\n"};
  pid_ = ::fork();
  if (pid_ == 0) StartChild(start, probe, failures, out[1], err[1]);
  for (const auto& [name, value] : saved) {
    if (value) {
      ::setenv(name.c_str(), value->c_str(), 1);
    } else {
      ::unsetenv(name.c_str());
    }
  }
  ::close(out[1]);
  ::close(err[1]);
  out_ = out[0];
  err_ = err[0];
  if (start.errorsClosed) {
    ::close(err_);
    err_ = -1;
  }
  if (pid_ < 0) throw std::runtime_error("fork");
}

RunningProgram::~RunningProgram() {
  if (!status_) {
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
  }
  if (out_ >= 0) ::close(out_);
  if (err_ >= 0) ::close(err_);
}

bool RunningProgram::readSome(std::chrono::milliseconds wait) {
  pollfd fds[2] = {{out_, POLLIN, 0}, {err_, POLLIN, 0}};
  if (out_ < 0 && err_ < 0) return false;
  if (::poll(fds, 2, static_cast<int>(wait.count())) <= 0) return true;
  char buffer[4096];
  for (int i = 0; i < 2; ++i) {
    int& fd = i == 0 ? out_ : err_;
    if (fd < 0 || fds[i].revents == 0) continue;
    const ssize_t got = ::read(fd, buffer, sizeof buffer);
    if (got <= 0) {
      ::close(fd);
      fd = -1;
      continue;
    }
    if (i == 1) {
      errors_.append(buffer, static_cast<std::size_t>(got));
      continue;
    }
    pending_.append(buffer, static_cast<std::size_t>(got));
    for (std::size_t end; (end = pending_.find('\n')) != std::string::npos;) {
      lines_.push_back(pending_.substr(0, end));
      pending_.erase(0, end + 1);
    }
  }
  return true;
}

std::optional<std::string> RunningProgram::waitForLine(std::string_view prefix,
                                                       std::chrono::milliseconds timeout) {
  const Clock::time_point until = Clock::now() + timeout;
  for (;;) {
    while (nextLine_ < lines_.size()) {
      const std::string& line = lines_[nextLine_++];
      if (line.starts_with(prefix)) return line;
    }
    if (Clock::now() >= until) return std::nullopt;
    if (out_ < 0) {
      // The output has ended: what the program said on standard error is read to its end too,
      // so the caller can show why.
      while (err_ >= 0 && Clock::now() < until) readSome(20ms);
      return std::nullopt;
    }
    readSome(20ms);
  }
}

void RunningProgram::sendSignal(int number) const {
  ::kill(pid_, number);
}

std::optional<int> RunningProgram::waitForExit(std::chrono::milliseconds timeout) {
  const Clock::time_point until = Clock::now() + timeout;
  while (!status_) {
    int status = 0;
    if (::waitpid(pid_, &status, WNOHANG) == pid_) {
      status_ = status;
      break;
    }
    if (Clock::now() >= until) return std::nullopt;
    if (!readSome(20ms)) ::usleep(20000);
  }
  while (readSome(0ms) && (out_ >= 0 || err_ >= 0)) {
  }
  return status_;
}

ScratchDirectory::ScratchDirectory(mode_t mode) {
  std::string pattern = (fs::temp_directory_path() / "nodeterm-test-XXXXXX").string();
  if (!::mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp");
  path_ = pattern;
  ::chmod(path_.c_str(), mode);
}

ScratchDirectory::~ScratchDirectory() {
  std::error_code error;
  fs::permissions(path_, fs::perms::owner_all, fs::perm_options::add, error);
  fs::remove_all(path_, error);
}

std::string CopyProgram(const std::string& binary, const std::string& directory) {
  const std::string copy = directory + "/nodeterm";
  fs::copy_file(binary, copy, fs::copy_options::overwrite_existing);
  ::chmod(copy.c_str(), 0755);
  return copy;
}

}  // namespace nodeterm::test
