/*
 * Reads and writes whole files through binary streams; stream failures raise nothing, so a test
 * notices them by the bytes.
 */
#include "file_bytes.h"

#include <sys/stat.h>

#include <fstream>
#include <iterator>

namespace nodeterm::test {

std::string ReadFileBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

void WriteFileBytes(const std::string& path, std::string_view bytes) {
  std::ofstream(path, std::ios::binary)
      .write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

bool FileExists(const std::string& path) {
  struct stat info {};
  // A dangling link counts as existing, and any lstat failure as absent.
  return ::lstat(path.c_str(), &info) == 0;
}

}  // namespace nodeterm::test
