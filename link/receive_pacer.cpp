#include "link/receive_pacer.h"

namespace nodeterm {

// The reads are counted in spans of a rest, each from the read that began it; a span that began
// two rests or more before the next read brought nothing since. A read after such a quiet time
// is not followed by a rest: the next bytes are as likely to come late, and a rest then would
// only wake the thread once more.
std::optional<ReceivePacer::Clock::time_point> ReceivePacer::afterRead(Clock::time_point now,
                                                                       std::size_t bytes,
                                                                       bool moreWaiting) {
  const Clock::duration span = rest();
  if (now - spanStart_ >= span) {
    lastSpanBytes_ = now - spanStart_ < 2 * span ? spanBytes_ : 0;
    spanBytes_ = 0;
    spanStart_ = now;
  }
  const bool often = spanBytes_ + lastSpanBytes_ > 0;  // a read within the last two rests
  spanBytes_ += bytes;
  const bool fast = spanBytes_ + lastSpanBytes_ >= kSlowBytes;
  fast_ = fast;
  if (fast || moreWaiting || !often) return std::nullopt;
  return now + span;
}

void ReceivePacer::reset() {
  fast_ = false;
  spanStart_ = {};
  spanBytes_ = 0;
  lastSpanBytes_ = 0;
}

}  // namespace nodeterm
