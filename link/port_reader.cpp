/*
 * Carries bytes from a descriptor to a consumer through one mutex-guarded buffer. The thread in
 * run() polls, reads outside the lock, appends and may rest, while take() empties the buffer from
 * the other side. Two eventfds link them: one tells the consumer that something waits, the other
 * cuts short the thread's polls. Wake-ups carry no reason, so run() reads the shared flags afresh
 * on every pass. stop() joins the thread before resetting the state, which lets start() be called
 * again.
 */
#include "link/port_reader.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <system_error>

namespace nodeterm {

namespace {

void Signal(int fd) {
  const std::uint64_t one = 1;
  [[maybe_unused]] const ssize_t n = ::write(fd, &one, sizeof one);  // only fails when full
}

void Drain(int fd) {
  std::uint64_t count = 0;
  [[maybe_unused]] const ssize_t n = ::read(fd, &count, sizeof count);  // EAGAIN: was clear
}

bool Readable(int fd) {
  pollfd p{fd, POLLIN, 0};
  return ::poll(&p, 1, 0) > 0;
}

// Non-blocking, because stop() drains both events without knowing whether they are set; a blocking
// read of a clear one would hang there.
int MakeEvent() {
  return ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
}

}  // namespace

PortReader::PortReader(std::size_t capacity) : capacity_(capacity) {
  ready_ = MakeEvent();
  if (ready_ < 0) setupError_ = errno;
  wake_ = MakeEvent();
  if (wake_ < 0 && setupError_ == 0) setupError_ = errno;
  buffer_.reserve(capacity_);
}

PortReader::~PortReader() {
  stop();
  if (ready_ >= 0) ::close(ready_);
  if (wake_ >= 0) ::close(wake_);
}

int PortReader::start(int fd) {
  if (setupError_ != 0) return setupError_;
  pacer_.reset();  // no thread runs: the pacer is ours until it starts
  try {
    // Must not be reached while a thread runs: assigning over a joinable std::thread terminates
    // the program.
    thread_ = std::thread(&PortReader::run, this, fd);
  } catch (const std::system_error& error) {
    return error.code().value();
  }
  return 0;
}

void PortReader::stop() noexcept {
  if (!thread_.joinable()) return;
  {
    const std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  Signal(wake_);
  thread_.join();
  // The thread is gone: nothing touches the state or the descriptor any more.
  buffer_.clear();
  head_ = 0;
  end_.reset();
  stopping_ = false;
  waitingForRoom_ = false;
  readySet_ = false;
  Drain(ready_);
  Drain(wake_);
}

std::size_t PortReader::take(char* buffer, std::size_t count) {
  const std::lock_guard lock(mutex_);
  const std::size_t n = std::min(pending(), count);
  std::memcpy(buffer, buffer_.data() + head_, n);
  head_ += n;
  if (head_ == buffer_.size()) {
    buffer_.clear();
    head_ = 0;
  }
  if (n > 0 && waitingForRoom_) {
    waitingForRoom_ = false;
    Signal(wake_);
  }
  // A recorded end keeps the event set even with no bytes left, so the consumer is still woken to
  // ask end().
  if (readySet_ && pending() == 0 && !end_) {
    readySet_ = false;
    Drain(ready_);
  }
  return n;
}

std::optional<int> PortReader::end() const {
  const std::lock_guard lock(mutex_);
  return pending() == 0 ? end_ : std::nullopt;
}

std::size_t PortReader::buffered() const {
  const std::lock_guard lock(mutex_);
  return pending();
}

// Waits for the device while there is room, and for the wake-up; reads what has arrived, at most
// the room left. The device going away or failing ends the reading.
void PortReader::run(int fd) {
  std::vector<char> chunk(capacity_);
  for (;;) {
    std::size_t room = 0;
    {
      const std::lock_guard lock(mutex_);
      if (stopping_) return;
      room = capacity_ - pending();
      // Set under the same lock that measured the room, so a take() coming later sees it and
      // signals; no wake-up is lost.
      waitingForRoom_ = room == 0;
    }
    // poll() skips a negative descriptor. With a full buffer, watching the device would return at
    // once, again and again.
    pollfd watched[2] = {{wake_, POLLIN, 0}, {room > 0 ? fd : -1, POLLIN, 0}};
    if (::poll(watched, 2, -1) < 0) {
      if (errno == EINTR || errno == EAGAIN) continue;
      return finish(errno);
    }
    if (watched[0].revents != 0) Drain(wake_);
    if (watched[1].revents == 0) continue;
    const ssize_t n = ::read(fd, chunk.data(), room);
    if (n > 0) {
      // Reading "A", NUL, "B" appends 2 bytes, but the pacer below is told 3, the raw count.
      char* const end = std::remove(chunk.data(), chunk.data() + n, '\0');
      append(chunk.data(), static_cast<std::size_t>(end - chunk.data()));
      const auto now = std::chrono::steady_clock::now();
      const bool moreWaiting = static_cast<std::size_t>(n) == room || Readable(fd);
      if (const auto until = pacer_.afterRead(now, static_cast<std::size_t>(n), moreWaiting)) {
        restUntil(*until);
      }
    } else if (n == 0) {
      return finish(0);
    } else if (errno != EAGAIN && errno != EINTR) {
      return finish(errno);
    }
  }
}

void PortReader::setShown(bool shown) {
  const bool wasShown = pacer_.shown();
  pacer_.setShown(shown);
  if (shown && !wasShown) Signal(wake_);
}

// Waits until `until`, or until stop(), take() or the window coming to show wakes the thread.
void PortReader::restUntil(std::chrono::steady_clock::time_point until) {
  // Rounded up: 2.3 ms left waits 3 ms, where rounding down would end the rest early.
  const auto left =
      std::chrono::ceil<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
  if (left.count() <= 0) return;
  pollfd wake{wake_, POLLIN, 0};
  if (::poll(&wake, 1, static_cast<int>(left.count())) > 0) Drain(wake_);
}

void PortReader::append(const char* bytes, std::size_t count) {
  if (count == 0) return;
  const std::lock_guard lock(mutex_);
  // Dropping the taken bytes first keeps the size within the capacity reserved at construction, so
  // the insert never reallocates.
  if (head_ > 0) {
    buffer_.erase(buffer_.begin(), buffer_.begin() + static_cast<std::ptrdiff_t>(head_));
    head_ = 0;
  }
  buffer_.insert(buffer_.end(), bytes, bytes + count);
  signalReady();
}

void PortReader::finish(int code) {
  const std::lock_guard lock(mutex_);
  end_ = code;
  signalReady();
}

// Call with the mutex held: readySet_ mirrors the event, so repeated appends write to it once
// until take() clears both.
void PortReader::signalReady() {
  if (readySet_) return;
  readySet_ = true;
  Signal(ready_);
}

}  // namespace nodeterm
