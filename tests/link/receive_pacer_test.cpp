// The receive pacer on a fake clock: a reader that follows it, fed patterns of arrivals, reads as
// rarely as a rest allows and never keeps a byte longer than one rest.
#include "link/receive_pacer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <chrono>
#include <cstddef>
#include <string>
#include <vector>

namespace nodeterm {
namespace {

using namespace std::chrono_literals;
using Clock = ReceivePacer::Clock;
using std::chrono::milliseconds;

struct Arrival {
  milliseconds at;
  std::size_t bytes;
};

// `count` arrivals of `bytes` each, `every` apart from `from` on.
std::vector<Arrival> Every(milliseconds every, std::size_t bytes, int count, milliseconds from = {}) {
  std::vector<Arrival> arrivals;
  for (int i = 0; i < count; ++i) arrivals.push_back({from + i * every, bytes});
  return arrivals;
}

std::vector<Arrival> operator+(std::vector<Arrival> a, const std::vector<Arrival>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

struct Reads {
  int reads = 0;
  milliseconds longestWait{0};  // from a byte's arrival to the read that took it
  bool fastAtEnd = false;       // whether a receive run takes more right after the last read
};

// A reader as the port's thread is: it waits for the device, reads everything that has arrived
// and then rests as long as the pacer says; a read after a rest that finds nothing leaves it
// waiting for the next arrival again.
Reads Follow(const std::vector<Arrival>& arrivals, bool shown) {
  ReceivePacer pacer;
  pacer.setShown(shown);
  const Clock::time_point zero{};
  Reads run;
  std::size_t next = 0;
  std::optional<Clock::time_point> restEnd;
  Clock::time_point lastRead{};
  while (next < arrivals.size()) {
    const Clock::time_point arrives = zero + arrivals[next].at;
    const Clock::time_point now = restEnd ? std::max(*restEnd, arrives) : arrives;
    std::size_t bytes = 0;
    for (; next < arrivals.size() && zero + arrivals[next].at <= now; ++next) {
      bytes += arrivals[next].bytes;
      run.longestWait = std::max(
          run.longestWait, std::chrono::duration_cast<milliseconds>(now - zero - arrivals[next].at));
    }
    ++run.reads;
    lastRead = now;
    restEnd = pacer.afterRead(now, bytes, false);
  }
  run.fastAtEnd = pacer.takesMore(lastRead, lastRead);
  return run;
}

TEST(ReceivePacer, RestsAreTwoFramesShownAndSixHidden) {
  ReceivePacer pacer;
  EXPECT_EQ(pacer.rest(), 32ms);  // a window shows until told otherwise
  pacer.setShown(false);
  EXPECT_EQ(pacer.rest(), 96ms);
  pacer.setShown(true);
  EXPECT_EQ(pacer.rest(), 32ms);
}

// Patterns of arrivals and how a reader that follows the pacer takes them.
TEST(ReceivePacer, ReadsAtMostOnceARestAndKeepsNoByteLongerThanOne) {
  struct Case {
    const char* what;
    std::vector<Arrival> arrivals;
    bool shown;
    int reads;
    milliseconds longestWait;
    bool fastAtEnd;
  };
  const Case cases[] = {
      // Lines further apart than a rest are read as they come.
      {"10 lines/s, shown", Every(100ms, 20, 10), true, 10, 0ms, false},
      {"a line a second, hidden", Every(1000ms, 20, 3), false, 3, 0ms, false},
      // Closer together: one read a rest, each with what came meanwhile (41 lines in 1 s).
      {"40 lines/s, hidden", Every(25ms, 20, 41), false, 13, 93ms, false},
      {"40 lines/s, shown", Every(25ms, 20, 41), true, 33, 31ms, false},
      {"a byte every 2 ms, shown", Every(2ms, 1, 120), true, 10, 30ms, false},
      // A burst's first bytes are read at once, the rest of it one rest later; after a quiet
      // time, at once again.
      {"a burst, then a line after a quiet time", Every(1ms, 20, 3) + Every(1ms, 20, 1, 500ms),
       true, 4, 31ms, false},
      // A flood is read at once as soon as a rest or two bring more than a slow stream does, and a
      // run then goes on taking bytes for its frame.
      {"a flood of 4 KiB a millisecond", Every(1ms, 4096, 100), true, 69, 31ms, true},
      {"a flood, hidden", Every(1ms, 4096, 200), false, 105, 95ms, true},
      // A stream that slows down is slow again once two rests brought little.
      {"a flood, then 10 lines/s", Every(1ms, 4096, 100) + Every(100ms, 20, 5, 300ms), true, 74,
       31ms, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const Reads run = Follow(c.arrivals, c.shown);
    EXPECT_EQ(run.reads, c.reads);
    EXPECT_EQ(run.longestWait, c.longestWait);
    EXPECT_LE(run.longestWait, c.shown ? ReceivePacer::kShownRest : ReceivePacer::kHiddenRest);
    EXPECT_EQ(run.fastAtEnd, c.fastAtEnd);
  }
}

// A read that left bytes waiting is followed by another at once, however slow the stream; so is
// the first read after a quiet time. The next read after it rests.
TEST(ReceivePacer, BytesLeftWaitingAndBytesAfterAQuietTimeAreReadAtOnce) {
  ReceivePacer pacer;
  const Clock::time_point now{1s};
  EXPECT_FALSE(pacer.afterRead(now, 10, false));  // the first read
  EXPECT_FALSE(pacer.afterRead(now + 1ms, 10, true));
  EXPECT_EQ(pacer.afterRead(now + 2ms, 10, false), now + 2ms + ReceivePacer::kShownRest);
  // Two rests without a read: quiet again.
  EXPECT_FALSE(pacer.afterRead(now + 2ms + 2 * ReceivePacer::kShownRest, 10, false));
}

// A receive run waits for more only while the stream is fast, and only for a frame after it
// began; a pacer that was reset knows no stream.
TEST(ReceivePacer, ARunTakesMoreOnlyInAFastStreamAndForAFrame) {
  ReceivePacer pacer;
  const Clock::time_point start{1s};
  EXPECT_FALSE(pacer.takesMore(start, start));
  EXPECT_FALSE(pacer.afterRead(start, ReceivePacer::kSlowBytes, false));
  EXPECT_TRUE(pacer.takesMore(start, start));
  EXPECT_TRUE(pacer.takesMore(start, start + kFramePeriod - 1ms));
  EXPECT_FALSE(pacer.takesMore(start, start + kFramePeriod));
  pacer.reset();
  EXPECT_FALSE(pacer.takesMore(start, start));
  EXPECT_FALSE(pacer.afterRead(start, ReceivePacer::kSlowBytes / 2, false));  // the first read
  EXPECT_TRUE(pacer.afterRead(start + 1ms, ReceivePacer::kSlowBytes / 2 - 1, false));
  EXPECT_FALSE(pacer.takesMore(start, start + 1ms));
}

}  // namespace
}  // namespace nodeterm
