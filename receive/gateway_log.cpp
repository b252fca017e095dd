#include "receive/gateway_log.h"

#include <cstring>
#include <utility>

namespace nodeterm {

void GatewayLog::append(std::string stamp, std::string line) {
  if (count_ < entries_.size()) {
    entries_[count_] = GatewayLogEntry{std::move(stamp), std::move(line)};
  } else {
    entries_.push_back(GatewayLogEntry{std::move(stamp), std::move(line)});
  }
  ++count_;
  if (observer_) observer_->entryAppended(entries_[count_ - 1], count_ - 1);
}

namespace {

constexpr std::size_t kSmallStorage = 256;  // bytes of storage a text keeps in any case

// Copies `from` into `to`'s storage, unless that storage is several times what `from` needs: a
// burst of long lines would otherwise leave every entry holding kilobytes for good.
void AssignFitting(std::string& to, std::string_view from) {
  if (to.capacity() > kSmallStorage && to.capacity() / 4 > from.size()) {
    std::string(from).swap(to);
  } else if (from.size() <= to.capacity()) {
    to.resize(from.size());
    std::memcpy(to.data(), from.data(), from.size());
  } else {
    to.assign(from);
  }
}

}  // namespace

void GatewayLog::appendCopies(std::string_view stamp, std::string_view line) {
  if (count_ < entries_.size()) {
    GatewayLogEntry& entry = entries_[count_];
    // A fast stream refills the emptied log within the second: the entry's storage mostly holds
    // this very stamp already.
    if (std::string_view(entry.stamp) != stamp) AssignFitting(entry.stamp, stamp);
    AssignFitting(entry.line, line);
  } else {
    entries_.push_back(GatewayLogEntry{std::string(stamp), std::string(line)});
  }
  ++count_;
  if (observer_) observer_->entryAppended(entries_[count_ - 1], count_ - 1);
}

// The removed entries stay where they are, as storage for the next ones.
void GatewayLog::clear() {
  count_ = 0;
  if (observer_) observer_->logCleared();
}

}  // namespace nodeterm
