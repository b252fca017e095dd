/*
 * Checks which node id is offered to a new node and when the reply carrying it is written, on a
 * fake clock so that no test waits. Arming works out the reply and enables the timer; advance()
 * moves the clock and fires the tick; the tick calls Timer1Timer, which writes through a callback
 * that records the line. Every test in the fixture gets its own tree, timer and record, and
 * nothing is sent until the clock is moved.
 */
#include "nodes/node_id.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

namespace nodeterm {
namespace {

constexpr int kIntervalMs = 1000;

// A timer on a fake clock with the re-arming rule of the window's Timer1: enabling a disabled
// timer starts a full interval, enabling an enabled one changes nothing.
class FakeTimer : public ReplyTimer {
 public:
  bool enabled() const override { return enabled_; }
  void setEnabled(bool on) override {
    // The start time moves when the timer goes from off to on. If it moved on a repeated enable
    // too, an arming at 600 ms would put the tick off to 1600.
    if (on && !enabled_) startedAt_ = now_;
    enabled_ = on;
  }
  void onTick(std::function<void()> tick) { tick_ = std::move(tick); }

  // Moves the clock on by one millisecond at a time, firing the tick at each interval's end.
  void advance(int ms) {
    for (int i = 0; i < ms; ++i) {
      ++now_;
      // A timer enabled at 0 ticks at 1000, not at 999.
      if (enabled_ && now_ - startedAt_ >= kIntervalMs) {
        // The next interval starts before the tick runs, so the state is already settled if the
        // tick disables the timer or throws.
        startedAt_ = now_;
        tick_();
      }
    }
  }
  long now() const { return now_; }

 private:
  bool enabled_ = false;
  long now_ = 0;
  long startedAt_ = 0;
  std::function<void()> tick_;
};

// The moment of the write is kept with the text: a false timerEnabled shows that the timer was
// switched off before writing, not after.
struct Sent {
  long at;
  std::string text;
  bool timerEnabled;
  bool operator==(const Sent&) const = default;
};

class NodeIdTest : public ::testing::Test {
 protected:
  NodeIdTest() {
    timer.onTick([this] { assignment.Timer1Timer(); });
  }

  void AddNodes(const std::vector<int>& ids) {
    for (int id : ids) tree.appendTopLevel(std::to_string(id) + " undefined");
  }

  NodeTree tree;
  FakeTimer timer;
  std::vector<Sent> sent;
  bool failWrite = false;
  // Declared last because it is built from the tree and the timer, which must exist first.
  NodeIdAssignment assignment{tree, timer, [this](const std::string& text) {
                                // Recorded before the throw, so a failed write still counts as an
                                // attempt in sent.
                                sent.push_back({timer.now(), text, timer.enabled()});
                                if (failWrite) throw std::runtime_error("port closed");
                              }};
};

// Both ends are included: Range(1, 3) gives 1, 2, 3.
std::vector<int> Range(int from, int to) {
  std::vector<int> ids;
  for (int id = from; id <= to; ++id) ids.push_back(id);
  return ids;
}

TEST_F(NodeIdTest, FreeIdIsTheLowestWithoutANodeItem) {
  const struct {
    const char* name;
    std::vector<int> nodes;
    std::optional<int> free;
  } cases[] = {
      {"empty", {}, 1},
      {"1 2 4", {1, 2, 4}, 3},
      {"out of order", {4, 2, 1}, 3},
      {"254 and 300 do not count", {254, 300}, 1},
      {"1 to 252", Range(1, 252), 253},
      {"all of 1 to 253", Range(1, 253), std::nullopt},
  };
  for (const auto& c : cases) {
    NodeTree nodes;
    for (int id : c.nodes) nodes.appendTopLevel(std::to_string(id) + " undefined");
    EXPECT_EQ(FindFreeNodeID(nodes), c.free) << c.name;
  }
}

// An item "07" does not hold id 7, so with 1 to 6 taken the free id is 7.
TEST_F(NodeIdTest, OnlyTopLevelItemsWithTheExactKeyHoldAnId) {
  tree.appendTopLevel("07 (Loaded)");
  tree.appendTopLevel("1 " + std::string(300, 'x'));  // never found, so 1 stays free
  NodeItem& node = tree.appendTopLevel("2 undefined");
  tree.appendChild(node, "3 {S_DOOR} (a)");
  EXPECT_EQ(FindFreeNodeID(tree), 1);
  AddNodes({1, 3, 4, 5, 6});
  EXPECT_EQ(FindFreeNodeID(tree), 7);
}

TEST_F(NodeIdTest, ReplyLine) {
  EXPECT_EQ(NodeIdReply(1), "255;255;3;1;4;1\n");
  EXPECT_EQ(NodeIdReply(253), "255;255;3;1;4;253\n");
}

// Offering an id adds no node to the tree.
TEST_F(NodeIdTest, TickedArmingRepliesOnceOneIntervalLater) {
  assignment.AssignNodeID(true);
  EXPECT_EQ(assignment.PendingReply(), "255;255;3;1;4;1\n");
  EXPECT_TRUE(timer.enabled());
  timer.advance(kIntervalMs - 1);
  EXPECT_TRUE(sent.empty());
  timer.advance(1);
  timer.advance(5 * kIntervalMs);
  EXPECT_EQ(sent, (std::vector<Sent>{{kIntervalMs, "255;255;3;1;4;1\n", false}}));
  EXPECT_FALSE(timer.enabled());
  EXPECT_TRUE(tree.topLevel().empty());
  EXPECT_EQ(assignment.PendingReply(), "255;255;3;1;4;1\n");  // sending does not clear it
}

TEST_F(NodeIdTest, NotTickedDoesNothing) {
  assignment.AssignNodeID(false);
  timer.advance(3 * kIntervalMs);
  EXPECT_TRUE(sent.empty());
  EXPECT_FALSE(timer.enabled());
  EXPECT_EQ(assignment.PendingReply(), "");
}

TEST_F(NodeIdTest, NoFreeIdDoesNothingAndKeepsTheLastReply) {
  assignment.AssignNodeID(true);
  timer.advance(kIntervalMs);
  AddNodes(Range(1, 253));
  AddNodes({254, 300});
  assignment.AssignNodeID(true);
  EXPECT_FALSE(timer.enabled());
  timer.advance(3 * kIntervalMs);
  EXPECT_EQ(sent.size(), 1u);
  EXPECT_EQ(assignment.PendingReply(), "255;255;3;1;4;1\n");
}

// At 600 ms node 1 appears, so the second arming offers 2, yet the write still comes at 1000.
TEST_F(NodeIdTest, SecondArmingInTheIntervalReplacesTheReplyButNotTheInterval) {
  assignment.AssignNodeID(true);
  timer.advance(600);
  AddNodes({1});
  assignment.AssignNodeID(true);
  EXPECT_EQ(assignment.PendingReply(), "255;255;3;1;4;2\n");
  timer.advance(3 * kIntervalMs);
  EXPECT_EQ(sent, (std::vector<Sent>{{kIntervalMs, "255;255;3;1;4;2\n", false}}));
}

// The second arming happens at 1000, so its reply goes out at 2000.
TEST_F(NodeIdTest, SameIdIsOfferedUntilTheNodeSpeaks) {
  AddNodes({1, 2, 4});
  assignment.AssignNodeID(true);
  timer.advance(kIntervalMs);
  assignment.AssignNodeID(true);
  timer.advance(kIntervalMs);
  EXPECT_EQ(sent, (std::vector<Sent>{{kIntervalMs, "255;255;3;1;4;3\n", false},
                                     {2 * kIntervalMs, "255;255;3;1;4;3\n", false}}));
}

// Unticking at 300 ms leaves the timer running, and it still fires at 1000.
TEST_F(NodeIdTest, UntickingWhileArmedKeepsThePendingReply) {
  assignment.AssignNodeID(true);
  timer.advance(300);
  assignment.AssignNodeID(false);
  timer.advance(kIntervalMs);
  EXPECT_EQ(sent, (std::vector<Sent>{{kIntervalMs, "255;255;3;1;4;1\n", false}}));
}

TEST_F(NodeIdTest, FailedWriteIsNotRetried) {
  failWrite = true;
  assignment.AssignNodeID(true);
  // The exception leaves advance() at 1000 ms, with the clock standing there for the next call.
  EXPECT_THROW(timer.advance(kIntervalMs), std::runtime_error);
  EXPECT_FALSE(timer.enabled());
  timer.advance(5 * kIntervalMs);
  EXPECT_EQ(sent, (std::vector<Sent>{{kIntervalMs, "255;255;3;1;4;1\n", false}}));
}

}  // namespace
}  // namespace nodeterm
