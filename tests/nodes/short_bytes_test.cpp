#include "nodes/short_bytes.h"

#include <gtest/gtest.h>

#include <string>

namespace nodeterm {
namespace {

constexpr std::size_t kSizes = 48;  // past the word copies' 16 bytes and the compares' 32

std::string Pattern(std::size_t size, char first) {
  std::string bytes(size, ' ');
  for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>(first + i % 29);
  return bytes;
}

// Every size lands whole, at an odd offset, and the bytes around it stay untouched.
TEST(ShortBytesTest, CopyPartWritesThePartAndNothingElse) {
  for (std::size_t size = 0; size <= kSizes; ++size) {
    const std::string part = Pattern(size, 'a');
    std::string buffer(size + 16, '#');
    CopyPart(buffer.data() + 3, part);
    EXPECT_EQ(buffer, std::string(3, '#') + part + std::string(13, '#')) << size;
  }
}

// Every size, equal and with one byte changed anywhere, at odd offsets: the same answer as memcmp.
TEST(ShortBytesTest, SameBytesSeesEveryByte) {
  for (std::size_t size = 0; size <= kSizes; ++size) {
    const std::string a = std::string(1, 'x').append(Pattern(size, 'A'));
    std::string b = std::string(2, 'y').append(Pattern(size, 'A'));
    EXPECT_TRUE(SameBytes(a.data() + 1, b.data() + 2, size)) << size;
    for (std::size_t at = 0; at < size; ++at) {
      b[2 + at] ^= 0x40;
      EXPECT_FALSE(SameBytes(a.data() + 1, b.data() + 2, size)) << size << " at " << at;
      b[2 + at] ^= 0x40;
    }
  }
}

}  // namespace
}  // namespace nodeterm
