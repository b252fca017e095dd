/*
 * Splits a path at its last '/', without consulting the file system.
 */
#include "nodes/file_path.h"

namespace nodeterm {

std::string DirectoryOf(std::string_view path) {
  const std::size_t slash = path.rfind('/');
  if (slash == std::string_view::npos) return ".";
  // For "/a" the cut alone would leave "".
  return slash == 0 ? "/" : std::string(path.substr(0, slash));
}

std::string NameOf(std::string_view path) {
  const std::size_t slash = path.rfind('/');
  // "a/" gives an empty name.
  return std::string(slash == std::string_view::npos ? path : path.substr(slash + 1));
}

}  // namespace nodeterm
