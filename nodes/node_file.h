// node.dat: the node tree as TAB-indented lines ended by CR LF, in pre-order.
#pragma once

#include <cstddef>
#include <stdexcept>
#include <string>
#include <string_view>

#include "nodes/node_tree.h"

namespace nodeterm {

constexpr const char* kNodeFileName = "node.dat";
constexpr const char* kBackupSuffix = ".bak";  // node.dat.bak: the file as it was before a save
constexpr std::size_t kQuotedTextMax = 256;    // bytes of an item's text that a message quotes

class NodeFileError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// How much of a node.dat text a load used: Part when a byte 0 ended the text with more bytes
// after it. A level error stops a load part way too; it throws instead.
enum class NodeFileUse { Whole, Part };

// What a save does with the file it replaces: KeepAsBackup first keeps it as node.dat.bak (for a
// file that was loaded only in part, so its rest is not lost).
enum class OldNodeFile { Replace, KeepAsBackup };

// dir + "/node.dat".
std::string NodeFilePath(const std::string& directory);

// Writes the tree to `path` as ReplaceFile (nodes/durable_file.h) replaces a file: the old file
// stays whole until the new one is complete, and the new one takes its owner, group and mode. On
// any failure NodeFileError "Cannot create file "%s". %s" is thrown, naming `path`, or
// `path`.bak when that backup could not be made.
void SaveNodeFile(const NodeTree& tree, const std::string& path,
                  OldNodeFile old = OldNodeFile::Replace);

// Replaces the tree by the file's contents; nothing after the first byte 0 is read. Throws
// NodeFileError "Cannot open file "%s". %s" or "Invalid level (%d) for item "%s"" (items before
// that line stay; the message quotes at most kQuotedTextMax bytes of the text, then "…").
NodeFileUse LoadNodeFile(NodeTree& tree, const std::string& path);

// The bytes SaveNodeFile writes for a tree.
std::string NodeFileText(const NodeTree& tree);

// Replaces the tree by the items of these bytes, read as LoadNodeFile reads a file.
NodeFileUse ReadNodeText(NodeTree& tree, std::string_view bytes);

}  // namespace nodeterm
