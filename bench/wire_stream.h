// The bytes a gateway sends for a number of lines of a cycle (the network's mix, or the hostile
// one), served piece by piece so that a million lines need no buffer of their own, and written to
// a pseudo-terminal as fast as it takes them.
#pragma once

#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstddef>
#include <cstring>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "line_mix.h"

namespace nodeterm::bench {

constexpr std::size_t kWriteChunk = 4096;  // bytes per write, as a serial driver hands them on
constexpr int kPollMilliseconds = 100;     // longest wait for room before looking at `stop`

// `lines` lines: the cycle (lines ended by line feeds) repeated, ended by one line whose value
// neither cycle sends, so the tree shows when the last line has arrived.
class WireStream {
 public:
  static constexpr const char* kLastLine = "250;19;1;0;4;1000.5";

  explicit WireStream(std::size_t lines, std::string cycle = MixBytes())
      : cycle_(std::move(cycle)) {
    std::vector<std::size_t> offsets{0};
    for (std::size_t at = 0; (at = cycle_.find('\n', at)) != std::string::npos; ++at) {
      offsets.push_back(at + 1);
    }
    const std::size_t cycleLines = offsets.size() - 1;
    const std::size_t before = lines > 0 ? lines - 1 : 0;
    prefix_ = before / cycleLines * cycle_.size() + offsets[before % cycleLines];
    last_ = std::string(kLastLine) + '\n';
    lines_ = lines;
  }

  std::size_t lines() const { return lines_; }
  std::size_t size() const { return prefix_ + last_.size(); }
  double bytesPerLine() const { return static_cast<double>(size()) / static_cast<double>(lines_); }

  // Copies the bytes [pos, pos + n) of the stream.
  void copy(std::size_t pos, char* out, std::size_t n) const {
    while (n > 0) {
      std::size_t taken;
      if (pos < prefix_) {
        const std::size_t at = pos % cycle_.size();
        taken = std::min({n, cycle_.size() - at, prefix_ - pos});
        std::memcpy(out, cycle_.data() + at, taken);
      } else {
        taken = std::min(n, size() - pos);
        std::memcpy(out, last_.data() + (pos - prefix_), taken);
      }
      pos += taken;
      out += taken;
      n -= taken;
    }
  }

 private:
  std::string cycle_;
  std::string last_;
  std::size_t prefix_ = 0;  // bytes of the lines before the last one
  std::size_t lines_ = 0;
};

// Writes the whole stream to a non-blocking descriptor in chunks, waiting while it is full;
// false when a write failed or `stop` was set.
inline bool WriteStream(int fd, const WireStream& stream, const std::atomic<bool>& stop) {
  char chunk[kWriteChunk];
  for (std::size_t pos = 0; pos < stream.size();) {
    const std::size_t n = std::min(kWriteChunk, stream.size() - pos);
    stream.copy(pos, chunk, n);
    for (std::size_t done = 0; done < n;) {
      const ssize_t written = ::write(fd, chunk + done, n - done);
      if (written > 0) {
        done += static_cast<std::size_t>(written);
      } else if (written < 0 && errno == EAGAIN) {
        if (stop) return false;
        pollfd p{fd, POLLOUT, 0};
        ::poll(&p, 1, kPollMilliseconds);
      } else if (written == 0 || errno != EINTR) {
        return false;
      }
    }
    pos += n;
  }
  return true;
}

// Writes the stream line by line at `linesPerSecond`, each line at its own time, as a slow
// device sends them; false when a write failed or `stop` was set.
inline bool WritePaced(int fd, const WireStream& stream, const std::atomic<bool>& stop,
                       double linesPerSecond) {
  using Clock = std::chrono::steady_clock;
  const auto start = Clock::now();
  char chunk[kWriteChunk];
  std::size_t line = 0;
  for (std::size_t pos = 0; pos < stream.size();) {
    const std::size_t n = std::min(kWriteChunk, stream.size() - pos);
    stream.copy(pos, chunk, n);
    std::size_t done = 0;
    while (done < n) {
      const char* feed = static_cast<const char*>(std::memchr(chunk + done, '\n', n - done));
      const std::size_t end = feed ? static_cast<std::size_t>(feed - chunk) + 1 : n;
      for (std::size_t at = done; at < end;) {
        if (stop) return false;
        const ssize_t written = ::write(fd, chunk + at, end - at);
        if (written > 0) {
          at += static_cast<std::size_t>(written);
        } else if (written < 0 && errno == EAGAIN) {
          pollfd p{fd, POLLOUT, 0};
          ::poll(&p, 1, kPollMilliseconds);
        } else if (written == 0 || errno != EINTR) {
          return false;
        }
      }
      done = end;
      if (feed) {
        ++line;
        std::this_thread::sleep_until(
            start + std::chrono::duration_cast<Clock::duration>(
                        std::chrono::duration<double>(static_cast<double>(line) / linesPerSecond)));
      }
    }
    pos += n;
  }
  return true;
}

}  // namespace nodeterm::bench
