// Copies and compares of the short texts that a tree update joins.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

namespace nodeterm {

// What memcpy and memcmp(...) == 0 do, for any size, without a library call for the sizes a tree
// update mostly has: parts of up to 16 bytes, texts of up to 32 (a value's). A few overlapping
// word moves and compares cover those; larger sizes go to memcpy and memcmp.
// Contract: CopyPart(to, part) writes the part.size() bytes of `part` at `to` and nothing else;
// the two must not overlap. SameBytes(a, b, n) is true exactly when the n bytes at `a` and `b`
// are equal. Both may read a byte more than once.
inline void CopyPart(char* to, std::string_view part) {
  const std::size_t n = part.size();
  const char* from = part.data();
  if (n > 16) {
    std::memcpy(to, from, n);
  } else if (n >= 8) {
    std::memcpy(to, from, 8);
    std::memcpy(to + n - 8, from + n - 8, 8);
  } else if (n >= 4) {
    std::memcpy(to, from, 4);
    std::memcpy(to + n - 4, from + n - 4, 4);
  } else if (n > 0) {
    to[0] = from[0];
    to[n / 2] = from[n / 2];
    to[n - 1] = from[n - 1];
  }
}

namespace short_bytes {
template <typename Word>
Word Load(const char* at) {
  Word word;
  std::memcpy(&word, at, sizeof word);
  return word;
}
}  // namespace short_bytes

inline bool SameBytes(const char* a, const char* b, std::size_t n) {
  using short_bytes::Load;
  using W8 = std::uint64_t;
  using W4 = std::uint32_t;
  if (n > 32) return std::memcmp(a, b, n) == 0;
  if (n >= 16) {
    return ((Load<W8>(a) ^ Load<W8>(b)) | (Load<W8>(a + 8) ^ Load<W8>(b + 8)) |
            (Load<W8>(a + n - 16) ^ Load<W8>(b + n - 16)) |
            (Load<W8>(a + n - 8) ^ Load<W8>(b + n - 8))) == 0;
  }
  if (n >= 8) {
    return ((Load<W8>(a) ^ Load<W8>(b)) | (Load<W8>(a + n - 8) ^ Load<W8>(b + n - 8))) == 0;
  }
  if (n >= 4) {
    return ((Load<W4>(a) ^ Load<W4>(b)) | (Load<W4>(a + n - 4) ^ Load<W4>(b + n - 4))) == 0;
  }
  return n == 0 || (a[0] == b[0] && a[n / 2] == b[n / 2] && a[n - 1] == b[n - 1]);
}

}  // namespace nodeterm
