/*
 * Checks with tables how field text becomes a number, which id texts pass the limits, and how six
 * values join into one packet line.
 */
#include "protocol/packet_composer.h"

#include <gtest/gtest.h>

#include "protocol/gateway_numbers.h"

namespace nodeterm {
namespace {

TEST(SpinEditValue, TextByTheIntegerRules) {
  struct Case {
    const char* text;
    std::int32_t value;
  };
  const Case cases[] = {
      {"0", 0},          {"12", 12}, {"300", 300}, {"-5", -5}, {"$1F", 31},
      {"  7", 7},        {"", 0},    {"-", 0},     {"+", 0},   {"1.5", 0},
      {"2147483648", 0}, {"12a", 0}, {"007", 7},   {"+3", 3},  {"-2147483648", INT32_MIN},
  };
  // Rejected text gives the second argument, here 0; the check with 5 below shows it is a fallback
  // and not a parsed zero.
  for (const auto& c : cases) EXPECT_EQ(SpinEditValue(c.text, 0), c.value) << '"' << c.text << '"';
  EXPECT_EQ(SpinEditValue("x", 5), 5);
}

// Within the limits the send panel gives its id fields: 0 to 255.
TEST(IdTextRecomposes, NotEmptyAndWithinTheLimits) {
  struct Case {
    const char* text;
    bool recomposes;
  };
  // Hex is judged by value: "$FF" is 255 and passes, "$100" is 256 and fails. Text that gives no
  // 32-bit number passes, unless it is empty.
  const Case cases[] = {
      {"0", true},   {"255", true},   {"30", true},          {"256", false}, {"300", false},
      {"-1", false}, {"", false},     {"-", true},           {"+", true},    {"1.5", true},
      {"$FF", true}, {"$100", false}, {"99999999999", true},
  };
  for (const auto& c : cases)
    EXPECT_EQ(IdTextRecomposes(c.text, kMinId, kMaxId), c.recomposes) << '"' << c.text << '"';
}

TEST(ComposePacket, SixFieldsJoinedBySemicolons) {
  struct Case {
    std::int32_t node, child;
    int msgType;
    bool ack;
    int subType;
    const char* payload;
    const char* packet;
  };
  // Nothing is range-checked or escaped: 300 and -7 go out as given, and a semicolon in the
  // payload stays, so only the first five separate fields.
  const Case cases[] = {
      {0, 0, 0, false, 0, "0", "0;0;0;0;0;0"},
      {0, 0, 0, true, 0, "0", "0;0;0;1;0;0"},
      {12, 3, 1, true, 2, "1", "12;3;1;1;2;1"},
      {0, 0, -1, false, 0, "0", "0;0;-1;0;0;0"},
      {0, 0, 1, false, -1, "0", "0;0;1;0;-1;0"},
      {300, -7, 4, false, 0, "a;b", "300;-7;4;0;0;a;b"},
      {255, 0, 3, false, 4, "", "255;0;3;0;4;"},
      {INT32_MIN, 2147483647, 0, false, 0, " x ", "-2147483648;2147483647;0;0;0; x "},
  };
  for (const auto& c : cases)
    EXPECT_EQ(ComposePacket(c.node, c.child, c.msgType, c.ack, c.subType, c.payload), c.packet);
}

}  // namespace
}  // namespace nodeterm
