#include "nodes/path_cache.h"

#include <algorithm>

namespace nodeterm {

void PathCache::forget() {
  if (++generation_ != 0) return;
  // The generations have come round: every entry is emptied, so none of them can count again.
  if (entries_) std::fill_n(entries_.get(), kEntries, Entry{});
  generation_ = 1;
}

}  // namespace nodeterm
