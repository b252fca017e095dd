/*
 * Reads the composer's id fields as numbers and joins six values into one line, checking and
 * escaping nothing in the join.
 */
#include "protocol/packet_composer.h"

#include "protocol/gateway_line.h"

namespace nodeterm {

std::int32_t SpinEditValue(std::string_view text, std::int32_t minValue) {
  return ParseInteger(text).value_or(minValue);
}

bool IdTextRecomposes(std::string_view text, std::int32_t minValue, std::int32_t maxValue) {
  // Unreadable text counts as minValue, so without this test an emptied field would pass the range
  // check.
  if (text.empty()) return false;
  const std::int32_t value = SpinEditValue(text, minValue);
  return value >= minValue && value <= maxValue;
}

std::string ComposePacket(std::int32_t nodeId, std::int32_t childId, int msgTypeIndex, bool ack,
                          int subTypeIndex, std::string_view payload) {
  // For example 12, 6, 1, false, 0 and "36.5" give "12;6;1;0;0;36.5".
  std::string packet = std::to_string(nodeId);
  packet += ';';
  packet += std::to_string(childId);
  packet += ';';
  packet += std::to_string(msgTypeIndex);
  packet += ack ? ";1;" : ";0;";
  packet += std::to_string(subTypeIndex);
  packet += ';';
  packet += payload;
  return packet;
}

}  // namespace nodeterm
