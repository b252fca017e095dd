// Files read and written whole, byte for byte, for tests that check what a file holds.
#pragma once

#include <string>
#include <string_view>

namespace nodeterm::test {

// The file's bytes; empty when it cannot be read.
std::string ReadFileBytes(const std::string& path);
// Creates or empties the file and writes `bytes` to it.
void WriteFileBytes(const std::string& path, std::string_view bytes);
// Whether a directory entry of that name exists (a link is not followed).
bool FileExists(const std::string& path);

}  // namespace nodeterm::test
