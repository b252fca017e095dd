// Fuzzes the node.dat reader. Whatever it loads must survive writing and a second read unchanged;
// it tells a text that a byte 0 cut short, and its level error stays short.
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
  const std::size_t zero = bytes.find('\0');
  const bool part = zero != std::string_view::npos && zero + 1 < bytes.size();
  try {
    if ((nodeterm::ReadNodeText(tree, bytes) == nodeterm::NodeFileUse::Part) != part) std::abort();
  } catch (const nodeterm::NodeFileError& error) {
    // A level error keeps the items before the bad line; they must round-trip all the same. Its
    // message quotes a bounded prefix of the line.
    constexpr std::size_t kMessageMax =
        sizeof("Invalid level (18446744073709551615) for item \"\"") + nodeterm::kQuotedTextMax + 3;
    if (std::string_view(error.what()).size() > kMessageMax) std::abort();
  }
  nodeterm::NodeTree again;
  nodeterm::ReadNodeText(again, nodeterm::NodeFileText(tree));
  if (Flatten(tree) != Flatten(again)) std::abort();
  return 0;
}
