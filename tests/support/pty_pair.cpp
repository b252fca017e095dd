/*
 * Opens a pseudo-terminal pair and plays its far end on the thread that also runs the Qt events of
 * the code under test. writeFar and readFar hand ProcessEventsUntil a step that moves what it can
 * without waiting, and it repeats that step between rounds of events until the step reports
 * completion or time runs out. fillNearOutput works differently: it waits in poll and processes no
 * events.
 */
#include "pty_pair.h"

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QTimer>
#include <cerrno>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <system_error>

namespace nodeterm::test {

namespace {

[[noreturn]] void Throw(const char* what) {
  throw std::system_error(errno, std::generic_category(), what);
}

// True also when poll reports only a hangup or an error, so the read or write that follows may
// still fail.
bool WaitFd(int fd, short events, int milliseconds) {
  pollfd p{fd, events, 0};
  return poll(&p, 1, milliseconds) > 0;
}

}  // namespace

PtyPair::PtyPair() {
  char name[256] = {};
  if (openpty(&far_, &near_, name, nullptr, nullptr) != 0) Throw("openpty");
  path_ = name;
  termios t{};
  if (tcgetattr(far_, &t) != 0) Throw("tcgetattr");
  cfmakeraw(&t);
  if (tcsetattr(far_, TCSANOW, &t) != 0) Throw("tcsetattr");
  // A blocking write to a full terminal would stop the event loop, and with it a reader on the
  // near end that could make room.
  if (fcntl(far_, F_SETFL, fcntl(far_, F_GETFL) | O_NONBLOCK) != 0) Throw("fcntl");
}

PtyPair::~PtyPair() {
  closeFar();
  closeNear();
}

bool PtyPair::writeFar(std::string_view bytes, std::chrono::milliseconds timeout) {
  std::size_t done = 0;
  // `done` outlives each call, so a partial write resumes where it stopped. A full terminal and a
  // real error look alike here: both are retried until the timeout.
  auto writeSome = [&] {
    for (;;) {
      if (done == bytes.size()) return true;
      const ssize_t n = ::write(far_, bytes.data() + done, bytes.size() - done);
      if (n <= 0) return false;
      done += static_cast<std::size_t>(n);
    }
  };
  return ProcessEventsUntil(writeSome, timeout);
}

std::string PtyPair::readFar(std::size_t count, std::chrono::milliseconds timeout) {
  std::string got;
  auto readSome = [&] {
    char buffer[4096];
    while (got.size() < count && WaitFd(far_, POLLIN, 0)) {
      // Never takes more than was asked for, so later bytes stay for the next call: a count of
      // 5000 reads at most 4096, then at most the 904 left.
      const ssize_t n = ::read(far_, buffer, std::min(sizeof buffer, count - got.size()));
      if (n <= 0) break;
      got.append(buffer, static_cast<std::size_t>(n));
    }
    return got.size() >= count;
  };
  ProcessEventsUntil(readSome, timeout);
  return got;
}

// The kernel moves written bytes on to the far end's side in a worker of its own, which makes
// room again for a while after a write found none: full is when no room comes for half a second.
bool PtyPair::fillNearOutput() {
  const int flags = fcntl(near_, F_GETFL);
  if (flags < 0 || fcntl(near_, F_SETFL, flags | O_NONBLOCK) != 0) return false;
  const std::string block(4096, 'f');
  bool full = false;
  for (int round = 0; round < 1000 && !full; ++round) {
    while (::write(near_, block.data(), block.size()) > 0) {
    }
    full = !WaitFd(near_, POLLOUT, 500);
  }
  // Gives nearFd() its former blocking mode back, whether or not the output got full.
  fcntl(near_, F_SETFL, flags);
  return full;
}

int PtyPair::nearWaiting() const {
  int waiting = 0;
  return ioctl(near_, FIONREAD, &waiting) == 0 ? waiting : -1;
}

void PtyPair::closeFar() {
  if (far_ >= 0) ::close(far_);
  far_ = -1;
}

void PtyPair::closeNear() {
  if (near_ >= 0) ::close(near_);
  near_ = -1;
}

bool ProcessEventsUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout) {
  QDeadlineTimer deadline(timeout);
  QTimer tick;  // wakes the waiting below now and then, so `done` is tested without events too
  tick.start(2);
  while (!done()) {
    // Tested once more after the deadline, so a condition met by the last events still counts.
    if (deadline.hasExpired()) return done();
    QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
  }
  return true;
}

void ProcessEventsFor(std::chrono::milliseconds duration) {
  QDeadlineTimer deadline(duration);
  // The extra second lets the lambda's own deadline end the wait, not the timeout.
  ProcessEventsUntil([&] { return deadline.hasExpired(); }, duration + 1s);
}

int OpenDescriptorCount() {
  std::error_code error;
  int count = 0;
  for (std::filesystem::directory_iterator it("/proc/self/fd", error), end; !error && it != end;
       it.increment(error))
    ++count;
  return count - 1;  // the iterator's own descriptor
}

}  // namespace nodeterm::test
