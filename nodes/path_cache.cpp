#include "nodes/path_cache.h"

#include <algorithm>

#include "nodes/probe_table.h"

namespace nodeterm {

namespace {
constexpr int kEntryBits = 14;  // 16,384 paths: a large network's children, 512 KiB
constexpr std::size_t kEntries = std::size_t{1} << kEntryBits;
}  // namespace

struct PathCache::Entry {
  std::int32_t node = 0;
  std::int32_t child = 0;
  std::uint32_t generation = 0;
  Path path;
};

PathCache::PathCache() = default;
PathCache::~PathCache() = default;

std::size_t PathCache::EntryOf(std::int32_t node, std::int32_t child) {
  const std::uint64_t both =
      std::uint64_t{static_cast<std::uint32_t>(node)} << 32 | static_cast<std::uint32_t>(child);
  return HomeSlot(both, kEntryBits);
}

PathCache::Path PathCache::recall(std::int32_t node, std::int32_t child) const {
  if (!entries_) return {};
  const Entry& entry = entries_[EntryOf(node, child)];
  if (entry.generation != generation_ || entry.node != node || entry.child != child) return {};
  return entry.path;
}

void PathCache::keep(std::int32_t node, std::int32_t child, Path path, Mark since) {
  if (since != generation_) return;
  if (!entries_) entries_ = std::make_unique<Entry[]>(kEntries);
  entries_[EntryOf(node, child)] = Entry{node, child, generation_, path};
}

void PathCache::forget() {
  if (++generation_ != 0) return;
  // The generations have come round: every entry is emptied, so none of them can count again.
  if (entries_) std::fill_n(entries_.get(), kEntries, Entry{});
  generation_ = 1;
}

}  // namespace nodeterm
