/*
 * Drives the path from raw port bytes to logged and parsed lines. Bytes enter through take(), or
 * through receive(), which pulls them from a reader in chunks of at most the buffer's size. A line
 * feed ends a line, which is stamped, logged and then handed to the parser; the log is cleared
 * only after that, once it exceeds 1000 entries. An unfinished line waits in rxLine() for the next
 * batch. Most tests share a fixture whose parser records the lines it gets, and the last one
 * compares the path with a simple model on random bytes.
 */
#include "receive/receive_path.h"

#include <gtest/gtest.h>

#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "protocol/gateway_line.h"
#include "support/fake_date_time.h"

namespace nodeterm {
namespace {

// Counts what the gateway log tells its observer.
struct RecordingObserver : GatewayLogObserver {
  std::vector<std::size_t> appendedAt;
  int clears = 0;
  void entryAppended(const GatewayLogEntry&, std::size_t index) override {
    appendedAt.push_back(index);
  }
  void logCleared() override { ++clears; }
};

// Stands in for the port: hands out the waiting bytes in order, at most `perRead` per read.
struct ByteSource {
  explicit ByteSource(std::string waiting = {}) : bytes(std::move(waiting)) {}

  std::string bytes;
  std::size_t pos = 0;
  // Large enough to mean no cap; a test lowers it to force short reads.
  int perRead = 1 << 30;
  std::vector<int> asked;

  int read(char* buffer, int count) {
    // Records the size requested, before it is cut to what is left, so a test can check the chunk
    // size.
    asked.push_back(count);
    const std::size_t n = std::min(
        {static_cast<std::size_t>(count), bytes.size() - pos, static_cast<std::size_t>(perRead)});
    std::copy_n(bytes.data() + pos, n, buffer);
    pos += n;
    return static_cast<int>(n);
  }
};

class ReceivePathTest : public ::testing::Test {
 protected:
  // Safe to take the address here, as the members are already built when the constructor body
  // runs.
  ReceivePathTest() { log.setObserver(&observer); }

  std::vector<std::string> loggedLines() const {
    std::vector<std::string> lines;
    for (const auto& entry : log.entries()) lines.push_back(entry.line);
    return lines;
  }

  void receiveAll(ByteSource& source) {
    // Announces exactly the bytes still unread, so the source runs dry just as the announced count
    // is reached.
    path.receive(static_cast<int>(source.bytes.size() - source.pos),
                 [&source](char* buffer, int count) { return source.read(buffer, count); });
  }

  GatewayLog log;
  RecordingObserver observer;
  FakeDateTime clock;
  std::vector<std::string> parsed;
  std::vector<std::size_t> logCountAtParse;
  // Declared last because it is built from log and clock, and its parser writes to the two vectors
  // above.
  ReceivePath path{log, clock, [this](std::string_view line) {
                     parsed.emplace_back(line);
                     logCountAtParse.push_back(log.count());
                   }};
};

TEST_F(ReceivePathTest, LineSplitOverTwoBatchesGivesOneEntry) {
  path.take("1;2;3;");
  EXPECT_EQ(log.count(), 0u);
  EXPECT_EQ(path.rxLine(), "1;2;3;");
  path.take("0;4;x\n");
  EXPECT_EQ(loggedLines(), (std::vector<std::string>{"1;2;3;0;4;x"}));
  EXPECT_EQ(parsed, (std::vector<std::string>{"1;2;3;0;4;x"}));
  EXPECT_EQ(path.rxLine(), "");
}

TEST_F(ReceivePathTest, ThreeLinesInOneBatchAreLoggedThenParsedInOrder) {
  path.take("a\nb\nc\nrest");
  const std::vector<std::string> expected = {"a", "b", "c"};
  EXPECT_EQ(loggedLines(), expected);
  EXPECT_EQ(parsed, expected);
  // Each line is in the log before it is parsed, and parsed before the next is cut.
  EXPECT_EQ(logCountAtParse, (std::vector<std::size_t>{1, 2, 3}));
  EXPECT_EQ(path.rxLine(), "rest");
}

TEST_F(ReceivePathTest, CarriageReturnStaysInTheLine) {
  // Only the line feed is removed, so a sender that ends lines with CR LF leaves the CR for the
  // parser to deal with.
  path.take("1;2;3;0;4;23.5\r\n");
  EXPECT_EQ(loggedLines(), (std::vector<std::string>{"1;2;3;0;4;23.5\r"}));
  EXPECT_EQ(parsed, (std::vector<std::string>{"1;2;3;0;4;23.5\r"}));
}

TEST_F(ReceivePathTest, EmptyLinesGetEntriesAndAreParsed) {
  path.take("\n\n");
  EXPECT_EQ(loggedLines(), (std::vector<std::string>{"", ""}));
  EXPECT_EQ(parsed, (std::vector<std::string>{"", ""}));
}

TEST_F(ReceivePathTest, EveryByteButTheLineFeedIsKeptUnchanged) {
  std::string bytes;
  // Gives 254 bytes, far below the line bound. From 128 up they are negative where char is signed.
  for (int b = 1; b < 256; ++b)
    if (b != '\n') bytes += static_cast<char>(b);
  path.take(bytes + "\n");
  ASSERT_EQ(parsed.size(), 1u);
  EXPECT_EQ(parsed[0], bytes);
}

TEST_F(ReceivePathTest, StampIsTimeThenDate) {
  path.take("x\n");
  ASSERT_EQ(log.count(), 1u);
  EXPECT_EQ(log.entries()[0].stamp, "14:03:27 21.12.2024");
}

TEST_F(ReceivePathTest, LinesWithinOneSecondKeepEqualKeys) {
  path.take("a\nb\n");
  ASSERT_EQ(log.count(), 2u);
  EXPECT_EQ(log.entries()[0].stamp, log.entries()[1].stamp);
}

// Each line gets the gateway-log stamp the clock gives for it, which a clock may have kept.
TEST(ReceivePath, EachLineGetsTheStampTheClockGives) {
  struct KeepingClock : FakeDateTime {
    const std::string& gatewayLogStamp() override {
      ++stamps;
      return kept;
    }
    std::string kept = "12:00:00 01.01.2025";
    int stamps = 0;
  } clock;
  GatewayLog log;
  // Without a parser the lines are still stamped and logged.
  ReceivePath path(log, clock, nullptr);
  path.take("a\n");
  // Overwrites the string the clock returned by reference; the first entry must keep the old text,
  // so it needs its own copy.
  clock.kept = "12:00:01 01.01.2025";
  path.take("b\nc\n");
  ASSERT_EQ(log.count(), 3u);
  EXPECT_EQ(log.entries()[0].stamp, "12:00:00 01.01.2025");
  EXPECT_EQ(log.entries()[1].stamp, "12:00:01 01.01.2025");
  EXPECT_EQ(log.entries()[2].stamp, "12:00:01 01.01.2025");
  EXPECT_EQ(clock.stamps, 3);
}

TEST_F(ReceivePathTest, LimitBoundary999To1001) {
  // Fills the log to one below its limit: the 1000th entry still fits, and the 1001st triggers the
  // clear.
  for (int i = 0; i < 999; ++i) path.take("l\n");
  EXPECT_EQ(log.count(), 999u);
  path.take("line 1000\n");
  EXPECT_EQ(log.count(), 1000u);
  EXPECT_EQ(observer.clears, 0);
  path.take("line 1001\n");
  EXPECT_EQ(parsed.back(), "line 1001");
  EXPECT_EQ(logCountAtParse.back(), 1001u);  // parsed while still in the log
  EXPECT_EQ(log.count(), 0u);
  EXPECT_EQ(observer.clears, 1);
  path.take("next\n");
  EXPECT_EQ(loggedLines(), (std::vector<std::string>{"next"}));
}

TEST_F(ReceivePathTest, ClearingTheLogKeepsAHalfReceivedLine) {
  path.take("a\nhalf ");
  log.clear();
  path.take("line\n");
  EXPECT_EQ(loggedLines(), (std::vector<std::string>{"half line"}));
}

TEST_F(ReceivePathTest, ClearRxLineDropsTheReceivedPart) {
  path.take("old part");
  path.clearRxLine();
  path.take("new\n");
  EXPECT_EQ(loggedLines(), (std::vector<std::string>{"new"}));
}

TEST_F(ReceivePathTest, OverlongLineIsCutAtTheBoundLoggedAndRejected) {
  std::vector<std::string> errors;
  ReceivePath parsing(log, clock, [&errors](std::string_view line) {
    errors.push_back(ParseGatewayLine(line).error);
  });
  // Three bytes short of the bound, so of "bcdefgh" only "bcd" is kept: 4093 + 3 = 4096.
  const std::string prefix(4093, 'a');  // the bound is 4,096 bytes
  parsing.take(prefix);
  parsing.take("bcdefgh");
  EXPECT_EQ(parsing.rxLine().size(), 4096u);
  parsing.take(std::string(100000, 'z'));
  EXPECT_EQ(parsing.rxLine().size(), 4096u);
  // The "zz" is dropped too. The line feed ends the cut line, and the next line starts afresh and
  // is accepted, hence the empty error.
  parsing.take("zz\n1;2;3;0;4;x\n");
  ASSERT_EQ(log.count(), 2u);
  EXPECT_EQ(log.entries()[0].line, prefix + "bcd");
  EXPECT_EQ(log.entries()[1].line, "1;2;3;0;4;x");
  EXPECT_EQ(errors, (std::vector<std::string>{" Error input packet! > 255", ""}));
}

TEST_F(ReceivePathTest, ReceiveTakesAllWaitingBytesInBufferSizedChunks) {
  ByteSource source;
  std::string expected;
  for (int i = 0; i < 600; ++i) {
    const std::string line = "1;" + std::to_string(i) + ";1;0;0;" + std::to_string(i * 7);
    source.bytes += line + "\n";
    expected += line;
  }
  source.bytes += "tail";
  // The 600 lines and the tail come to 9,934 bytes, so at least five reads are needed.
  ASSERT_GT(source.bytes.size(), 3 * ReceivePath::kRxBufferSize);
  receiveAll(source);
  EXPECT_EQ(source.pos, source.bytes.size());
  ASSERT_FALSE(source.asked.empty());
  EXPECT_EQ(source.asked.front(), 2052);  // the buffer's size
  for (const int asked : source.asked) EXPECT_LE(asked, 2052);
  std::string joined;
  for (const auto& line : parsed) joined += line;
  EXPECT_EQ(joined, expected);
  EXPECT_EQ(path.rxLine(), "tail");
}

TEST_F(ReceivePathTest, ShortReadsAreContinuedAndAnEmptyReadEnds) {
  ByteSource source("ab\ncd\nef");
  // The reads give "ab", "\nc", "d\n" and "ef", so line ends fall at the start and the end of a
  // chunk.
  source.perRead = 2;
  receiveAll(source);
  EXPECT_EQ(parsed, (std::vector<std::string>{"ab", "cd"}));
  EXPECT_EQ(path.rxLine(), "ef");

  ByteSource dry("x\n");
  // Announces 100 bytes where only 2 wait. "x" completes the "ef" left over from before.
  path.receive(100, [&dry](char* buffer, int count) { return dry.read(buffer, count); });
  EXPECT_EQ(parsed.back(), "efx");
  EXPECT_EQ(dry.asked.size(), 2u);  // the second read gives 0 and ends the event
}

TEST_F(ReceivePathTest, ParseErrorEndsTheEventWithDoneStepsKept) {
  ReceivePath throwing(log, clock, [](std::string_view line) {
    if (line == "bad") throw std::runtime_error("parse failed");
  });
  // "bad" is logged before the parser throws, so it stays in the log; "lost" is never cut from the
  // batch.
  EXPECT_THROW(throwing.take("ok\nbad\nlost\n"), std::runtime_error);
  EXPECT_EQ(loggedLines(), (std::vector<std::string>{"ok", "bad"}));
}

TEST_F(ReceivePathTest, ReadErrorEndsTheEventWithDoneStepsKept) {
  int reads = 0;
  const auto reader = [&reads](char* buffer, int count) {
    if (++reads == 2) throw std::runtime_error("ReadFile function failed");
    // The first read is one full chunk ending in a line feed, so exactly one line is complete when
    // the second read throws.
    std::fill_n(buffer, count, 'a');
    buffer[count - 1] = '\n';
    return count;
  };
  EXPECT_THROW(path.receive(3 * static_cast<int>(ReceivePath::kRxBufferSize), reader),
               std::runtime_error);
  EXPECT_EQ(log.count(), 1u);
}

// Random bytes in random batches: no crash, one entry and one parse per line feed, every line
// as the stream gave it (cut at the bound), the log never above 1000 after a line.
TEST_F(ReceivePathTest, SeededRandomBytesKeepTheInvariants) {
  // The fixed seed makes a failure repeatable with the same standard library; the distributions
  // may draw differently in another.
  std::mt19937 random(20240521u);
  // Repeated characters act as weights: of 30, four are semicolons and two are line feeds, so
  // lines stay short and some have enough fields to be accepted.
  const std::string alphabet = "0123456789;;;;  \r\n\n'\"$xX-+abc\t";
  std::uniform_int_distribution<int> pick(0, static_cast<int>(alphabet.size()) - 1);
  std::uniform_int_distribution<int> anyByte(1, 255);
  std::uniform_int_distribution<int> batchSize(1, 3 * static_cast<int>(ReceivePath::kRxBufferSize));
  std::uniform_int_distribution<int> percent(0, 99);

  std::vector<std::string> expectedLines;
  std::string current;
  std::size_t lineFeeds = 0;
  std::size_t accepted = 0;
  ReceivePath parsing(log, clock, [&](std::string_view line) {
    // One above the limit is allowed, because the line that overflows the log is parsed before the
    // clear. A failed ASSERT here leaves only the lambda, not the test.
    ASSERT_LE(log.count(), GatewayLog::kMaxEntries + 1);
    const ParseResult result = ParseGatewayLine(line);
    // Exactly one must hold: the line is accepted, or there is an error text.
    ASSERT_NE(result.accepted(), !result.error.empty());
    if (result.accepted()) {
      ++accepted;
      ASSERT_LE(line.size(), kMaxLineLength);
      ASSERT_LE(result.message->Payload.size(), kMaxPayloadLength);
    }
    parsed.emplace_back(line);
  });

  for (int event = 0; event < 3000; ++event) {
    ByteSource source;
    const int size = batchSize(random);
    // About 3 in 100 batches get no line feed, so that lines can grow past the 4096-byte bound,
    // which ordinary short lines would hardly reach.
    const bool longStretch = percent(random) < 3;
    for (int i = 0; i < size; ++i) {
      char c = percent(random) < 80 ? alphabet[static_cast<std::size_t>(pick(random))]
                                    : static_cast<char>(anyByte(random));
      if (longStretch && c == '\n') c = 'L';
      source.bytes += c;
      // The model of the path: it cuts at line feeds, drops bytes beyond the bound and, like
      // rxLine(), carries an unfinished line over to the next batch.
      if (c == '\n') {
        ++lineFeeds;
        expectedLines.push_back(current);
        current.clear();
      } else if (current.size() < ReceivePath::kRxLineLimit) {
        current += c;
      }
    }
    // Between 1 byte and a full buffer per read, so chunk edges fall anywhere in a line.
    source.perRead = 1 + static_cast<int>(random() % ReceivePath::kRxBufferSize);
    const std::size_t appendsBefore = observer.appendedAt.size();
    const std::size_t feedsInBatch =
        static_cast<std::size_t>(std::count(source.bytes.begin(), source.bytes.end(), '\n'));
    parsing.receive(size,
                    [&source](char* buffer, int count) { return source.read(buffer, count); });
    // Counted through the observer, since log.count() falls back to 0 whenever the log is cleared
    // within a batch.
    ASSERT_EQ(observer.appendedAt.size() - appendsBefore, feedsInBatch);
    ASSERT_LE(log.count(), GatewayLog::kMaxEntries);
    ASSERT_EQ(parsing.rxLine(), current);
  }
  EXPECT_EQ(observer.appendedAt.size(), lineFeeds);
  EXPECT_EQ(parsed, expectedLines);
  // Indexes start at 0, so the 1001st entry, the last before a clear, has index 1000.
  for (const std::size_t index : observer.appendedAt) EXPECT_LE(index, GatewayLog::kMaxEntries);
  // Make sure the random data did reach both a clear and an accepted line; otherwise the checks
  // above would prove little.
  EXPECT_GT(observer.clears, 0);
  EXPECT_GT(accepted, 0u);
}

}  // namespace
}  // namespace nodeterm
