// The port's reader thread on a real pseudo-terminal pair: how often it reads what trickles in.
#include "link/port_reader.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>

#include "support/pty_pair.h"

namespace nodeterm {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// Bytes that come often but slowly, a byte every 2 ms, are read about once a rest (shorter while
// the window shows than while it does not), each read with what came meanwhile, not one by one:
// the thread then wakes up about once a rest. A byte that lands just as a read ends is read at
// once, and on a busy machine that happens now and then, so the count may pass the rests by half;
// reading byte by byte would take every one of them, and the shown rest where the window is
// hidden three times the rests.
TEST(PortReader, BytesThatComeOftenButSlowlyAreReadAboutOnceARest) {
  constexpr std::size_t kBytes = 120;
  for (const bool shown : {true, false}) {
    SCOPED_TRACE(shown);
    test::PtyPair pty;
    const int fd = ::open(pty.path().c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    termios raw{};
    ASSERT_EQ(tcgetattr(fd, &raw), 0);
    cfmakeraw(&raw);
    ASSERT_EQ(tcsetattr(fd, TCSANOW, &raw), 0);
    PortReader reader(65536);
    reader.setShown(shown);
    const auto rest = reader.pacer().rest();
    ASSERT_EQ(reader.start(fd), 0);
    std::thread gateway([&] {
      for (std::size_t i = 0; i < kBytes; ++i) {
        if (::write(pty.farFd(), "x", 1) != 1) return;
        std::this_thread::sleep_for(2ms);
      }
    });
    // What the reader holds is taken as soon as it says it holds something: one take for each
    // time it read.
    int takes = 0;
    std::string got;
    const auto start = Clock::now();
    while (got.size() < kBytes && Clock::now() - start < test::kEventWait) {
      pollfd ready{reader.readyDescriptor(), POLLIN, 0};
      if (::poll(&ready, 1, 100) <= 0) continue;
      char buffer[256];
      const std::size_t n = reader.take(buffer, sizeof buffer);
      if (n > 0) ++takes;
      got.append(buffer, n);
    }
    const auto rests = (Clock::now() - start) / rest;
    gateway.join();
    reader.stop();
    ::close(fd);
    EXPECT_EQ(got, std::string(kBytes, 'x'));
    EXPECT_LE(takes, rests + rests / 2 + 3) << rests << " rests";
  }
}

}  // namespace
}  // namespace nodeterm
