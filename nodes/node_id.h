// Node id assignment: answers a node without an id (node 255) with the lowest free id, one
// timer interval later.
#pragma once

#include <functional>
#include <optional>
#include <string>

#include "nodes/node_tree.h"

namespace nodeterm {

// Lowest id from 1 to 253 without a node item; nullopt when all are taken.
std::optional<int> FindFreeNodeID(const NodeTree& tree);

// "255;255;3;1;4;" + id + line feed.
std::string NodeIdReply(int id);

// The reply timer (Timer1 in the window). Enabling an enabled timer does not restart it.
class ReplyTimer {
 public:
  virtual ~ReplyTimer() = default;
  virtual bool enabled() const = 0;
  virtual void setEnabled(bool on) = 0;
};

class NodeIdAssignment {
 public:
  using SendTextFn = std::function<void(const std::string& text)>;

  NodeIdAssignment(const NodeTree& tree, ReplyTimer& timer, SendTextFn sendText);

  // For every accepted line from node 255: arms the reply when ticked and an id is free.
  void AssignNodeID(bool autoAssignTicked);
  // The timer's tick: disables the timer, then writes PendingReply once (errors propagate).
  void Timer1Timer();

  const std::string& PendingReply() const { return pendingReply_; }

 private:
  const NodeTree& tree_;
  ReplyTimer& timer_;
  SendTextFn sendText_;
  std::string pendingReply_;
};

}  // namespace nodeterm
