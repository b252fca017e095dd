// Names of the gateway's message types and sub-types: one table serves the tree texts
// (SubTypeName) and the sub-type selector (SubTypeList).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace nodeterm {

// "presentation", "set", "request", "internal", "stream": the index is the message type number.
const std::vector<std::string>& MessageTypeNames();

// Name of a message type and sub-type pair; "not supported" for a pair without a name.
std::string_view SubTypeName(std::int32_t msgType, std::int32_t subType);

// Sub-type names offered for the message type at this selector position, in sub-type order;
// the single entry "unsuported" for a position without a list (-1 included).
const std::vector<std::string>& SubTypeList(std::int32_t position);

}  // namespace nodeterm
