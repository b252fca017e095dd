// A long random stream through the real window on a pseudo-terminal: a sensor network with
// malformed lines of every kind among its lines. Every line arrives once, whole and in order;
// memory stays flat once the bounded logs are full.
#include <gtest/gtest.h>
#include <poll.h>
#include <unistd.h>

#include <QTimer>
#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <random>
#include <semaphore>
#include <stop_token>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "link/com_port.h"
#include "nodes/node_file.h"
#include "nodes/node_tree.h"
#include "protocol/error_log.h"
#include "protocol/gateway_line.h"
#include "receive/receive_path.h"
#include "support/process_memory.h"
#include "support/pty_pair.h"
#include "support/text_difference.h"
#include "window_harness.h"
#include "window_line.h"

namespace nodeterm {
namespace {

using namespace std::chrono_literals;
using test::kAddressSanitizer;
using test::MemoryInUse;
using test::ProcessEventsUntil;
using test::PtyPair;
using test::TextDifference;
using testing::ChoosePort;
using testing::ClickConnectButton;
using testing::WindowHarness;

// The stream's length: a million lines (8 to 14 s here). Under AddressSanitizer a quarter of it,
// which takes every kind of line through the window many times over, at a quarter of the time
// (a million would take 15 to 25 s there, while the rest of the suite runs beside it).
constexpr int kRandomLines = kAddressSanitizer ? 250'000 : 1'000'000;
// Random lines after which both bounded logs are full; memory is measured from there on.
constexpr int kSettleLines = 20'000;
// Growth allowed after that: the allocator's and the toolkit's own fluctuation, far below what
// keeping a few bytes of every line would cost.
constexpr std::size_t kMemorySlack = 8 * 1024 * 1024;  // bytes
constexpr std::size_t kChunk = 16 * 1024;              // bytes written to the terminal at once

constexpr int kNodes = 50;  // node ids 1 to 50
constexpr int kKeys = 41;   // child ids and sub-types 0 to 40: they share the keys of level 2
// Marker lines: node 0 leaves the tree alone, and no other line carries these payloads.
const std::string kSettledPayload = "settled";
const std::string kLastPayload = "end of stream";

// The network's lines and malformed lines, from a seed. Numbers come straight from the engine, one
// draw after the other, so the stream is the same with every compiler and standard library.
class GatewayStream {
 public:
  explicit GatewayStream(std::uint64_t seed) : random_(seed) {}

  // Every item of the network once: sketch names, presentations and values for every key.
  static std::vector<std::string> NetworkLines() {
    std::vector<std::string> lines;
    for (int node = 1; node <= kNodes; ++node) {
      const std::string n = std::to_string(node);
      lines.push_back(n + ";255;3;0;11;Sensor " + n + "\n");
      for (int key = 0; key < kKeys; ++key) {
        const std::string k = std::to_string(key);
        lines.push_back(n + ";" + k + ";0;0;" + std::to_string(key % 30) + ";room " + k + "\n");
        lines.push_back(n + ";" + k + ";1;0;" + std::to_string(key % 50) + ";0\n");
      }
    }
    return lines;
  }

  // Appends the bytes of the next line, its line feed included.
  void next(std::string& out) {
    if (below(kRunWithoutLineFeedsOdds) == 0) return runWithoutLineFeeds(out);
    unsigned pick = below(kTotalWeight);
    const Kind* kind = kKinds;
    while (pick >= kind->weight) pick -= (kind++)->weight;
    out += (this->*kind->make)();
    out += '\n';
  }

 private:
  using Maker = std::string (GatewayStream::*)();
  struct Kind {
    unsigned weight;  // in thousandths of the lines
    Maker make;
  };
  static const Kind kKinds[];
  static const unsigned kTotalWeight;
  static constexpr unsigned kRunWithoutLineFeedsOdds = 20'000;  // one line in this many

  unsigned below(unsigned n) { return static_cast<unsigned>(random_() % n); }
  int node() { return 1 + static_cast<int>(below(kNodes)); }
  std::string value() {
    const unsigned whole = below(1000);
    return std::to_string(whole) + "." + std::to_string(below(10));
  }

  std::string setValue() { return fields(1, value()); }
  std::string presentation() {
    const unsigned room = below(100);
    return fields(0, "room " + std::to_string(room) + (below(4) == 0 ? " K\374che" : ""));
  }
  std::string nodeSubType() {
    const int n = node();
    const unsigned subType = below(kKeys);
    return std::to_string(n) + ";255;3;0;" + std::to_string(subType) + ";" + value();
  }
  std::string otherType() {
    static const int kOtherTypes[] = {2, 4, 5, 9, 77};
    const int type = kOtherTypes[below(std::size(kOtherTypes))];
    return fields(type, value());
  }
  std::string idRequest() { return "255;255;3;0;3;"; }
  std::string nodeOutsideTheTree() {
    return (below(2) == 0 ? "0" : "-" + std::to_string(1 + below(300))) + ";1;1;0;0;1";
  }
  std::string tooLong() {
    const unsigned length = 256 + below(400);
    return fields(1, std::string(length, static_cast<char>('a' + below(26))));
  }
  std::string quoted() {
    const std::string line = fields(1, value());
    return insertAnywhere(line, below(2) == 0 ? "'" : "\"");
  }
  std::string withNuls() {
    const int type = static_cast<int>(below(2));
    std::string line = fields(type, value());
    for (unsigned n = 1 + below(4); n > 0; --n) line = insertAnywhere(line, std::string(1, '\0'));
    return line;
  }
  std::string blanks() { return std::string(below(3), ' '); }

  // Node, child, the message type, ack, sub-type and payload, all keys within the network.
  std::string fields(int type, const std::string& payload) {
    const int n = node();
    const unsigned child = below(kKeys);
    const unsigned ack = below(2);
    const unsigned subType = below(kKeys);
    return std::to_string(n) + ";" + std::to_string(child) + ";" + std::to_string(type) + ";" +
           std::to_string(ack) + ";" + std::to_string(subType) + ";" + payload;
  }

  std::string insertAnywhere(const std::string& line, const std::string& bytes) {
    std::string out = line;
    out.insert(below(static_cast<unsigned>(line.size()) + 1), bytes);
    return out;
  }

  // One of the five numbers replaced by something that is not one.
  std::string badNumber() {
    static const char* const kNotNumbers[] = {"x",  "1.5", "2147483648", "$123456789", "+",
                                              "1 ", "0x",  "--1",        "9e3",        "0xg"};
    std::string field[6] = {std::to_string(node()),
                            std::to_string(below(kKeys)),
                            "1",
                            "0",
                            std::to_string(below(kKeys)),
                            value()};
    const unsigned replaced = below(5);
    field[replaced] = kNotNumbers[below(std::size(kNotNumbers))];
    return field[0] + ";" + field[1] + ";" + field[2] + ";" + field[3] + ";" + field[4] + ";" +
           field[5];
  }

  // A carriage return before the line feed, inside the payload, or at the start.
  std::string withCarriageReturn() {
    switch (below(3)) {
      case 0:
        return fields(1, value()) + "\r";
      case 1: {
        const unsigned whole = below(100);
        return fields(1, std::to_string(whole) + "\r." + std::to_string(below(10)));
      }
      default:
        return "\r" + fields(0, "cr");
    }
  }

  // Bytes of every value but the line feed, the carriage return and the semicolon, which keep it
  // from ever splitting into fields.
  std::string garbage() {
    std::string out;
    for (unsigned n = 1 + below(80); n > 0; --n) {
      char c;
      do {
        c = static_cast<char>(below(256));
      } while (c == '\n' || c == '\r' || c == ';');
      out += c;
    }
    return out;
  }

  void runWithoutLineFeeds(std::string& out) {
    for (unsigned n = 5000 + below(25'000); n > 0; --n) out += static_cast<char>('A' + below(26));
    out += '\n';
  }

  std::mt19937_64 random_;
};

const GatewayStream::Kind GatewayStream::kKinds[] = {
    {600, &GatewayStream::setValue},   {80, &GatewayStream::presentation},
    {60, &GatewayStream::nodeSubType}, {30, &GatewayStream::otherType},
    {10, &GatewayStream::idRequest},   {10, &GatewayStream::nodeOutsideTheTree},
    {30, &GatewayStream::tooLong},     {40, &GatewayStream::badNumber},
    {30, &GatewayStream::quoted},      {40, &GatewayStream::withCarriageReturn},
    {40, &GatewayStream::withNuls},    {20, &GatewayStream::garbage},
    {10, &GatewayStream::blanks},
};
const unsigned GatewayStream::kTotalWeight = [] {
  unsigned total = 0;
  for (const Kind& kind : kKinds) total += kind.weight;
  return total;
}();

// What the window should make of the stream, from the core alone: the line the receive path cuts
// from a line's bytes (NULs dropped by the port, the rest of an overlong line dropped), then the
// parser and the tree update.
class Expected {
 public:
  void add(std::string_view bytes) {
    line_.clear();
    for (char c : bytes.substr(0, bytes.size() - 1))
      if (c != '\0' && line_.size() < ReceivePath::kRxLineLimit) line_ += c;
    ParseResult result = ParseGatewayLine(line_);
    if (!result.accepted()) {
      ++rejected_;
      return;
    }
    UpdateNodeTree(tree_, *result.message);
  }
  std::size_t rejected() const { return rejected_; }
  const NodeTree& tree() const { return tree_; }

 private:
  std::string line_;
  std::size_t rejected_ = 0;
  NodeTree tree_;
};

std::string MarkerLine(const std::string& payload) {
  return "0;0;0;0;0;" + payload + "\n";
}

// The gateway on the far end, on a thread of its own as a device is: it writes the network, then
// the random stream, as fast as the terminal takes them, keeping the expectation in step. After
// the settling marker it waits until told to go on.
class GatewayWriter {
 public:
  explicit GatewayWriter(int farFd) : fd_(farFd) {
    thread_ = std::jthread([this](const std::stop_token& stop) { ok_ = run(stop); });
  }
  void goOn() { goOn_.release(); }
  // Waits for the end of the stream; false when a write failed.
  bool finish() {
    thread_.join();
    return ok_;
  }
  const Expected& expected() const { return expected_; }  // once finished

 private:
  bool run(const std::stop_token& stop) {
    for (const std::string& line : GatewayStream::NetworkLines())
      if (!feed(line, stop)) return false;
    GatewayStream stream(kSeed);
    std::string line;
    for (int i = 0; i < kRandomLines; ++i) {
      line.clear();
      stream.next(line);
      if (!feed(line, stop)) return false;
      if (i == kSettleLines && !settle(stop)) return false;
    }
    return feed(MarkerLine(kLastPayload), stop) && flush(stop);
  }

  bool settle(const std::stop_token& stop) {
    if (!feed(MarkerLine(kSettledPayload), stop) || !flush(stop)) return false;
    while (!goOn_.try_acquire_for(100ms))
      if (stop.stop_requested()) return false;
    return true;
  }

  // Queues a line's bytes; a full chunk goes to the terminal.
  bool feed(std::string_view bytes, const std::stop_token& stop) {
    chunk_ += bytes;
    expected_.add(bytes);
    return chunk_.size() < kChunk || flush(stop);
  }

  bool flush(const std::stop_token& stop) {
    for (std::string_view rest = chunk_; !rest.empty();) {
      if (stop.stop_requested()) return false;
      pollfd writable{fd_, POLLOUT, 0};
      if (::poll(&writable, 1, 100) <= 0) continue;
      const ssize_t n = ::write(fd_, rest.data(), rest.size());
      if (n > 0) {
        rest.remove_prefix(static_cast<std::size_t>(n));
      } else if (n < 0 && errno != EAGAIN && errno != EINTR) {
        return false;
      }
    }
    chunk_.clear();
    return true;
  }

  static constexpr std::uint64_t kSeed = 20240601;

  int fd_;
  std::string chunk_;
  Expected expected_;
  std::binary_semaphore goOn_{0};
  bool ok_ = false;      // read once the thread has ended
  std::jthread thread_;  // last: stopped and joined before the members it uses go
};

// The window connected to a pseudo-terminal. Rejected lines are counted on their way into the
// error memo.
class RandomStream : public ::testing::Test {
 protected:
  void SetUp() override {
    form.errorLog().onAppend = [this, mirror = form.errorLog().onAppend](const std::string& entry) {
      ++rejected;
      mirror(entry);
    };
    ChoosePort(form, pty.path());
    ClickConnectButton(form);
    ASSERT_TRUE(form.ComPort1->connected());
  }

  // Waits until the window took every byte written and handled the marker line. The time allowed
  // only guards against a hang: a loaded machine can take several times the usual 10 s.
  bool handled(const std::string& payload) {
    return ProcessEventsUntil(
        [&] {
          return pty.nearWaiting() == 0 && form.lastMessage().NodeID == 0 &&
                 form.lastMessage().Payload == payload;
        },
        180s);
  }

  PtyPair pty;
  WindowHarness window;
  TForm1& form = window.form();
  std::size_t rejected = 0;
};

TEST_F(RandomStream, EveryLineOnceAndMemoryFlatAfterTheLogsFilled) {
  GatewayWriter gateway(pty.farFd());
  ASSERT_TRUE(handled(kSettledPayload));
  ASSERT_EQ(form.errorLog().count(), ErrorLog::kMaxEntries);
  const std::size_t settledTree = form.nodeTree().count();
  const std::size_t baseline = MemoryInUse();
  std::size_t highest = baseline;
  QTimer sampler;
  QObject::connect(&sampler, &QTimer::timeout, [&] { highest = std::max(highest, MemoryInUse()); });
  sampler.start(20);
  gateway.goOn();
  ASSERT_TRUE(handled(kLastPayload));
  sampler.stop();
  ASSERT_TRUE(gateway.finish());
  highest = std::max(highest, MemoryInUse());

  EXPECT_EQ(rejected, gateway.expected().rejected());
  EXPECT_EQ(TextDifference(NodeFileText(form.nodeTree()), NodeFileText(gateway.expected().tree())),
            "");
  EXPECT_EQ(form.nodeTree().count(), settledTree);
  EXPECT_LE(form.gatewayLog().count(), GatewayLog::kMaxEntries);
  EXPECT_LE(form.receivePath().rxLine().size(), ReceivePath::kRxLineLimit);
  EXPECT_TRUE(form.ComPort1->watching());
  EXPECT_TRUE(window.errors().empty());
  EXPECT_LE(highest - baseline, kMemorySlack)
      << (kAddressSanitizer ? "bytes allocated" : "resident size") << " grew from " << baseline
      << " to " << highest << " bytes";
  RecordProperty("rejected_lines", std::to_string(rejected));
  RecordProperty("memory_baseline", std::to_string(baseline));
  RecordProperty("memory_highest", std::to_string(highest));
}

}  // namespace
}  // namespace nodeterm
