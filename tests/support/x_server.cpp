#include "x_server.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace nodeterm::test {

namespace {

constexpr int kStartWait = 30000;  // milliseconds: a guard against a hang, not a measure

}  // namespace

// Xvfb chooses a free display number itself and writes it to the descriptor given with
// -displayfd once it accepts clients.
PrivateXServer::PrivateXServer() {
  int ready[2];
  if (::pipe2(ready, O_CLOEXEC) != 0) {
    error_ = std::string("pipe: ") + std::strerror(errno);
    return;
  }
  const std::string fd = std::to_string(ready[1]);
  pid_ = ::fork();
  if (pid_ == 0) {
    ::fcntl(ready[1], F_SETFD, 0);  // kept through exec
    const int null = ::open("/dev/null", O_RDWR);
    ::dup2(null, STDIN_FILENO);
    ::dup2(null, STDOUT_FILENO);
    ::dup2(null, STDERR_FILENO);
    ::execlp("Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-nolisten", "tcp", "-screen", "0",
             "1280x1024x24", static_cast<char*>(nullptr));
    ::_exit(127);
  }
  ::close(ready[1]);
  if (pid_ < 0) {
    error_ = std::string("fork: ") + std::strerror(errno);
    ::close(ready[0]);
    return;
  }
  std::string number;
  for (;;) {
    pollfd p{ready[0], POLLIN, 0};
    if (::poll(&p, 1, kStartWait) <= 0) break;
    char c = 0;
    if (::read(ready[0], &c, 1) != 1 || c == '\n') break;
    number += c;
  }
  ::close(ready[0]);
  if (number.empty()) {
    error_ = "Xvfb did not start (is it installed? scripts/setup.sh test)";
    kill();
    return;
  }
  display_ = ":" + number;
}

PrivateXServer::~PrivateXServer() {
  kill();
}

void PrivateXServer::kill() {
  if (pid_ <= 0) return;
  ::kill(pid_, SIGKILL);
  ::waitpid(pid_, nullptr, 0);
  pid_ = -1;
}

}  // namespace nodeterm::test
