#include "link/gateway_log.h"

#include <utility>

namespace nodeterm {

void GatewayLog::append(std::string stamp, std::string line) {
  entries_.push_back(GatewayLogEntry{std::move(stamp), std::move(line)});
  if (observer_) observer_->entryAppended(entries_.back(), entries_.size() - 1);
}

namespace {

constexpr std::size_t kSmallStorage = 256;  // bytes of storage a text keeps in any case

// Copies `from` into `to`'s storage, unless that storage is several times what `from` needs: a
// burst of long lines would otherwise leave every entry holding kilobytes for good.
void AssignFitting(std::string& to, std::string_view from) {
  if (to.capacity() > kSmallStorage && to.capacity() / 4 > from.size()) {
    std::string(from).swap(to);
  } else {
    to.assign(from);
  }
}

}  // namespace

void GatewayLog::appendCopies(std::string_view stamp, std::string_view line) {
  if (spare_.empty()) {
    entries_.push_back(GatewayLogEntry{std::string(stamp), std::string(line)});
  } else {
    entries_.push_back(std::move(spare_.back()));
    spare_.pop_back();
    AssignFitting(entries_.back().stamp, stamp);
    AssignFitting(entries_.back().line, line);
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
