/*
 * Pins the names behind message type and sub-type numbers, which can be read two ways: one name
 * for a pair of numbers, or the whole list for a message type. Tables of cases fix the ends of the
 * lists and the answers outside them, and a walk over the lists ties both ways together index by
 * index. For an unknown message type the two answer differently: the single lookup gives "not
 * supported", the list lookup a list with one entry. The last test holds the constants of
 * gateway_numbers.h against the same names.
 */
#include "protocol/catalogue.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "protocol/gateway_numbers.h"

namespace nodeterm {
namespace {

struct NameCase {
  std::int32_t msgType;
  std::int32_t subType;
  const char* name;
};

// The cases sit on the edges: type 0 ends at sub-type 25, so 26 gets the fallback text. Negative
// and extreme numbers must get it too, not reach outside a list.
TEST(Catalogue, SubTypeNameTable) {
  const NameCase cases[] = {
      {0, 0, "S_DOOR"},
      {0, 25, "S_SCENE_CONTROLLER"},
      {0, 26, "not supported"},
      {1, 0, "V_TEMP"},
      {1, 39, "V_CURRENT"},
      {2, 39, "V_CURRENT"},
      {1, 40, "not supported"},
      {2, 40, "not supported"},
      {3, 0, "I_BATTERY_LEVEL"},
      {3, 14, "I_GATEWAY_READY"},
      {3, 15, "not supported"},
      {4, 0, "OTA"},
      {4, 1, "not supported"},
      {5, 0, "not supported"},
      {-1, 0, "not supported"},
      {0, -1, "not supported"},
      {1, -1, "not supported"},
      {3, -1, "not supported"},
      {4, -1, "not supported"},
      {INT32_MIN, INT32_MIN, "not supported"},
      {INT32_MAX, 0, "not supported"},
      {1, INT32_MAX, "not supported"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(SubTypeName(c.msgType, c.subType), c.name) << c.msgType << ";" << c.subType;
}

TEST(Catalogue, SetAndRequestShareEveryName) {
  // Types 1 and 2 have the names 0 to 39, so -1, 40 and 41 compare the fallback as well.
  for (std::int32_t sub = -1; sub <= 41; ++sub) EXPECT_EQ(SubTypeName(1, sub), SubTypeName(2, sub));
}

TEST(Catalogue, ListSizesAndFirstEntries) {
  struct ListCase {
    std::int32_t position;
    std::size_t size;
    const char* first;
    const char* last;
  };
  const ListCase cases[] = {
      {0, 26, "S_DOOR", "S_SCENE_CONTROLLER"},
      {1, 40, "V_TEMP", "V_CURRENT"},
      {2, 40, "V_TEMP", "V_CURRENT"},
      {3, 15, "I_BATTERY_LEVEL", "I_GATEWAY_READY"},
      {4, 1, "OTA", "OTA"},
      {-1, 1, "unsuported", "unsuported"},
      {5, 1, "unsuported", "unsuported"},
      {INT32_MIN, 1, "unsuported", "unsuported"},
  };
  for (const auto& c : cases) {
    const auto& list = SubTypeList(c.position);
    // A wrong size ends the test here, because front() and back() on an empty list are undefined.
    ASSERT_EQ(list.size(), c.size) << c.position;
    EXPECT_EQ(list.front(), c.first) << c.position;
    EXPECT_EQ(list.back(), c.last) << c.position;
  }
}

// Both uses give the same names in the same order: a list entry's index is its sub-type number.
TEST(Catalogue, ListIndexIsSubTypeNumber) {
  for (std::int32_t type = 0; type <= 4; ++type) {
    const auto& list = SubTypeList(type);
    for (std::size_t i = 0; i < list.size(); ++i)
      EXPECT_EQ(list[i], SubTypeName(type, static_cast<std::int32_t>(i))) << type << ";" << i;
    // One past the end has no name: type 4 holds one entry, so its sub-type 1 is refused.
    EXPECT_EQ(SubTypeName(type, static_cast<std::int32_t>(list.size())), "not supported");
  }
}

// Two names swapped inside a list would keep its size and both ends, so a few inner entries are
// fixed by number.
TEST(Catalogue, SpotChecksInsideTheLists) {
  EXPECT_EQ(SubTypeName(0, 17), "S_ARDUINO_NODE");
  EXPECT_EQ(SubTypeName(1, 2), "V_LIGHT");
  EXPECT_EQ(SubTypeName(1, 23), "V_LIGHT_LEVEL");
  EXPECT_EQ(SubTypeName(3, 8), "I_FIND_PARENT_RESPONSE");
}

TEST(Catalogue, MessageTypeNamesInNumberOrder) {
  const std::vector<std::string> expected = {"presentation", "set", "request", "internal",
                                             "stream"};
  EXPECT_EQ(MessageTypeNames(), expected);
}

// The numbers the tool acts on name what the catalogue says they do.
TEST(Catalogue, GatewayNumbersNameTheirEntries) {
  const struct {
    std::int32_t msgType;
    std::int32_t subType;
    std::string_view type, name;
  } cases[] = {
      {kPresentation, 0, "presentation", "S_DOOR"},
      {kSet, 0, "set", "V_TEMP"},
      {kRequest, 0, "request", "V_TEMP"},
      {kInternal, kIdResponse, "internal", "I_ID_RESPONSE"},
      {kInternal, kSketchName, "internal", "I_SKETCH_NAME"},
      {kStream, 0, "stream", "OTA"},
  };
  // The loop indexes this vector by message type, so a short one must stop the test first.
  ASSERT_EQ(MessageTypeNames().size(), kMessageTypeCount);
  for (const auto& c : cases) {
    EXPECT_EQ(MessageTypeNames()[static_cast<std::size_t>(c.msgType)], c.type) << c.msgType;
    EXPECT_EQ(SubTypeName(c.msgType, c.subType), c.name) << c.msgType << ";" << c.subType;
  }
}

}  // namespace
}  // namespace nodeterm
