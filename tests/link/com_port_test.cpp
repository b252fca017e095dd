// The port class on real pseudo-terminal pairs: opening for this program alone, line settings and
// speeds, the receive event, sending, and the errors of each.
#include "link/com_port.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QEvent>
#include <QProcess>
#include <QTimer>
#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <stdexcept>
#include <thread>
#include <vector>

#include "link/com_port_speed.h"
#include "support/fake_modem_lines.h"
#include "support/port_checks.h"
#include "support/process_memory.h"
#include "support/pty_pair.h"

namespace nodeterm {
namespace {

using namespace std::chrono_literals;
using test::ErrorOf;
using test::ExclusiveFlag;
using test::FakeModemLines;
using test::kNoError;
using test::OpenDescriptorCount;
using test::ProcessEventsFor;
using test::ProcessEventsUntil;
using test::PtyPair;

std::string OpenFailure(int code) {
  return "Unable to open com port (Error: " + std::to_string(code) + ")";
}

// Collects every receive event's bytes, taking exactly the announced count.
struct Receiver {
  std::string bytes;
  std::vector<int> counts;
  int shortReads = 0;  // events whose count receiveBytes did not deliver in full

  void attach(TComPort& port) {
    port.setOnRxChar([this](TComPort& sender, int count) {
      counts.push_back(count);
      std::string chunk(static_cast<std::size_t>(count) + 16, '\0');
      const int got = sender.receiveBytes(chunk.data(), count);
      if (got != count) ++shortReads;
      bytes.append(chunk.data(), static_cast<std::size_t>(got));
    });
  }
};

// Waits, without turning the event loop, until the port's reader has taken at least `count` bytes
// from the device.
bool HoldsAtLeast(const TComPort& port, std::size_t count) {
  const auto deadline = std::chrono::steady_clock::now() + test::kEventWait;
  while (port.inputCount() < count && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(1ms);
  return port.inputCount() >= count;
}

class ComPortTest : public ::testing::Test {
 protected:
  void SetUp() override {
    port.setPort(pty.path());
    receiver.attach(port);
  }

  void connect() {
    ASSERT_EQ(ErrorOf([&] { port.setConnected(true); }), "no error");
  }

  // Waits until the receiver holds at least `size` bytes.
  bool receivedAtLeast(std::size_t size, std::chrono::milliseconds timeout = 5s) {
    return ProcessEventsUntil([&] { return receiver.bytes.size() >= size; }, timeout);
  }

  unsigned nearOutputSpeed() { return ReadLineSpeeds(pty.nearFd()).output; }

  PtyPair pty;
  TComPort port;
  Receiver receiver;
};

// --- opening and closing ---

TEST_F(ComPortTest, OpensForThisProgramAloneAndReleasesOnClose) {
  EXPECT_FALSE(port.connected());
  connect();
  EXPECT_TRUE(port.connected());
  EXPECT_TRUE(port.watching());
  EXPECT_EQ(ExclusiveFlag(pty.nearFd()), 1);

  const int descriptors = OpenDescriptorCount();
  port.setConnected(true);  // already open: nothing happens
  EXPECT_EQ(OpenDescriptorCount(), descriptors);

  port.setConnected(false);
  EXPECT_FALSE(port.connected());
  EXPECT_FALSE(port.watching());
  EXPECT_EQ(ExclusiveFlag(pty.nearFd()), 0);  // cleared, although the terminal stays open
  EXPECT_EQ(OpenDescriptorCount(), descriptors - 1);
  port.setConnected(false);  // already closed: nothing happens

  connect();  // the terminal is free again
  EXPECT_TRUE(port.connected());
}

TEST_F(ComPortTest, AppliesTheGatewayLineSettings) {
  // The near end starts cooked, with parity, two stop bits and both kinds of flow control.
  termios t{};
  ASSERT_EQ(tcgetattr(pty.nearFd(), &t), 0);
  t.c_iflag |= IXON | IXOFF | IXANY | ICRNL | INPCK | ISTRIP | PARMRK;
  t.c_oflag |= OPOST | ONLCR;
  t.c_lflag |= ICANON | ECHO | ISIG | IEXTEN;
  t.c_cflag = (t.c_cflag & ~CSIZE) | CS7 | PARENB | CSTOPB | CRTSCTS;
  cfsetspeed(&t, B1200);
  ASSERT_EQ(tcsetattr(pty.nearFd(), TCSANOW, &t), 0);

  connect();
  ASSERT_EQ(tcgetattr(pty.nearFd(), &t), 0);
  EXPECT_EQ(t.c_cflag & CSIZE, static_cast<tcflag_t>(CS8));
  EXPECT_EQ(t.c_cflag & (PARENB | CSTOPB | CRTSCTS), 0u);
  EXPECT_EQ(t.c_cflag & (CREAD | CLOCAL), static_cast<tcflag_t>(CREAD | CLOCAL));
  EXPECT_EQ(t.c_iflag & (IXON | IXOFF | IXANY | ICRNL | INLCR | IGNCR | INPCK | ISTRIP | PARMRK),
            0u);
  EXPECT_EQ(t.c_oflag & OPOST, 0u);
  EXPECT_EQ(t.c_lflag & (ICANON | ECHO | ISIG | IEXTEN), 0u);
  const LineSpeeds speeds = ReadLineSpeeds(pty.nearFd());
  EXPECT_EQ(speeds.output, 38400u);
  EXPECT_EQ(speeds.input, 38400u);
}

TEST_F(ComPortTest, MissingOrUnsuitableDevicesDoNotOpen) {
  struct Case {
    std::string port;
    int code;
  };
  const Case cases[] = {
      {"/nonexistent/ttyNothing", ENOENT},
      {"ttyNodetermDoesNotExist", ENOENT},  // a plain name is looked up under /dev
      {"/dev/null", ENOTTY},                // a device, but no terminal
      {"/", EISDIR},
  };
  const int descriptors = OpenDescriptorCount();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.port);
    port.setPort(c.port);
    int code = 0;
    EXPECT_EQ(ErrorOf([&] { port.setConnected(true); }, &code), OpenFailure(c.code));
    EXPECT_EQ(code, c.code);
    EXPECT_FALSE(port.connected());
    EXPECT_EQ(OpenDescriptorCount(), descriptors);
  }
}

TEST_F(ComPortTest, SecondPortOnTheSameDeviceFails) {
  connect();
  TComPort second;
  second.setPort(pty.path());
  // Root passes TIOCEXCL, so the lock refuses it; anyone else is refused by TIOCEXCL.
  const int expected = geteuid() == 0 ? EWOULDBLOCK : EBUSY;
  EXPECT_EQ(ErrorOf([&] { second.setConnected(true); }), OpenFailure(expected));
  EXPECT_FALSE(second.connected());

  // The failed opener left the holder's exclusive access and its receiving alone.
  EXPECT_EQ(ExclusiveFlag(pty.nearFd()), 1);
  ASSERT_TRUE(pty.writeFar("still mine\n"));
  ASSERT_TRUE(receivedAtLeast(11));
  EXPECT_EQ(receiver.bytes, "still mine\n");

  port.setConnected(false);
  EXPECT_EQ(ErrorOf([&] { second.setConnected(true); }), "no error");
}

TEST_F(ComPortTest, DeviceLockedByAnotherProgramFails) {
  ASSERT_EQ(flock(pty.nearFd(), LOCK_EX | LOCK_NB), 0);
  EXPECT_EQ(ErrorOf([&] { port.setConnected(true); }), OpenFailure(EWOULDBLOCK));
  EXPECT_FALSE(port.connected());
  ASSERT_EQ(flock(pty.nearFd(), LOCK_UN), 0);
  connect();
}

// Runs twice: as root it starts itself again as user nobody (setpriv), with the path of a port
// that it holds; that second run tries to open the port and must be refused by TIOCEXCL.
TEST(ComPortAsOtherUser, SecondOpenerWithoutRootIsRefused) {
  constexpr const char* kHeldPort = "NODETERM_TEST_HELD_PORT";
  if (const char* held = std::getenv(kHeldPort)) {
    TComPort port;
    port.setPort(held);
    EXPECT_EQ(ErrorOf([&] { port.setConnected(true); }), OpenFailure(EBUSY));
    return;
  }
  if (geteuid() != 0) GTEST_SKIP() << "starting a run as another user needs root";

  PtyPair pty;
  ASSERT_EQ(chmod(pty.path().c_str(), 0666), 0);
  TComPort port;
  port.setPort(pty.path());
  ASSERT_EQ(ErrorOf([&] { port.setConnected(true); }), "no error");

  QProcess run;
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  env.insert(kHeldPort, QString::fromStdString(pty.path()));
  run.setProcessEnvironment(env);
  run.setProcessChannelMode(QProcess::MergedChannels);
  const std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
  run.start("setpriv",
            {"--reuid=65534", "--regid=65534", "--clear-groups", QString::fromStdString(self),
             "--gtest_filter=ComPortAsOtherUser.SecondOpenerWithoutRootIsRefused"});
  const bool finished = run.waitForFinished(60000);
  const QString output = QString::fromLocal8Bit(run.readAll());
  if (!finished || !output.contains("[ RUN      ]"))
    GTEST_SKIP() << "could not run as user nobody here: " << output.toStdString();
  EXPECT_EQ(run.exitCode(), 0) << output.toStdString();
  EXPECT_TRUE(output.contains("[  PASSED  ] 1 test")) << output.toStdString();
}

// --- speeds and the settings bracket ---

TEST(BaudTableTest, HoldsTheSelectorEntriesInOrder) {
  const std::pair<const char*, int> expected[] = {
      {"Custom", 0},    {"110", 110},       {"300", 300},       {"600", 600},
      {"1200", 1200},   {"2400", 2400},     {"4800", 4800},     {"9600", 9600},
      {"14400", 14400}, {"19200", 19200},   {"38400", 38400},   {"56000", 56000},
      {"57600", 57600}, {"115200", 115200}, {"128000", 128000}, {"256000", 256000}};
  ASSERT_EQ(BaudTable().size(), std::size(expected));
  for (std::size_t i = 0; i < BaudTable().size(); ++i) {
    EXPECT_STREQ(BaudTable()[i].text, expected[i].first);
    EXPECT_EQ(BaudTable()[i].bitsPerSecond, expected[i].second);
    EXPECT_EQ(static_cast<std::size_t>(BaudTable()[i].rate), i);
  }
}

int ExpectedSpeed(const BaudEntry& entry) {
  return entry.bitsPerSecond != 0 ? entry.bitsPerSecond : TComPort::kCustomBaudRate;
}

TEST_F(ComPortTest, EveryTableRateAppliesWhenChosenClosed) {
  for (const BaudEntry& entry : BaudTable()) {
    SCOPED_TRACE(entry.text);
    port.setBaudRate(entry.rate);
    connect();
    const LineSpeeds speeds = ReadLineSpeeds(pty.nearFd());
    EXPECT_EQ(speeds.output, static_cast<unsigned>(ExpectedSpeed(entry)));
    EXPECT_EQ(speeds.input, static_cast<unsigned>(ExpectedSpeed(entry)));
    port.setConnected(false);
  }
}

TEST_F(ComPortTest, EveryTableRateAppliesAtOnceWhileOpen) {
  connect();
  for (const BaudEntry& entry : BaudTable()) {
    SCOPED_TRACE(entry.text);
    port.setBaudRate(entry.rate);
    EXPECT_EQ(nearOutputSpeed(), static_cast<unsigned>(ExpectedSpeed(entry)));
  }
  // From an arbitrary speed back to a termios constant: both directions follow.
  port.setBaudRate(TBaudRate::br256000);
  port.setBaudRate(TBaudRate::br38400);
  EXPECT_EQ(ReadLineSpeeds(pty.nearFd()).input, 38400u);
}

TEST_F(ComPortTest, OutOfTableRateIsIgnored) {
  port.setBaudRate(static_cast<TBaudRate>(-1));
  port.setBaudRate(static_cast<TBaudRate>(16));
  EXPECT_EQ(port.baudRate(), TBaudRate::br38400);
}

TEST_F(ComPortTest, SetupBracketsNestAndTheLastEndApplies) {
  connect();
  port.beginSetup();
  port.beginSetup();
  port.setBaudRate(TBaudRate::br256000);
  EXPECT_EQ(port.baudRate(), TBaudRate::br256000);
  EXPECT_EQ(nearOutputSpeed(), 38400u);
  port.endSetup();
  EXPECT_EQ(nearOutputSpeed(), 38400u);
  port.endSetup();
  EXPECT_EQ(nearOutputSpeed(), 256000u);

  // An end without a begin leaves the counter at 0, so one begin opens a bracket again.
  port.endSetup();
  port.beginSetup();
  port.setBaudRate(TBaudRate::brCustom);
  EXPECT_EQ(nearOutputSpeed(), 256000u);
  port.endSetup();
  EXPECT_EQ(nearOutputSpeed(), 9600u);
}

TEST_F(ComPortTest, EndSetupAppliesEvenWithoutChangeButSameRateDoesNothing) {
  connect();
  termios t{};
  auto setNearSpeed = [&](speed_t speed) {
    ASSERT_EQ(tcgetattr(pty.nearFd(), &t), 0);
    cfsetspeed(&t, speed);
    ASSERT_EQ(tcsetattr(pty.nearFd(), TCSANOW, &t), 0);
  };
  setNearSpeed(B1200);
  port.setBaudRate(TBaudRate::br38400);  // the current value
  EXPECT_EQ(nearOutputSpeed(), 1200u);
  port.beginSetup();
  port.setBaudRate(TBaudRate::br38400);
  port.endSetup();
  EXPECT_EQ(nearOutputSpeed(), 38400u);
}

TEST_F(ComPortTest, BracketWhileClosedOpensNothing) {
  port.beginSetup();
  port.setBaudRate(TBaudRate::br115200);
  port.endSetup();
  EXPECT_FALSE(port.connected());
  connect();
  EXPECT_EQ(nearOutputSpeed(), 115200u);
}

// --- receiving ---

TEST_F(ComPortTest, ReceivesOneByteAtATime) {
  connect();
  const std::string line = "12;3;1;0;0;21.5\n";
  for (std::size_t i = 0; i < line.size(); ++i) {
    ASSERT_TRUE(pty.writeFar(line.substr(i, 1)));
    ASSERT_TRUE(receivedAtLeast(i + 1));
  }
  EXPECT_EQ(receiver.bytes, line);
  EXPECT_EQ(receiver.counts, std::vector<int>(line.size(), 1));
  EXPECT_EQ(receiver.shortReads, 0);
}

TEST_F(ComPortTest, ReceivesManyLinesInOneEvent) {
  connect();
  std::string lines;
  for (int i = 0; i < 100; ++i) lines += "1;" + std::to_string(i) + ";1;0;0;" + "20.0\n";
  ASSERT_TRUE(pty.writeFar(lines));  // all at once: the terminal has room for them
  ASSERT_TRUE(receivedAtLeast(lines.size()));
  EXPECT_EQ(receiver.bytes, lines);
  EXPECT_LT(receiver.counts.size(), 100u);
  EXPECT_EQ(receiver.shortReads, 0);
}

TEST_F(ComPortTest, AnnouncesMoreThanTheReceiveBufferAtOnce) {
  connect();
  std::string bytes;
  for (int i = 0; bytes.size() < 20000; ++i) bytes += std::to_string(i) + ";255;3;0;9;log\n";
  // Let the port's reader take them all before the event loop turns, so one event sees far more
  // than 2052 bytes.
  ASSERT_EQ(::write(pty.farFd(), bytes.data(), 4000), 4000);
  ASSERT_TRUE(HoldsAtLeast(port, 4000));
  ASSERT_TRUE(pty.writeFar(std::string_view(bytes).substr(4000)));
  ASSERT_TRUE(receivedAtLeast(bytes.size()));
  EXPECT_EQ(receiver.bytes, bytes);
  ASSERT_FALSE(receiver.counts.empty());
  EXPECT_GE(receiver.counts.front(), 4000);
  EXPECT_EQ(receiver.shortReads, 0);
}

TEST_F(ComPortTest, DropsNulBytesBeforeTheCount) {
  connect();
  using namespace std::string_literals;
  ASSERT_TRUE(pty.writeFar("\0\0\0"s));  // nothing to announce
  ASSERT_TRUE(pty.writeFar("a\0b\0\0c\n\0"s));
  ASSERT_TRUE(pty.writeFar("z"));  // comes after everything before it
  ASSERT_TRUE(receivedAtLeast(5));
  EXPECT_EQ(receiver.bytes, "abc\nz");
  int announced = 0;
  for (int count : receiver.counts) {
    EXPECT_GE(count, 1);
    announced += count;
  }
  EXPECT_EQ(announced, 5);
  EXPECT_EQ(receiver.shortReads, 0);
}

TEST_F(ComPortTest, NextEventOnlyAfterTheHandlerReturned) {
  int depth = 0;
  int deepest = 0;
  port.setOnRxChar([&](TComPort& sender, int count) {
    ++depth;
    deepest = std::max(deepest, depth);
    std::string chunk(static_cast<std::size_t>(count), '\0');
    receiver.bytes.append(chunk.data(),
                          static_cast<std::size_t>(sender.receiveBytes(chunk.data(), count)));
    if (receiver.bytes.size() < 20) {
      ASSERT_TRUE(pty.writeFar("more\n"));
      ProcessEventsFor(10ms);  // an event loop inside the handler: no event may nest
    }
    --depth;
  });
  connect();
  ASSERT_TRUE(pty.writeFar("first\n"));
  ASSERT_TRUE(receivedAtLeast(21));
  EXPECT_EQ(deepest, 1);
}

// Bytes that trickle in are announced about once a rest: the first after a quiet time at once, and
// so are those that come next, but those that come within the rest after them are one event at
// its end (shown or not, with the rest of each). A close during the rest leaves the next
// connection prompt.
TEST_F(ComPortTest, BytesThatTrickleInAreAnnouncedAtMostOnceARest) {
  using Clock = std::chrono::steady_clock;
  std::vector<Clock::time_point> at;
  port.setOnRxChar([&](TComPort& sender, int count) {
    at.push_back(Clock::now());
    std::string chunk(static_cast<std::size_t>(count), '\0');
    receiver.bytes.append(chunk.data(),
                          static_cast<std::size_t>(sender.receiveBytes(chunk.data(), count)));
  });
  EXPECT_TRUE(port.windowShown());  // until told otherwise
  for (const bool shown : {true, false}) {
    SCOPED_TRACE(shown);
    port.setWindowShown(shown);
    const auto rest = shown ? ReceivePacer::kShownRest : ReceivePacer::kHiddenRest;
    at.clear();
    receiver.bytes.clear();
    connect();
    ASSERT_TRUE(pty.writeFar("a"));
    ASSERT_TRUE(receivedAtLeast(1));
    const auto second = Clock::now();
    for (const char* byte : {"b", "c", "d"}) {  // far apart for the reader, within a rest
      ASSERT_TRUE(pty.writeFar(byte));
      std::this_thread::sleep_for(5ms);
    }
    ASSERT_TRUE(receivedAtLeast(4));
    EXPECT_EQ(receiver.bytes, "abcd");
    // "a" alone, "b" alone, then the rest together, one rest after "b" was read.
    ASSERT_EQ(at.size(), 3u);
    EXPECT_GE(at[2] - second, rest - 1ms);
    port.setConnected(false);
  }
  // Disconnect in the rest that follows an event; connected again, the first byte comes.
  receiver.bytes.clear();
  connect();
  ASSERT_TRUE(pty.writeFar("e"));
  ASSERT_TRUE(receivedAtLeast(1));
  port.setConnected(false);
  connect();
  ASSERT_TRUE(pty.writeFar("f"));
  ASSERT_TRUE(receivedAtLeast(2));
  EXPECT_EQ(receiver.bytes, "ef");
}

TEST_F(ComPortTest, ReceiveBytesTakesWhatHasArrivedWithoutAnEvent) {
  port.setOnRxChar(nullptr);
  connect();
  ASSERT_TRUE(pty.writeFar("abc"));
  ASSERT_TRUE(HoldsAtLeast(port, 3));
  char buffer[16] = {};
  EXPECT_EQ(port.receiveBytes(buffer, 2), 2);
  EXPECT_EQ(port.receiveBytes(buffer + 2, 10), 1);
  EXPECT_EQ(std::string(buffer), "abc");
  EXPECT_EQ(port.receiveBytes(buffer, 10), 0);
  EXPECT_EQ(port.receiveBytes(buffer, 0), 0);
}

TEST_F(ComPortTest, NoEventOnceClosed) {
  connect();
  ASSERT_TRUE(pty.writeFar("late\n"));
  port.setConnected(false);
  ProcessEventsFor(50ms);
  EXPECT_TRUE(receiver.counts.empty());
}

TEST_F(ComPortTest, HandlerErrorEndsTheWatchingUntilReconnected) {
  port.setOnRxChar([&](TComPort&, int) { throw std::runtime_error("handler failed"); });
  connect();
  ASSERT_TRUE(pty.writeFar("1;1;1;0;0;1\n"));
  ASSERT_TRUE(ProcessEventsUntil([&] { return !port.watching(); }));
  EXPECT_TRUE(port.connected());

  receiver.attach(port);
  ASSERT_TRUE(pty.writeFar("2;1;1;0;0;1\n"));
  ASSERT_TRUE(HoldsAtLeast(port, 12));  // read, and waiting to be announced
  QCoreApplication::processEvents();
  EXPECT_TRUE(receiver.counts.empty());
  EXPECT_EQ(port.sendText("still sends\n"), 12);
  EXPECT_EQ(pty.readFar(12), "still sends\n");

  port.setConnected(false);
  connect();
  EXPECT_TRUE(port.watching());
  ASSERT_TRUE(pty.writeFar("3;1;1;0;0;1\n"));
  ASSERT_TRUE(ProcessEventsUntil(
      [&] { return receiver.bytes.find("3;1;1;0;0;1\n") != std::string::npos; }));
}

// A handler that closes and reopens the port inside its event: the old event must not touch the
// new connection.
TEST_F(ComPortTest, HandlerThatReconnectsLeavesTheNewConnectionWatching) {
  connect();
  int events = 0;
  port.setOnRxChar([&](TComPort& sender, int) {
    ++events;
    sender.setConnected(false);
    sender.setConnected(true);
  });
  ASSERT_TRUE(pty.writeFar("x"));
  ASSERT_TRUE(ProcessEventsUntil([&] { return events == 1; }));
  EXPECT_TRUE(port.watching());
  receiver.attach(port);
  ASSERT_TRUE(pty.writeFar("y"));
  ASSERT_TRUE(receivedAtLeast(1));
  EXPECT_EQ(receiver.bytes, "y");
}

// Counts the socket notifications that the event loop delivers to any object.
class SocketEventCounter : public QObject {
 public:
  int count = 0;
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (event->type() == QEvent::SockAct) ++count;
    return QObject::eventFilter(watched, event);
  }
};

TEST_F(ComPortTest, FarEndClosingStopsWatchingAndReleasesTheDevice) {
  connect();
  ASSERT_TRUE(pty.writeFar("0;255;3;0;14;Gateway startup complete.\n"));
  ASSERT_TRUE(receivedAtLeast(39));

  pty.closeNear();  // only the port holds the near end now
  const int descriptors = OpenDescriptorCount();
  SocketEventCounter counter;
  QCoreApplication::instance()->installEventFilter(&counter);
  pty.closeFar();
  ASSERT_TRUE(ProcessEventsUntil([&] { return !port.watching(); }));
  ProcessEventsFor(200ms);
  QCoreApplication::instance()->removeEventFilter(&counter);

  EXPECT_LE(counter.count, 3);  // a notifier left on would fire thousands of times
  EXPECT_EQ(OpenDescriptorCount(), descriptors - 2);  // the far end and the port's descriptor
  EXPECT_TRUE(port.connected());
  EXPECT_EQ(ErrorOf([&] { port.sendText("1;1;1;0;0;1\n"); }),
            "WriteFile function failed (Error: 5)");
  char buffer[8];
  EXPECT_EQ(ErrorOf([&] { port.receiveBytes(buffer, 8); }), "ReadFile function failed (Error: 5)");
  EXPECT_EQ(ErrorOf([&] { port.setBaudRate(TBaudRate::br9600); }),
            "SetCommState function failed (Error: 5)");
  EXPECT_EQ(port.baudRate(), TBaudRate::br9600);  // stored all the same
  EXPECT_EQ(ErrorOf([&] { port.setConnected(false); }), "no error");
  EXPECT_FALSE(port.connected());
}

// With the watching ended by a handler error, nothing notices the device going away; closing it
// then still succeeds: a device that is gone has nothing left to purge.
TEST_F(ComPortTest, DisconnectSucceedsAfterTheDeviceWentAwayUnnoticed) {
  port.setOnRxChar([&](TComPort&, int) { throw std::runtime_error("handler failed"); });
  connect();
  ASSERT_TRUE(pty.writeFar("x"));
  ASSERT_TRUE(ProcessEventsUntil([&] { return !port.watching(); }));
  pty.closeNear();
  const int descriptors = OpenDescriptorCount();
  pty.closeFar();
  EXPECT_EQ(ErrorOf([&] { port.sendText("y"); }), "WriteFile function failed (Error: 5)");
  EXPECT_EQ(ErrorOf([&] { port.setConnected(false); }), "no error");
  EXPECT_FALSE(port.connected());
  EXPECT_EQ(OpenDescriptorCount(), descriptors - 2);
}

// --- the reader thread ---

// The threads of this process.
int ThreadCount() {
  return static_cast<int>(std::distance(std::filesystem::directory_iterator("/proc/self/task"),
                                        std::filesystem::directory_iterator()));
}

// Numbered lines, so that a lost, doubled or misplaced piece shows.
std::string NumberedLines(std::size_t size) {
  std::string bytes;
  bytes.reserve(size + 32);
  for (int i = 0; bytes.size() < size; ++i) bytes += std::to_string(i) + ";255;3;0;9;flood\n";
  bytes.resize(size);
  return bytes;
}

// Writes `bytes` on the far end from a thread of its own, waiting while the terminal is full,
// until all are written or it is told to stop.
class FarWriter {
 public:
  FarWriter(int fd, std::string_view bytes)
      : thread_([this, fd, bytes] {
          while (written_ < bytes.size() && !stop_) {
            const ssize_t n = ::write(fd, bytes.data() + written_, bytes.size() - written_);
            if (n > 0) {
              written_ += static_cast<std::size_t>(n);
            } else if (n < 0 && errno != EAGAIN && errno != EINTR) {
              return;  // the far end was closed under it
            } else {
              pollfd p{fd, POLLOUT, 0};
              poll(&p, 1, 20);
            }
          }
        }) {}
  ~FarWriter() { join(); }
  void join() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
  }
  std::size_t written() const { return written_; }

 private:
  std::atomic<std::size_t> written_ = 0;
  std::atomic<bool> stop_ = false;
  std::thread thread_;
};

// The reader holds bytes beyond what was announced; the device that went away is handled only
// after every one of them was announced and taken. Here the handler takes nothing at first, so
// the input queue and the reader fill, then the far end goes, then the handler takes a little
// per event: the hang-up comes last, and nothing of what the reader held is lost.
TEST_F(ComPortTest, EveryByteReadBeforeAHangUpIsDeliveredBeforeIt) {
  const std::string data = NumberedLines(100000);  // more than the queue, less than both bounds
  static_assert(100000 > TComPort::kInputQueueSize);
  static_assert(100000 < TComPort::kInputQueueSize + TComPort::kReadAheadSize);
  bool hold = true;
  std::string received;
  auto take = [&](int most) {
    char chunk[1000];
    const int got = port.receiveBytes(chunk, std::min(most, 1000));
    received.append(chunk, static_cast<std::size_t>(got));
  };
  port.setOnRxChar([&](TComPort&, int count) {
    EXPECT_TRUE(port.watching());  // no event after the hang-up was handled
    if (!hold) take(count);
  });
  connect();
  pty.closeNear();  // only the port holds the near end, so the far end's close hangs it up
  ASSERT_TRUE(pty.writeFar(data));
  ASSERT_TRUE(ProcessEventsUntil([&] { return port.inputCount() == data.size(); }));
  pty.closeFar();  // the kernel holds nothing more: the end follows the reader's bytes
  hold = false;
  take(1000);  // the queue was full; taking makes room, and the events go on
  ASSERT_TRUE(ProcessEventsUntil([&] { return !port.watching(); }));
  EXPECT_TRUE(port.connected());
  // What the last event did not take is still there; then the device is gone.
  while (port.inputCount() > 0) take(1000);
  char buffer[8];
  EXPECT_EQ(ErrorOf([&] { port.receiveBytes(buffer, 8); }), "ReadFile function failed (Error: 5)");
  EXPECT_TRUE(received == data) << received.size() << " of " << data.size() << " bytes";
  EXPECT_EQ(ErrorOf([&] { port.setConnected(false); }), "no error");
}

// A flood far larger than what the port reads ahead, into a handler that takes a little per
// event: every byte arrives once and in order, what the process holds stays within the two
// bounds (the rest waits in the terminal, and the far end's writes wait for it), and the memory
// stays flat. As ever, what a handler leaves is announced again with the next bytes, so the test
// takes the last of it itself.
TEST_F(ComPortTest, FloodIntoASlowHandlerLosesNothingAndStaysBounded) {
  const std::string data = NumberedLines(2 << 20);
  std::string received;
  received.reserve(data.size());
  std::size_t mostHeld = 0;
  int events = 0;
  port.setOnRxChar([&](TComPort& sender, int count) {
    ++events;
    mostHeld = std::max(mostHeld, sender.inputCount());
    char chunk[700];
    const int got = sender.receiveBytes(chunk, std::min(count, 700));
    received.append(chunk, static_cast<std::size_t>(got));
    std::this_thread::sleep_for(50us);  // slower than the far end writes
  });
  connect();
  const std::size_t memoryBefore = test::MemoryInUse();
  FarWriter writer(pty.farFd(), data);
  ASSERT_TRUE(
      ProcessEventsUntil([&] { return received.size() + port.inputCount() >= data.size(); }, 120s))
      << received.size() << " + " << port.inputCount() << " of " << data.size() << " bytes";
  const std::size_t memoryAfter = test::MemoryInUse();
  writer.join();
  for (char chunk[700]; port.inputCount() > 0;)
    received.append(chunk, static_cast<std::size_t>(port.receiveBytes(chunk, 700)));
  EXPECT_TRUE(received == data)
      << "first difference at "
      << std::mismatch(data.begin(), data.end(), received.begin(), received.end()).first -
             data.begin();
  EXPECT_LE(mostHeld, TComPort::kInputQueueSize + TComPort::kReadAheadSize);
  EXPECT_GT(mostHeld, TComPort::kInputQueueSize);  // the reader did run ahead, up to its bound
  EXPECT_GT(events, 1000);
  EXPECT_LT(memoryAfter, memoryBefore + (8u << 20)) << memoryBefore << " -> " << memoryAfter;
}

// While bytes come fast, a run that finds none waits for the next ones until its slice (16 ms) is
// over: the event loop turns between runs about once a slice, not whenever the handler has caught
// up with the far end, so a window repaints once a frame.
TEST_F(ComPortTest, AFastStreamIsTakenInWholeSlices) {
  constexpr auto kFrame = 16ms;  // the port's read slice
  const std::string data = NumberedLines(64 << 20);
  int turns = 0;  // of the event loop
  int runs = 0;   // of receive events without a turn of the loop between them
  int turnOfLastRun = -1;
  std::size_t received = 0;
  std::string chunk(TComPort::kInputQueueSize, '\0');
  port.setOnRxChar([&](TComPort& sender, int count) {
    if (turns != turnOfLastRun) ++runs;
    turnOfLastRun = turns;
    received += static_cast<std::size_t>(sender.receiveBytes(chunk.data(), count));
  });
  connect();
  QTimer tick;  // zero interval: runs at every turn of the event loop
  QObject::connect(&tick, &QTimer::timeout, [&] { ++turns; });
  tick.start(0);
  FarWriter writer(pty.farFd(), data);
  // The stream is known to be fast once more than a slow one brings has come.
  ASSERT_TRUE(ProcessEventsUntil([&] { return received > ReceivePacer::kSlowBytes; }));
  const int runsBefore = runs;
  const auto start = std::chrono::steady_clock::now();
  ProcessEventsFor(20 * kFrame);
  const auto slices = (std::chrono::steady_clock::now() - start) / kFrame;
  const int runsDuring = runs - runsBefore;
  tick.stop();
  writer.join();
  EXPECT_GT(received, TComPort::kInputQueueSize);
  EXPECT_LE(runsDuring, slices + 2) << received << " bytes";
  port.setConnected(false);
}

// Closing while the far end floods ends the reader at once, whether it was reading or waiting
// for room, before the device is closed; connecting again starts a new one.
TEST_F(ComPortTest, CloseWhileTheFarEndFloodsEndsTheReaderAndReconnectWorks) {
  struct Case {
    const char* what;
    bool takes;  // whether the handler takes what is announced
  };
  const Case cases[] = {{"handler takes everything", true}, {"handler takes nothing", false}};
  constexpr std::size_t kBothBounds = TComPort::kInputQueueSize + TComPort::kReadAheadSize;
  const std::string data = NumberedLines(64 << 20);
  FarWriter writer(pty.farFd(), data);
  const int threads = ThreadCount();
  const int descriptors = OpenDescriptorCount();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::size_t received = 0;
    std::size_t announced = 0;
    port.setOnRxChar([&](TComPort& sender, int count) {
      announced += static_cast<std::size_t>(count);
      if (!c.takes) return;
      std::string chunk(static_cast<std::size_t>(count), '\0');
      received += static_cast<std::size_t>(sender.receiveBytes(chunk.data(), count));
    });
    for (int round = 0; round < 3; ++round) {
      connect();
      EXPECT_EQ(ThreadCount(), threads + 1);
      EXPECT_EQ(OpenDescriptorCount(), descriptors + 1);
      const std::size_t before = announced;
      ASSERT_TRUE(ProcessEventsUntil([&] {
        return c.takes ? announced > before + 100000        // the reader is reading
                       : port.inputCount() == kBothBounds;  // the reader waits for room
      }));
      const auto start = std::chrono::steady_clock::now();
      EXPECT_EQ(ErrorOf([&] { port.setConnected(false); }), "no error");
      EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);  // promptly, not after a timeout
      EXPECT_EQ(ThreadCount(), threads);
      EXPECT_EQ(OpenDescriptorCount(), descriptors);
      EXPECT_EQ(port.inputCount(), 0u);  // discarded with the connection
      const std::size_t closedAt = announced;
      ProcessEventsFor(20ms);
      EXPECT_EQ(announced, closedAt);  // no event once closed
    }
    if (c.takes) {
      EXPECT_GT(received, 300000u);
    }
  }
  writer.join();
  EXPECT_GT(writer.written(), 300000u);
}

// A handler that closes the port inside its event, while the reader goes on reading a flood: the
// reader ends, no event follows, and the next connection receives again.
TEST_F(ComPortTest, HandlerThatClosesThePortEndsTheReader) {
  const int threads = ThreadCount();
  int events = 0;
  port.setOnRxChar([&](TComPort& sender, int) {
    ++events;
    sender.setConnected(false);
  });
  connect();
  const std::string data = NumberedLines(1 << 20);
  {
    FarWriter writer(pty.farFd(), data);
    ASSERT_TRUE(ProcessEventsUntil([&] { return events == 1; }));
    EXPECT_FALSE(port.connected());
    EXPECT_FALSE(port.watching());
    EXPECT_EQ(ThreadCount(), threads + 1);  // the writer's, not the port's
    ProcessEventsFor(50ms);
    EXPECT_EQ(events, 1);
  }
  EXPECT_EQ(ThreadCount(), threads);
  tcflush(pty.farFd(), TCIOFLUSH);
  tcflush(pty.nearFd(), TCIOFLUSH);
  receiver.attach(port);
  connect();
  ASSERT_TRUE(pty.writeFar("after\n"));
  ASSERT_TRUE(receivedAtLeast(6));
  EXPECT_EQ(receiver.bytes.substr(receiver.bytes.size() - 6), "after\n");
}

// --- sending ---

TEST_F(ComPortTest, SendTextWritesEveryByte) {
  connect();
  EXPECT_EQ(port.sendText("255;255;3;1;4;1\n"), 16);
  EXPECT_EQ(pty.readFar(16), "255;255;3;1;4;1\n");
  EXPECT_EQ(port.sendText(""), 0);
  EXPECT_EQ(port.sendText(std::string_view("\0x", 2)), 2);  // bytes go out as they are
  EXPECT_EQ(pty.readFar(2), std::string("\0x", 2));
}

TEST_F(ComPortTest, SendTextContinuesPartialWrites) {
  connect();
  std::string text;
  for (int i = 0; text.size() < 300000; ++i) text += "1;1;1;0;2;" + std::to_string(i) + "\n";
  std::string arrived;
  std::thread reader([&] {
    char buffer[4096];
    const auto deadline = std::chrono::steady_clock::now() + 20s;
    while (arrived.size() < text.size() && std::chrono::steady_clock::now() < deadline) {
      pollfd p{pty.farFd(), POLLIN, 0};
      if (poll(&p, 1, 100) <= 0) continue;
      const ssize_t n = ::read(pty.farFd(), buffer, sizeof buffer);
      if (n > 0) arrived.append(buffer, static_cast<std::size_t>(n));
    }
  });
  const int written = port.sendText(text);
  reader.join();
  EXPECT_EQ(written, static_cast<int>(text.size()));
  EXPECT_TRUE(arrived == text);
}

// The duration is the behaviour here: 100 ms per byte plus 1000 ms, with a generous margin.
TEST_F(ComPortTest, WriteThatCannotCompleteTimesOut) {
  connect();
  ASSERT_EQ(tcflow(pty.nearFd(), TCOOFF), 0);  // the terminal takes no more output
  const auto start = std::chrono::steady_clock::now();
  int code = 0;
  EXPECT_EQ(ErrorOf([&] { port.sendText("x"); }, &code),
            "WriteFile function failed (Error: " + std::to_string(ETIMEDOUT) + ")");
  const auto elapsed = std::chrono::steady_clock::now() - start;
  EXPECT_GE(elapsed, 1050ms);
  EXPECT_LT(elapsed, 6s);
  ASSERT_EQ(tcflow(pty.nearFd(), TCOON), 0);
  EXPECT_EQ(port.sendText("y"), 1);
  EXPECT_EQ(pty.readFar(1), "y");
}

// A far end that never reads: the first write that finds no room waits out its timeout; every
// later one fails at once with the same error while the output has not drained, instead of
// blocking the window for the whole timeout again (here 21 s). Once the far end has read
// everything, writing works again.
TEST_F(ComPortTest, WriteAfterATimeoutFailsAtOnceUntilTheOutputDrained) {
  connect();
  ASSERT_TRUE(pty.fillNearOutput());
  const std::string timedOut =
      "WriteFile function failed (Error: " + std::to_string(ETIMEDOUT) + ")";
  std::string first = "no error";
  auto start = std::chrono::steady_clock::now();
  for (int attempt = 0; attempt < 100 && first == "no error"; ++attempt) {
    start = std::chrono::steady_clock::now();  // a write may still find the last room
    first = ErrorOf([&] { port.sendText("255;255;3;0;4;1\n"); });
  }
  EXPECT_EQ(first, timedOut);
  EXPECT_GE(std::chrono::steady_clock::now() - start, 2500ms);  // 16 bytes: 2.6 s

  const std::string longPacket(200, 'p');
  for (int attempt = 0; attempt < 3; ++attempt) {
    start = std::chrono::steady_clock::now();
    EXPECT_EQ(ErrorOf([&] { port.sendText(longPacket); }), timedOut);
    EXPECT_LT(std::chrono::steady_clock::now() - start, 10s);
  }

  // The far end reads what is there; then the next write goes out whole.
  std::string drained;
  ASSERT_TRUE(ProcessEventsUntil(
      [&] {
        char buffer[4096];
        for (ssize_t n; (n = ::read(pty.farFd(), buffer, sizeof buffer)) > 0;)
          drained.append(buffer, static_cast<std::size_t>(n));
        pollfd p{pty.nearFd(), POLLOUT, 0};
        return poll(&p, 1, 0) > 0 && pty.readFar(1, 0ms).empty();
      },
      30s));
  EXPECT_EQ(drained.find('p'), std::string::npos);  // nothing of the writes that failed at once
  EXPECT_EQ(port.sendText("255;255;3;0;4;2\n"), 16);
  EXPECT_EQ(pty.readFar(16), "255;255;3;0;4;2\n");
}

TEST_F(ComPortTest, ClosedPortRefusesReadAndWriteWithoutCode) {
  char buffer[4];
  const std::function<void()> actions[] = {
      [&] { port.sendText("1;1;1;0;0;1\n"); },
      [&] { port.sendText(""); },
      [&] { port.receiveBytes(buffer, 4); },
  };
  for (const auto& action : actions) {
    int code = 0;
    EXPECT_EQ(ErrorOf(action, &code), "Port Not Open");
    EXPECT_EQ(code, EComPort::kNoCode);
  }
}

TEST(EComPortTest, MessageCarriesTheCodeWhenThereIsOne) {
  EXPECT_STREQ(EComPort("ReadFile function failed", 5).what(),
               "ReadFile function failed (Error: 5)");
  EXPECT_EQ(EComPort("ReadFile function failed", 5).code(), 5);
  EXPECT_STREQ(EComPort("Port Not Open").what(), "Port Not Open");
}

// --- modem lines ---

class ComPortModemLinesTest : public ComPortTest {
 protected:
  void SetUp() override {
    ComPortTest::SetUp();
    port.setModemLines(&lines);
  }
  FakeModemLines lines;
};

TEST_F(ComPortModemLinesTest, DtrAndRtsAreOffAfterConnect) {
  connect();
  EXPECT_FALSE(lines.dtr());
  EXPECT_FALSE(lines.rts());
  EXPECT_EQ(lines.calls, (std::vector<std::string>{"get", "clear DTR|RTS"}));
}

TEST_F(ComPortModemLinesTest, ResetPulseSwitchesDtrOnThenOff) {
  connect();
  lines.calls.clear();
  port.setControlDTR(TDTRFlowControl::dtrEnable);
  EXPECT_TRUE(lines.dtr());
  port.setControlDTR(TDTRFlowControl::dtrDisable);
  EXPECT_FALSE(lines.dtr());
  EXPECT_FALSE(lines.rts());
  EXPECT_EQ(lines.calls, (std::vector<std::string>{"get", "set DTR", "get", "clear DTR"}));

  lines.calls.clear();
  port.setControlDTR(TDTRFlowControl::dtrDisable);  // the current value: nothing happens
  EXPECT_TRUE(lines.calls.empty());
}

TEST_F(ComPortModemLinesTest, DtrChangeWaitsForTheBracketAndForTheOpen) {
  port.setControlDTR(TDTRFlowControl::dtrEnable);  // closed: stored only
  EXPECT_TRUE(lines.calls.empty());
  connect();
  EXPECT_TRUE(lines.dtr());
  EXPECT_FALSE(lines.rts());

  port.beginSetup();
  port.setControlDTR(TDTRFlowControl::dtrDisable);
  EXPECT_TRUE(lines.dtr());
  port.endSetup();
  EXPECT_FALSE(lines.dtr());
}

TEST_F(ComPortModemLinesTest, DevicesWithoutModemLinesConnectOthersFail) {
  struct Case {
    int error;
    std::string outcome;
  };
  const Case cases[] = {
      {ENOTTY, "no error"},
      {EINVAL, "no error"},
      {EIO, "SetCommState function failed (Error: 5)"},
      {EPERM, "SetCommState function failed (Error: 1)"},
  };
  const int descriptors = OpenDescriptorCount();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.error);
    lines.error = c.error;
    EXPECT_EQ(ErrorOf([&] { port.setConnected(true); }), c.outcome);
    const bool opened = c.outcome == "no error";
    EXPECT_EQ(port.connected(), opened);
    if (opened) {
      EXPECT_EQ(ErrorOf([&] { port.setControlDTR(TDTRFlowControl::dtrEnable); }), "no error");
      port.setControlDTR(TDTRFlowControl::dtrDisable);
      port.setConnected(false);
    }
    // A failed open gives everything back: descriptor, lock and exclusive flag.
    EXPECT_EQ(OpenDescriptorCount(), descriptors);
    EXPECT_EQ(ExclusiveFlag(pty.nearFd()), 0);
  }
}

TEST_F(ComPortTest, PseudoTerminalWithoutModemLinesConnectsAndPulses) {
  connect();
  EXPECT_EQ(ErrorOf([&] { port.setControlDTR(TDTRFlowControl::dtrEnable); }), "no error");
  EXPECT_EQ(ErrorOf([&] { port.setControlDTR(TDTRFlowControl::dtrDisable); }), "no error");
  EXPECT_TRUE(port.connected());
}

}  // namespace
}  // namespace nodeterm
