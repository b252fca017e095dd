// The gateway log's appends, moving and copying: entries made in the place of cleared ones read
// exactly like fresh ones, in order, through any number of clears.
#include "receive/gateway_log.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace nodeterm {
namespace {

struct Seen : GatewayLogObserver {
  std::vector<std::string> lines;
  int clears = 0;
  void entryAppended(const GatewayLogEntry& entry, std::size_t index) override {
    EXPECT_EQ(index, static_cast<std::size_t>(lines.size()) % 7) << entry.line;
    lines.push_back(entry.line);
  }
  void logCleared() override { ++clears; }
};

TEST(GatewayLog, EntriesAfterClearsReadLikeFreshOnes) {
  for (const bool copies : {true, false}) {
    SCOPED_TRACE(copies ? "appendCopies" : "append");
    GatewayLog log;
    Seen seen;
    log.setObserver(&seen);
    std::vector<std::string> all;
    for (int round = 0; round < 5; ++round) {
      // Stamps of one length, the same as the last round's in every other round: a stamp goes into
      // storage that may already hold it, or another one of its size.
      auto stamp = [round](int i) {
        return "12:0" + std::to_string(round / 2) + ":0" + std::to_string(i);
      };
      for (int i = 0; i < 7; ++i) {
        // Texts of changing lengths, so reused storage must shrink and grow.
        const std::string line(static_cast<std::size_t>((round * 7 + i) % 40), char('a' + i));
        if (copies) {
          log.appendCopies(stamp(i), line);
        } else {
          log.append(stamp(i), line);
        }
        all.push_back(line);
      }
      ASSERT_EQ(log.count(), 7u);
      for (int i = 0; i < 7; ++i) {
        EXPECT_EQ(log.entries()[static_cast<std::size_t>(i)].stamp, stamp(i));
        EXPECT_EQ(log.entries()[static_cast<std::size_t>(i)].line,
                  all[static_cast<std::size_t>(round * 7 + i)]);
      }
      log.clear();
      EXPECT_EQ(log.count(), 0u);
    }
    EXPECT_EQ(seen.lines, all);
    EXPECT_EQ(seen.clears, 5);
  }
}

TEST(GatewayLog, ClearWithFewerEntriesKeepsEveryLaterEntryWhole) {
  GatewayLog log;
  for (int i = 0; i < 5; ++i) log.appendCopies("t", std::string(30, 'x'));
  log.clear();
  log.appendCopies("t", "short");
  log.clear();  // spares left over from the first clear meet this one's entry
  for (int i = 0; i < 6; ++i) {
    std::string stamp = "t";  // appended, not "t" + ...: GCC 12's -O3 -Wrestrict misreads that
    stamp += std::to_string(i);
    log.appendCopies(stamp, std::to_string(i));
  }
  ASSERT_EQ(log.count(), 6u);
  for (int i = 0; i < 6; ++i) {
    EXPECT_EQ(log.entries()[static_cast<std::size_t>(i)].line, std::to_string(i));
  }
}

// Storage reused from removed entries: kept for texts of a like size, given back for a short
// text after a long one, so a few long lines do not leave the whole log holding kilobytes.
TEST(GatewayLog, ReusedStorageStaysNearTheSizeOfItsText) {
  GatewayLog log;
  for (int i = 0; i < 3; ++i) log.appendCopies("t", std::string(4096, 'x'));
  log.clear();
  log.appendCopies("t", std::string(4000, 'y'));
  log.appendCopies("t", "short");
  log.appendCopies("t", std::string(200, 'z'));
  ASSERT_EQ(log.count(), 3u);
  EXPECT_EQ(log.entries()[0].line, std::string(4000, 'y'));
  EXPECT_EQ(log.entries()[1].line, "short");
  EXPECT_EQ(log.entries()[2].line, std::string(200, 'z'));
  EXPECT_GE(log.entries()[0].line.capacity(), 4096u);  // reused: no new storage
  EXPECT_LT(log.entries()[1].line.capacity(), 1024u);
  EXPECT_LT(log.entries()[2].line.capacity(), 1024u);
}

}  // namespace
}  // namespace nodeterm
