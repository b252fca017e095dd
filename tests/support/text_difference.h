// Comparing long texts (node files, whole trees) without printing them whole on a failure.
#pragma once

#include <algorithm>
#include <string>
#include <string_view>

namespace nodeterm::test {

// Empty when the texts are equal; otherwise where they first differ, with a little of each.
inline std::string TextDifference(std::string_view actual, std::string_view expected) {
  if (actual == expected) return {};
  const auto at = static_cast<std::size_t>(
      std::mismatch(actual.begin(), actual.begin() + std::min(actual.size(), expected.size()),
                    expected.begin())
          .first -
      actual.begin());
  const std::size_t from = at < 40 ? 0 : at - 40;
  return "sizes " + std::to_string(actual.size()) + " and " + std::to_string(expected.size()) +
         ", first difference at byte " + std::to_string(at) + ":\n  actual   \"" +
         std::string(actual.substr(from, 80)) + "\"\n  expected \"" +
         std::string(expected.substr(from, 80)) + "\"";
}

}  // namespace nodeterm::test
