// The numbers of the gateway protocol that the tool acts on, each written here once: message
// types, the sub-types with a rule of their own, and the ids with a meaning of their own.
#pragma once

#include <cstddef>
#include <cstdint>

namespace nodeterm {

// Message types, the third field of a line; the catalogue names them in this order.
constexpr std::int32_t kPresentation = 0;
constexpr std::int32_t kSet = 1;
constexpr std::int32_t kRequest = 2;
constexpr std::int32_t kInternal = 3;
constexpr std::int32_t kStream = 4;
constexpr std::size_t kMessageTypeCount = 5;

// Sub-types of internal messages that the tool acts on.
constexpr std::int32_t kIdResponse = 4;   // I_ID_RESPONSE: the reply to a node without an id
constexpr std::int32_t kSketchName = 11;  // I_SKETCH_NAME: the node's item takes its payload

// Node and child ids. The send panel offers 0 to 255 for both.
constexpr std::int32_t kMinId = 0;
constexpr std::int32_t kMaxId = 255;
constexpr std::int32_t kUnassignedNodeId = 255;  // a node that has no id yet; never in the tree
constexpr std::int32_t kNodeSelf = 255;          // the child id of lines about the node itself
// The ids handed out to nodes without one, lowest free first; 254 is never offered.
constexpr std::int32_t kFirstCandidateId = 1;
constexpr std::int32_t kLastCandidateId = 253;

}  // namespace nodeterm
