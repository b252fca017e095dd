// The reader of an open port: a thread of its own that waits for the device, reads what arrives
// into a bounded buffer (NUL bytes dropped) and records what ended the reading, after the bytes
// that came before it. The user-interface thread takes the bytes from here; a descriptor that is
// readable while bytes or the end wait to be taken wakes its event loop. While the buffer is full
// the thread reads nothing, so the terminal's own buffer fills and the far end's writes wait;
// between reads it rests as its ReceivePacer says, so a slow stream wakes the window about once a
// rest and not at every few bytes.
#pragma once

#include <chrono>
#include <cstddef>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "link/receive_pacer.h"

namespace nodeterm {

class PortReader {
 public:
  // `capacity`: the most bytes read ahead and not yet taken.
  explicit PortReader(std::size_t capacity);
  ~PortReader();
  PortReader(const PortReader&) = delete;
  PortReader& operator=(const PortReader&) = delete;

  // Readable while bytes or the end wait to be taken; the same descriptor for every start.
  int readyDescriptor() const { return ready_; }

  // Starts reading the non-blocking descriptor `fd` on the thread, which uses it alone until
  // stop(). Gives 0, or the system's code when no thread could be started.
  int start(int fd);
  // Wakes the thread and waits for its end, then discards what it had read: the descriptor is
  // the caller's again. Nothing when not started.
  void stop() noexcept;

  // Moves up to `count` bytes that arrived, in order, to `buffer`; gives how many.
  std::size_t take(char* buffer, std::size_t count);
  // What ended the reading, once every byte before it was taken: 0 for the end of file, else
  // the read's error code. Nothing while reading goes on or bytes wait.
  std::optional<int> end() const;
  // Bytes read and not yet taken.
  std::size_t buffered() const;

  // The pace of the reads, which the port's receive runs follow too.
  const ReceivePacer& pacer() const { return pacer_; }
  // Whether the window shows: its rests are shorter then. A rest that goes on is ended when the
  // window comes to show.
  void setShown(bool shown);

 private:
  void run(int fd);
  void restUntil(std::chrono::steady_clock::time_point until);
  void append(const char* bytes, std::size_t count);
  void finish(int code);
  std::size_t pending() const { return buffer_.size() - head_; }
  void signalReady();

  const std::size_t capacity_;
  int ready_ = -1;  // eventfd: set while something waits to be taken
  int wake_ = -1;   // eventfd: wakes the thread to stop, or when room was made
  int setupError_ = 0;
  std::thread thread_;

  mutable std::mutex mutex_;  // guards everything below
  std::vector<char> buffer_;  // read bytes: [head_, size())
  std::size_t head_ = 0;
  std::optional<int> end_;
  bool stopping_ = false;
  bool waitingForRoom_ = false;  // the thread sleeps until take() makes room
  bool readySet_ = false;

  ReceivePacer pacer_;  // its reads are the thread's own
};

}  // namespace nodeterm
