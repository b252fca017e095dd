// A pseudo-terminal pair for tests of the serial link: the code under test opens the near end
// (the slave) by its path, the test plays the device on the far end (the master).
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

namespace nodeterm::test {

using namespace std::chrono_literals;

// How long a test waits for something that is expected to happen: a guard against a hang, not a
// measure, so it is long enough for a heavily loaded machine.
constexpr std::chrono::milliseconds kEventWait = 20s;

class PtyPair {
 public:
  // Throws std::runtime_error when the system gives no pair. The far end is raw and does not
  // block; the near end keeps the system's defaults until the code under test sets it up.
  PtyPair();
  ~PtyPair();
  PtyPair(const PtyPair&) = delete;
  PtyPair& operator=(const PtyPair&) = delete;

  const std::string& path() const { return path_; }
  int farFd() const { return far_; }
  // The test's own descriptor of the near end: keeps the terminal alive between opens and lets
  // the test look at its settings.
  int nearFd() const { return near_; }

  // Writes all bytes on the far end, processing Qt events while the terminal is full; false when
  // they were not all taken within the timeout.
  bool writeFar(std::string_view bytes, std::chrono::milliseconds timeout = kEventWait);
  // Reads on the far end until `count` bytes arrived or the timeout passed, processing Qt events
  // meanwhile; gives what arrived.
  std::string readFar(std::size_t count, std::chrono::milliseconds timeout = kEventWait);
  // Fills the near end's output until it takes nothing more, as a far end that never reads
  // leaves it; gives whether it got there (the bytes are 'f's).
  bool fillNearOutput();
  // Bytes waiting on the near end's input, not yet read by anyone.
  int nearWaiting() const;

  void closeFar();
  void closeNear();

 private:
  int far_ = -1;
  int near_ = -1;
  std::string path_;
};

// Processes Qt events until `done` holds or the timeout passed; gives done().
bool ProcessEventsUntil(const std::function<bool()>& done,
                        std::chrono::milliseconds timeout = kEventWait);
// Processes Qt events for the whole duration.
void ProcessEventsFor(std::chrono::milliseconds duration);
// The number of open descriptors of this process.
int OpenDescriptorCount();

}  // namespace nodeterm::test
