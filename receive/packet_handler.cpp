/*
 * Sorts each line by its parse result into the error log or the node tree, then starts id
 * assignment where needed.
 */
#include "receive/packet_handler.h"

#include <utility>

#include "protocol/gateway_numbers.h"

namespace nodeterm {

PacketHandler::PacketHandler(NodeTree& tree, NodeIdAssignment& assignment, ErrorLog& errorLog,
                             DateTimeSource& clock, AutoAssignFn autoAssignTicked)
    : tree_(tree),
      assignment_(assignment),
      errorLog_(errorLog),
      clock_(clock),
      autoAssignTicked_(std::move(autoAssignTicked)) {}

void PacketHandler::ParsePacket(std::string_view line) {
  if (const char* error = ParseGatewayLineInto(line, lastMessage_)) {
    // The reason brings its own leading blank, so none is added.
    errorLog_.append(ErrorLogStamp(clock_) + error);
    return;
  }
  // The tree comes first, because the assignment looks for free ids in it.
  UpdateNodeTree(tree_, lastMessage_);
  if (lastMessage_.NodeID == kUnassignedNodeId) {
    assignment_.AssignNodeID(autoAssignTicked_ && autoAssignTicked_());
  }
}

}  // namespace nodeterm
