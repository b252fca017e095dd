// ReceivePacer: when the bytes that arrive on the port reach the window. One rule, on one clock,
// for the reader thread (read again at once, or rest until a time) and for the port's receive
// runs on the user-interface thread (take more now, or end the run).
//
// Contract:
// - The stream is fast while the reads of the current rest and the one before it brought at least
//   kSlowBytes (a flood: far more than any serial line carries in two rests); otherwise slow.
// - Fast: the reader reads again at once, and a receive run goes on taking bytes, waiting for
//   more, until a frame after it began; the window so repaints about once a frame.
// - Slow: after a read that left nothing waiting and followed another within two rests, the
//   reader rests until one rest after that read, and what came meanwhile is one read and one
//   receive event; a read after a quieter time is read as it comes. A run ends once it finds
//   nothing more. Nothing else rests, so a byte reaches the window at most one rest after it
//   arrived, and a slow stream wakes the window at most about once a rest.
// - The rest is two frames while the window shows, six frames (about a tenth of a second) while it
//   does not, when nothing is drawn and only the stamps and the answers are waited for.
// The reader thread calls afterRead(); any thread may call setShown() and takesMore().
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <optional>

#include "link/frame.h"

namespace nodeterm {

class ReceivePacer {
 public:
  using Clock = std::chrono::steady_clock;

  static constexpr std::chrono::milliseconds kShownRest = 2 * kFramePeriod;
  static constexpr std::chrono::milliseconds kHiddenRest = 6 * kFramePeriod;
  static constexpr std::size_t kSlowBytes = 16384;  // at most this in two rests: a slow stream

  // Whether the window shows (it does until told otherwise).
  void setShown(bool shown) { shown_ = shown; }
  bool shown() const { return shown_; }
  std::chrono::milliseconds rest() const { return shown_ ? kShownRest : kHiddenRest; }

  // After a read of `bytes` at `now`, `moreWaiting` when the device had more than the read took:
  // when to read again, or nothing for at once.
  std::optional<Clock::time_point> afterRead(Clock::time_point now, std::size_t bytes,
                                             bool moreWaiting);

  // Whether a receive run that began at `start` waits at `now` for more bytes to take.
  bool takesMore(Clock::time_point start, Clock::time_point now) const {
    return fast_ && now < start + kFramePeriod;
  }

  // Forgets the stream, as before the first read of a connection.
  void reset();

 private:
  std::atomic<bool> shown_{true};
  std::atomic<bool> fast_{false};
  // The reader's own: the bytes read in the current rest's span and in the one before it.
  Clock::time_point spanStart_{};
  std::size_t spanBytes_ = 0;
  std::size_t lastSpanBytes_ = 0;
};

}  // namespace nodeterm
