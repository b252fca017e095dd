// Fuzzes the line parser and the tree update with arbitrary lines.
#include <cstdint>
#include <cstdlib>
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
  if (!result.accepted()) return 0;
  if (result.message->Payload.size() > nodeterm::kMaxPayloadLength) std::abort();

  nodeterm::UpdateNodeTree(tree, *result.message);
  (void)nodeterm::FindFreeNodeID(tree);
  if (tree.count() > 20000) tree.clear();
  return 0;
}
