// The serial link built as on a system without the arbitrary-speed interface (termios2): the
// baud table's standard rates still open the port and set the line, the others fail at connect
// and at a change of rate with an error that names the rate, and leave the port as it was.
#include <gtest/gtest.h>
#include <sys/ioctl.h>

#include <QCoreApplication>
#include <functional>
#include <set>
#include <string>

#include "link/com_port.h"
#include "link/com_port_speed.h"
#include "support/port_checks.h"
#include "support/pty_pair.h"

namespace nodeterm {
namespace {

using test::ErrorOf;
using test::ExclusiveFlag;
using test::OpenDescriptorCount;
using test::PtyPair;

// The rates of the baud table that have a termios constant of their own.
const std::set<int> kStandardRates = {110,  300,   600,   1200,  2400,  4800,
                                      9600, 19200, 38400, 57600, 115200};

int RateOf(const BaudEntry& entry) {
  return entry.bitsPerSecond != 0 ? entry.bitsPerSecond : TComPort::kCustomBaudRate;
}

TEST(SpeedFallback, TheLinkIsBuiltWithoutArbitrarySpeeds) {
  EXPECT_EQ(SetLineWithSpeed(-1, LineFlags{}, 14400), kSpeedNotSupported);
}

TEST(SpeedFallback, StandardRatesConnectAndTheOthersFailNamingTheRate) {
  int standard = 0, other = 0;
  for (const BaudEntry& entry : BaudTable()) {
    SCOPED_TRACE(entry.text);
    PtyPair pty;
    TComPort port;
    port.setPort(pty.path());
    port.setBaudRate(entry.rate);
    const int descriptors = OpenDescriptorCount();
    const int rate = RateOf(entry);
    if (kStandardRates.count(rate)) {
      ++standard;
      EXPECT_EQ(ErrorOf([&] { port.setConnected(true); }), "no error");
      EXPECT_TRUE(port.connected());
      EXPECT_EQ(ReadLineSpeeds(pty.nearFd()).output, static_cast<unsigned>(rate));
      EXPECT_EQ(ReadLineSpeeds(pty.nearFd()).input, static_cast<unsigned>(rate));
    } else {
      ++other;
      EXPECT_EQ(ErrorOf([&] { port.setConnected(true); }),
                "Baud rate " + std::to_string(rate) + " not supported");
      EXPECT_FALSE(port.connected());
      EXPECT_EQ(ExclusiveFlag(pty.nearFd()), 0);  // the device was let go
      EXPECT_EQ(OpenDescriptorCount(), descriptors);
    }
  }
  EXPECT_EQ(standard, 12);  // Custom (9600) and the eleven standard entries
  EXPECT_EQ(other, 4);      // 14400, 56000, 128000, 256000
}

TEST(SpeedFallback, ChangingAnOpenPortToAnUnsupportedRateLeavesItAsItWas) {
  PtyPair pty;
  TComPort port;
  port.setPort(pty.path());
  port.setConnected(true);
  ASSERT_EQ(ReadLineSpeeds(pty.nearFd()).output, 38400u);
  EXPECT_EQ(ErrorOf([&] { port.setBaudRate(TBaudRate::br128000); }),
            "Baud rate 128000 not supported");
  EXPECT_TRUE(port.connected());
  EXPECT_EQ(ReadLineSpeeds(pty.nearFd()).output, 38400u);
  EXPECT_EQ(ErrorOf([&] { port.setBaudRate(TBaudRate::br115200); }), "no error");
  EXPECT_EQ(ReadLineSpeeds(pty.nearFd()).output, 115200u);
}

}  // namespace
}  // namespace nodeterm
