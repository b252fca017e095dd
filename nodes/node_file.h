// node.dat: the node tree as TAB-indented lines ended by CR LF, in pre-order.
#pragma once

#include <stdexcept>
#include <string>
#include <string_view>

#include "nodes/node_tree.h"

namespace nodeterm {

constexpr const char* kNodeFileName = "node.dat";

class NodeFileError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// dir + "/node.dat".
std::string NodeFilePath(const std::string& directory);

// Writes the tree through a temporary file renamed over `path`; on any failure the old file is
// left whole and NodeFileError "Cannot create file "%s". %s" is thrown.
void SaveNodeFile(const NodeTree& tree, const std::string& path);

// Replaces the tree by the file's contents. Throws NodeFileError "Cannot open file "%s". %s" or
// "Invalid level (%d) for item "%s"" (items before that line stay).
void LoadNodeFile(NodeTree& tree, const std::string& path);

// The bytes SaveNodeFile writes for a tree.
std::string NodeFileText(const NodeTree& tree);

// Replaces the tree by the items of these bytes, read as LoadNodeFile reads a file.
void ReadNodeText(NodeTree& tree, std::string_view bytes);

}  // namespace nodeterm
