// The directory and name parts of a path, byte for byte.
#include "nodes/file_path.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>

namespace nodeterm {
namespace {

// Bytes that form no valid UTF-8, such as \xff\xfe, must come back unchanged. A file directly
// under the root gives "/" rather than an empty string, and a bare name gives ".".
TEST(FilePath, DirectoryOfKeepsEveryByte) {
  const std::pair<std::string, std::string> cases[] = {
      {"/usr/bin/nodeterm", "/usr/bin"},
      {"/nodes_\xff\xfe/nodeterm", "/nodes_\xff\xfe"},
      {"/nodeterm", "/"},
      {"nodeterm", "."},
      {"/home/user/nodeterm/node.dat", "/home/user/nodeterm"},
      {"relative/node.dat", "relative"},
  };
  for (const auto& [path, directory] : cases) EXPECT_EQ(DirectoryOf(path), directory) << path;
}

// A path that ends in a slash has an empty name: "/usr/bin/" gives "", not "bin".
TEST(FilePath, NameOfIsWhatFollowsTheLastSlash) {
  const std::pair<std::string, std::string> cases[] = {
      {"/usr/bin/nodeterm", "nodeterm"},
      {"/nodes_\xff\xfe/node_\xe9.dat", "node_\xe9.dat"},
      {"/node.dat", "node.dat"},
      {"node.dat", "node.dat"},
      {"/usr/bin/", ""},
  };
  for (const auto& [path, name] : cases) EXPECT_EQ(NameOf(path), name) << path;
}

}  // namespace
}  // namespace nodeterm
