// A thousand connects and hang-ups through the real window on pseudo-terminals, as a gateway
// that is unplugged and plugged in again all day: each one costs nothing that stays, so memory
// after the last is that after the first, within the allocator's own fluctuation.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <string>

#include "link/com_port.h"
#include "support/process_memory.h"
#include "support/pty_pair.h"
#include "window_harness.h"
#include "window_line.h"

namespace nodeterm {
namespace {

using test::MemoryInUse;
using test::ProcessEventsUntil;
using test::PtyPair;
using testing::ChoosePort;
using testing::ClickConnectButton;
using testing::WindowHarness;

constexpr int kCycles = 1000;
constexpr int kMeasureEvery = 50;  // cycles
// Growth allowed over the first cycle's: the allocator's and the toolkit's fluctuation. What
// each cycle kept before (copies of the connect button's image in the style's cache, about
// 40 KiB a cycle up to that cache's 10 MiB) passes it after some 50 cycles.
constexpr std::size_t kMemorySlack = 2 * 1024 * 1024;  // bytes

// One cycle: connect, a line arrives, the far end hangs up, the port notices, the user
// disconnects.
void ConnectAndHangUp(TForm1& form, int cycle) {
  PtyPair pty;
  ChoosePort(form, pty.path());
  ClickConnectButton(form);
  ASSERT_TRUE(form.ComPort1->connected());
  ASSERT_TRUE(pty.writeFar("1;2;1;0;0;" + std::to_string(cycle) + "\n"));
  ASSERT_TRUE(
      ProcessEventsUntil([&] { return form.lastMessage().Payload == std::to_string(cycle); }));
  pty.closeFar();
  ASSERT_TRUE(ProcessEventsUntil([&] { return !form.ComPort1->watching(); }));
  ClickConnectButton(form);
  ASSERT_FALSE(form.ComPort1->connected());
}

TEST(Reconnects, AThousandConnectsAndHangUpsKeepMemoryAtTheFirstsLevel) {
  WindowHarness window;
  TForm1& form = window.form();
  ASSERT_NO_FATAL_FAILURE(ConnectAndHangUp(form, 1));
  const std::size_t first = MemoryInUse();
  ASSERT_GT(first, 0u);
  std::size_t most = first;
  for (int cycle = 2; cycle <= kCycles; ++cycle) {
    SCOPED_TRACE("cycle " + std::to_string(cycle));
    ASSERT_NO_FATAL_FAILURE(ConnectAndHangUp(form, cycle));
    if (cycle % kMeasureEvery == 0) most = std::max(most, MemoryInUse());
  }
  EXPECT_LE(most, first + kMemorySlack)
      << "first cycle " << first / 1024 << " KiB, most " << most / 1024 << " KiB";
  EXPECT_TRUE(form.isVisible());
  EXPECT_TRUE(window.errors().empty());
}

}  // namespace
}  // namespace nodeterm
