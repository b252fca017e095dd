// Fuzzes the node.dat reader. Whatever it loads must survive writing and a second read unchanged.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "nodes/node_file.h"
#include "nodes/node_tree.h"

namespace {

std::string Flatten(const nodeterm::NodeTree& tree) {
  std::string out;
  for (const nodeterm::NodeItem* item = nodeterm::FirstItem(tree); item;
       item = nodeterm::NextItem(tree, *item)) {
    out += std::to_string(item->level());
    out += ':';
    out += item->text();
    out += '\n';
  }
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  nodeterm::NodeTree tree;
  try {
    nodeterm::ReadNodeText(tree, bytes);
  } catch (const nodeterm::NodeFileError&) {
    // A level error keeps the items before the bad line; they must round-trip all the same.
  }
  nodeterm::NodeTree again;
  nodeterm::ReadNodeText(again, nodeterm::NodeFileText(tree));
  if (Flatten(tree) != Flatten(again)) std::abort();
  return 0;
}
