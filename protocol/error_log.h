// The hidden error log of rejected lines: time stamp directly followed by the message.
// Bounded to the newest entries, since nothing reads it and a noisy gateway would fill memory.
#pragma once

#include <cstddef>
#include <deque>
#include <functional>
#include <string>

namespace nodeterm {

class ErrorLog {
 public:
  static constexpr std::size_t kMaxEntries = 1000;  // newest entries kept

  void append(std::string entry);
  std::size_t count() const { return entries_.size(); }
  const std::deque<std::string>& entries() const { return entries_; }

  // Called after each append with the new entry (the window mirrors it into ErrorMemo).
  std::function<void(const std::string&)> onAppend;

 private:
  std::deque<std::string> entries_;
};

}  // namespace nodeterm
