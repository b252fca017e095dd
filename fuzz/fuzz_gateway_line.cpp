// Fuzzes the line parser and the tree update with arbitrary lines.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "nodes/node_id.h"
#include "nodes/node_tree.h"
#include "protocol/gateway_line.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static nodeterm::NodeTree tree;
  const std::string_view line(reinterpret_cast<const char*>(data), size);

  for (std::string_view item : nodeterm::SplitItems(line)) {
    if (item.empty() || item.data() < line.data() || item.data() + item.size() > line.data() + size)
      std::abort();
  }
  const nodeterm::ParseResult result = nodeterm::ParseGatewayLine(line);
  if (result.accepted() == !result.error.empty()) std::abort();
  if (size > nodeterm::kMaxLineLength && result.accepted()) std::abort();
  // A line that opens with a digit may take the shortcut for plain numbers; behind a leading
  // blank it takes the general item scan, and both must read it alike.
  if (size > 0 && size < nodeterm::kMaxLineLength && data[0] >= '0' && data[0] <= '9') {
    const nodeterm::ParseResult general = nodeterm::ParseGatewayLine(" " + std::string(line));
    if (general.error != result.error || general.accepted() != result.accepted()) std::abort();
    if (result.accepted()) {
      const nodeterm::TGatewayMessage& a = *result.message;
      const nodeterm::TGatewayMessage& b = *general.message;
      if (a.NodeID != b.NodeID || a.ChildID != b.ChildID || a.MsgType != b.MsgType ||
          a.Ack != b.Ack || a.SubType != b.SubType || a.Payload != b.Payload)
        std::abort();
    }
  }
  if (!result.accepted()) return 0;
  if (result.message->Payload.size() > nodeterm::kMaxPayloadLength) std::abort();

  nodeterm::UpdateNodeTree(tree, *result.message);
  (void)nodeterm::FindFreeNodeID(tree);
  if (tree.count() > 20000) tree.clear();
  return 0;
}
