#include "link/gateway_log.h"

#include <utility>

namespace nodeterm {

void GatewayLog::append(std::string stamp, std::string line) {
  entries_.push_back(GatewayLogEntry{std::move(stamp), std::move(line)});
  if (observer_) observer_->entryAppended(entries_.back(), entries_.size() - 1);
}

void GatewayLog::appendCopies(std::string_view stamp, std::string_view line) {
  if (spare_.empty()) {
    entries_.push_back(GatewayLogEntry{std::string(stamp), std::string(line)});
  } else {
    entries_.push_back(std::move(spare_.back()));
    spare_.pop_back();
    entries_.back().stamp.assign(stamp);
    entries_.back().line.assign(line);
  }
  if (observer_) observer_->entryAppended(entries_.back(), entries_.size() - 1);
}

// The removed entries are kept as spares; together with the log they never exceed the most the
// log held at once.
void GatewayLog::clear() {
  if (spare_.empty()) {
    spare_.swap(entries_);
  } else {
    for (GatewayLogEntry& entry : entries_) spare_.push_back(std::move(entry));
  }
  entries_.clear();
  if (observer_) observer_->logCleared();
}

}  // namespace nodeterm
