#include "link/gateway_log.h"

namespace nodeterm {

void GatewayLog::append(std::string stamp, std::string line) {
  entries_.push_back(GatewayLogEntry{std::move(stamp), std::move(line)});
  if (observer_) observer_->entryAppended(entries_.back(), entries_.size() - 1);
}

void GatewayLog::clear() {
  entries_.clear();
  if (observer_) observer_->logCleared();
}

}  // namespace nodeterm
