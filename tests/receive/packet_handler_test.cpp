#include "receive/packet_handler.h"

#include <gtest/gtest.h>

#include <deque>
#include <string>
#include <vector>

#include "support/fake_date_time.h"

namespace nodeterm {
namespace {

// The reply timer as a flag: whether the id reply is armed.
struct FlagTimer : ReplyTimer {
  bool on = false;
  bool enabled() const override { return on; }
  void setEnabled(bool enable) override { on = enable; }
};

constexpr LocalTime kAfternoon{2024, 12, 21, 14, 3, 27, 0};
constexpr LocalTime kMidnight{2024, 12, 22, 0, 0, 0, 0};

// A handler with everything it reaches; `ticked` is what "Auto assign ID" shows, and `asked`
// counts how often the handler looked at it.
struct Road {
  explicit Road(LocalTime reading = kAfternoon) : clock({reading}) {}

  NodeTree tree;
  FlagTimer timer;
  NodeIdAssignment assignment{tree, timer, [](const std::string&) {}};
  ErrorLog errorLog;
  FakeDateTime clock;
  bool ticked = true;
  int asked = 0;
  PacketHandler handler{tree, assignment, errorLog, clock, [this] {
                          ++asked;
                          return ticked;
                        }};
};

void ExpectMessage(const TGatewayMessage& got, const TGatewayMessage& want) {
  EXPECT_EQ(got.NodeID, want.NodeID);
  EXPECT_EQ(got.ChildID, want.ChildID);
  EXPECT_EQ(got.MsgType, want.MsgType);
  EXPECT_EQ(got.Ack, want.Ack);
  EXPECT_EQ(got.SubType, want.SubType);
  EXPECT_EQ(got.Payload, want.Payload);
}

TEST(PacketHandler, AcceptedLineIsTheLastMessageAndReachesTheTree) {
  Road road;
  ExpectMessage(road.handler.lastMessage(), {0, 0, 0, 0, 0, ""});  // before any line
  road.handler.ParsePacket("3;1;0;0;6;Outside");
  road.handler.ParsePacket("3;1;1;0;0;21.5");
  ExpectMessage(road.handler.lastMessage(), {3, 1, 1, 0, 0, "21.5"});
  const NodeItem* node = FindNodeItem("3", road.tree);
  ASSERT_NE(node, nullptr);
  ASSERT_EQ(node->children().size(), 1u);
  EXPECT_EQ(node->children()[0]->text(), "1 {S_TEMP} (Outside)");
  ASSERT_EQ(node->children()[0]->children().size(), 1u);
  EXPECT_EQ(node->children()[0]->children()[0]->text(), "1 {V_TEMP} (21.5)");
  EXPECT_EQ(road.errorLog.count(), 0u);
  EXPECT_EQ(road.asked, 0);  // only lines from node 255 look at the box
}

// Each rejected line adds one entry, the error-log stamp (date, then the time unless it is
// midnight) directly followed by the reason, and changes nothing else.
TEST(PacketHandler, RejectedLineLeavesOneErrorEntryAndNothingElse) {
  const struct {
    std::string line;
    LocalTime reading;
    std::string entry;
  } cases[] = {
      {"", kAfternoon, "21.12.2024 14:03:27 Error Packet : parse argument < 5"},
      {"1;2;3;0", kAfternoon, "21.12.2024 14:03:27 Error Packet : parse argument < 5"},
      {"x;y;3;0;4", kAfternoon, "21.12.2024 14:03:27 Error Node ID : not int"},
      {"255;255;3;0;x", kAfternoon, "21.12.2024 14:03:27 Error Sub Type : not int"},
      {std::string(256, '1'), kAfternoon, "21.12.2024 14:03:27 Error input packet! > 255"},
      {"1;2;3;0;x", kMidnight, "22.12.2024 Error Sub Type : not int"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line.substr(0, 20));
    Road road(c.reading);
    road.handler.ParsePacket("7;2;1;0;1;55");
    const std::size_t items = road.tree.count();
    road.handler.ParsePacket(c.line);
    EXPECT_EQ(road.errorLog.entries(), (std::deque<std::string>{c.entry}));
    ExpectMessage(road.handler.lastMessage(), {7, 2, 1, 0, 1, "55"});
    EXPECT_EQ(road.tree.count(), items);
    EXPECT_EQ(road.asked, 0);
    EXPECT_FALSE(road.timer.on);
  }
}

// Any accepted line from node 255 asks for an id, whatever its kind, and leaves the tree alone;
// the reply is armed only while the box is ticked.
TEST(PacketHandler, NodeWithoutIdAsksForAnIdAsTheBoxSays) {
  const struct {
    const char* line;
    bool ticked;
    std::string reply;
  } cases[] = {
      {"255;255;3;0;3;0", true, "255;255;3;1;4;1\n"},
      {"255;255;3;0;3;0", false, ""},
      {"255;4;0;0;6;Presented", true, "255;255;3;1;4;1\n"},
      {"255;4;1;0;0;21", false, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line + std::string(c.ticked ? " ticked" : " not ticked"));
    Road road;
    road.ticked = c.ticked;
    road.handler.ParsePacket(c.line);
    EXPECT_EQ(road.asked, 1);
    EXPECT_EQ(road.assignment.PendingReply(), c.reply);
    EXPECT_EQ(road.timer.on, c.ticked);
    EXPECT_EQ(road.tree.count(), 0u);
    EXPECT_EQ(road.handler.lastMessage().NodeID, 255);
    EXPECT_EQ(road.errorLog.count(), 0u);
  }
}

TEST(PacketHandler, IdOfferedIsTheLowestTheTreeDoesNotHold) {
  Road road;
  for (const char* line : {"1;1;1;0;0;5", "2;1;1;0;0;5", "4;1;1;0;0;5", "255;255;3;0;3;0"}) {
    road.handler.ParsePacket(line);
  }
  EXPECT_EQ(road.assignment.PendingReply(), "255;255;3;1;4;3\n");
}

TEST(PacketHandler, WithoutAnAutoAssignSourceNoIdIsOffered) {
  Road road;
  PacketHandler handler(road.tree, road.assignment, road.errorLog, road.clock, nullptr);
  handler.ParsePacket("255;255;3;0;3;0");
  EXPECT_EQ(road.assignment.PendingReply(), "");
  EXPECT_FALSE(road.timer.on);
}

TEST(PacketHandler, NodesZeroAndBelowLeaveTheTreeAlone) {
  for (const char* line :
       {"0;1;1;0;0;5", "0;255;3;0;11;Gateway", "-3;1;0;0;6;x", "-2147483648;1;1;0;0;5"}) {
    SCOPED_TRACE(line);
    Road road;
    road.handler.ParsePacket(line);
    EXPECT_EQ(road.tree.count(), 0u);
    EXPECT_LE(road.handler.lastMessage().NodeID, 0);
    EXPECT_EQ(road.errorLog.count(), 0u);
    EXPECT_EQ(road.asked, 0);
    EXPECT_EQ(road.assignment.PendingReply(), "");
  }
}

}  // namespace
}  // namespace nodeterm
