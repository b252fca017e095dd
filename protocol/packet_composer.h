// Pure rules of the packet composer; the window's GeneratePacket reads its controls and uses them.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace nodeterm {

// Value of a spin edit: its text by the ParseInteger rules, minValue when the text fails them.
// Not clamped.
std::int32_t SpinEditValue(std::string_view text, std::int32_t minValue);

// Whether a change of an id field's text recomposes the packet: not empty and within the limits.
bool IdTextRecomposes(std::string_view text, std::int32_t minValue, std::int32_t maxValue);

// The six fields joined by ";" (no separator after the payload, no line end).
std::string ComposePacket(std::int32_t nodeId, std::int32_t childId, int msgTypeIndex, bool ack,
                          int subTypeIndex, std::string_view payload);

}  // namespace nodeterm
