// Fuzzes the node.dat reader. Whatever it loads must survive a save and a second load unchanged.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "nodes/node_file.h"
#include "nodes/node_tree.h"

namespace {

void Flatten(const nodeterm::NodeItem& item, std::string& out) {
  out += std::to_string(item.level());
  out += ':';
  out += item.text();
  out += '\n';
  for (const auto& child : item.children()) Flatten(*child, out);
}

std::string Flatten(const nodeterm::NodeTree& tree) {
  std::string out;
  for (const auto& item : tree.topLevel()) Flatten(*item, out);
  return out;
}

const std::string& Directory() {
  static const std::string dir = [] {
    char pattern[] = "/tmp/nodeterm-fuzz-XXXXXX";
    if (!mkdtemp(pattern)) std::abort();
    return std::string(pattern);
  }();
  return dir;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string input = Directory() + "/input.dat";
  const std::string copy = nodeterm::NodeFilePath(Directory());
  if (FILE* f = std::fopen(input.c_str(), "wb")) {
    if (size && std::fwrite(data, 1, size, f) != size) std::abort();
    std::fclose(f);
  } else {
    std::abort();
  }

  nodeterm::NodeTree tree;
  try {
    nodeterm::LoadNodeFile(tree, input);
  } catch (const nodeterm::NodeFileError&) {
    // A level error keeps the items before the bad line; they must round-trip all the same.
  }
  nodeterm::SaveNodeFile(tree, copy);
  nodeterm::NodeTree again;
  nodeterm::LoadNodeFile(again, copy);
  if (Flatten(tree) != Flatten(again)) std::abort();
  return 0;
}
