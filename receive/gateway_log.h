// The gateway log: every received line with its time stamp, in arrival order. The window's grid
// (ValueListEditor1) shows it through the observer.
#pragma once

#include <cstddef>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace nodeterm {

struct GatewayLogEntry {
  std::string stamp;  // key: time stamp
  std::string line;   // value: the line as received, without its line feed
};

class GatewayLogObserver {
 public:
  virtual ~GatewayLogObserver() = default;
  virtual void entryAppended(const GatewayLogEntry& entry, std::size_t index) = 0;
  virtual void logCleared() = 0;
};

class GatewayLog {
 public:
  static constexpr std::size_t kMaxEntries = 1000;  // more than this after a line: log emptied

  void append(std::string stamp, std::string line);
  // The same with copies of the texts, made in the storage of entries that clear() removed, so a
  // steady stream appends without allocating; storage far larger than a text is given back.
  void appendCopies(std::string_view stamp, std::string_view line);
  void clear();
  std::size_t count() const { return count_; }
  std::span<const GatewayLogEntry> entries() const { return {entries_.data(), count_}; }
  void setObserver(GatewayLogObserver* observer) { observer_ = observer; }

 private:
  // The log's entries, then the removed ones whose storage appendCopies reuses in place: together
  // never more than the most the log held at once.
  std::vector<GatewayLogEntry> entries_;
  std::size_t count_ = 0;
  GatewayLogObserver* observer_ = nullptr;
};

}  // namespace nodeterm
