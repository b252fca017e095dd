/*
 * Stores each entry, trims the oldest, then passes the stored entry on.
 */
#include "protocol/error_log.h"

namespace nodeterm {

void ErrorLog::append(std::string entry) {
  entries_.push_back(std::move(entry));
  while (entries_.size() > kMaxEntries) entries_.pop_front();
  if (onAppend) onAppend(entries_.back());
}

}  // namespace nodeterm
