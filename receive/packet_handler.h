// What becomes of each received line once it is in the gateway log (ParsePacket): an accepted
// line is the last message and goes to the node tree, and one from a node without an id also to
// the id assignment; a rejected line leaves one entry in the error log, the time stamp directly
// followed by the reason.
#pragma once

#include <functional>
#include <string_view>

#include "nodes/node_id.h"
#include "nodes/node_tree.h"
#include "protocol/error_log.h"
#include "protocol/gateway_line.h"
#include "protocol/time_stamp.h"

namespace nodeterm {

class PacketHandler {
 public:
  // Whether "Auto assign ID" is ticked; asked for each accepted line from node 255 only. Null:
  // never ticked.
  using AutoAssignFn = std::function<bool()>;

  // `assignment` looks for free ids in `tree`.
  PacketHandler(NodeTree& tree, NodeIdAssignment& assignment, ErrorLog& errorLog,
                DateTimeSource& clock, AutoAssignFn autoAssignTicked);

  // One line, without its line feed.
  void ParsePacket(std::string_view line);

  // The last accepted message; a rejected line leaves it as it was.
  const TGatewayMessage& lastMessage() const { return lastMessage_; }

 private:
  NodeTree& tree_;
  NodeIdAssignment& assignment_;
  ErrorLog& errorLog_;
  DateTimeSource& clock_;
  AutoAssignFn autoAssignTicked_;
  TGatewayMessage lastMessage_;
};

}  // namespace nodeterm
