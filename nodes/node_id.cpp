#include "nodes/node_id.h"

#include <utility>

#include "protocol/gateway_numbers.h"
#include "protocol/packet_composer.h"

namespace nodeterm {

std::optional<int> FindFreeNodeID(const NodeTree& tree) {
  for (int id = kFirstCandidateId; id <= kLastCandidateId; ++id) {
    if (!FindNodeItem(std::to_string(id), tree)) return id;
  }
  return std::nullopt;
}

std::string NodeIdReply(int id) {
  return ComposePacket(kUnassignedNodeId, kNodeSelf, kInternal, true, kIdResponse,
                       std::to_string(id)) +
         '\n';
}

NodeIdAssignment::NodeIdAssignment(const NodeTree& tree, ReplyTimer& timer, SendTextFn sendText)
    : tree_(tree), timer_(timer), sendText_(std::move(sendText)) {}

void NodeIdAssignment::AssignNodeID(bool autoAssignTicked) {
  if (!autoAssignTicked) return;
  const std::optional<int> id = FindFreeNodeID(tree_);
  if (!id) return;
  pendingReply_ = NodeIdReply(*id);
  // An interval under way is not restarted: the timer itself keeps that rule.
  timer_.setEnabled(true);
}

void NodeIdAssignment::Timer1Timer() {
  // Disabled first, so a failing write drops the reply instead of retrying it every interval.
  timer_.setEnabled(false);
  sendText_(pendingReply_);
}

}  // namespace nodeterm
