// The parts of a file's path, taken as bytes: a path need not be valid in any encoding.
#pragma once

#include <string>
#include <string_view>

namespace nodeterm {

// The directory part of a path, without a trailing '/': "/" for an entry of the root, "." for a
// path without a '/'.
std::string DirectoryOf(std::string_view path);

// The part after the last '/': the whole path when it has none.
std::string NameOf(std::string_view path);

}  // namespace nodeterm
